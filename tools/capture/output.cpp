// Frame output of the capture: two writer threads that encode PNG files and feed ffmpeg,
// so that drawing the next pass (main thread, which owns the GL context) overlaps with
// writing the last ones. PNG files are written in any order, the video's frames strictly
// in order. Small pools of frame buffers, RGB ones for the PNG files and pictures for the
// video, bound the memory and make the drawing wait when the writers fall behind. A writer
// turns a video frame's picture into YUV planes of its own before its turn at the pipe
// comes, so that both writers convert at once.
#include "tools/capture/output.h"
#include "tools/capture/partial_files.h"

#include "platform/process.h"
#include "support/support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spng.h>
#include <thread>
#include <unistd.h>

// Two writers: PNG encoding is the costliest step of a PNG capture, and the drawing
// leaves room for a second one on two cores.
static const int writer_count = 2;
// One buffer being drawn into, one per writer, one queued.
static const int pool_buffers = writer_count + 2;
// The video's pictures: one being read from GL, one being converted by each writer. A
// writer gives its picture back once converted, and holds the frame's YUV planes until
// they are down the pipe; more would only wait: ffmpeg takes the frames one by one, in
// order.
static const int video_pool_buffers = 3;
static int frame_width = 800;  // pixels
static int frame_height = 600;

// x264 speed preset, measured per size on two cores with CRF 18, encoding the same frames
// of the show (60 to 62 s) fed as YUV planes, in processor seconds:
//   size        ultrafast   superfast   x264 threads   ultrafast's files
//   800x600     0.48 s      0.90 s      2              17% larger
//   1920x1080   1.31 s      2.95 s      2              33% larger
//   3840x2160   6.0 s       12.0 s      x264's own     40% larger
// At every size the drawing and the encoder share the two processors, and at every size
// the encoder with "superfast" alone would take over half of what the time goals allow
// (a third of the show's length at 800x600, the show's length at 1920x1080, three times
// it at 3840x2160): over the first 20 s of the show at 800x600 the whole capture took 9.0
// processor seconds with "ultrafast" and 11.9 with "superfast". So every size takes
// "ultrafast" and pays in file size; CRF 18 keeps the picture's quality.
static const char x264_preset[] = "ultrafast";

// x264's threads: one per processor this process may use (under taskset or a container's
// limit, those it is given, not the machine's). Its default of one and a half per processor
// buys nothing here, where the drawing keeps the processors busy too, and costs processor
// time: encoding the same 4K frames took 17% more of it than with two threads on two cores.
static int x264_threads()
{
    return usable_processor_count();
}

// On a stop request ffmpeg is asked to end (SIGTERM), and killed when it has not ended
// this long after: it finishes a file it was asked to end in well under a second.
static const double encoder_grace_ms = 1000;
// However stuck anything is, the capture itself ends this long after a stop request,
// within the 3 s a user waits for Ctrl-C before reaching for kill -9.
static const double stop_limit_ms = 2500;

// PNG encoding through libspng (zlib underneath). The show's frames are full of fine
// detail, where row filters and harder levels buy little: unfiltered rows at level 1 take
// about half the time of every filter tried at level 8, for somewhat larger files. At
// 3840x2160 this writes a frame in about a quarter of the time stb_image_write needs
// with the same settings, and a little faster than libpng.
static const int png_zlib_level = 1;

struct QueuedFrame {
    std::vector<uint8_t> bytes;  // RGB for a PNG file, or a video frame's picture
    uint32_t pass;
    uint32_t clock_ms;
    bool write_video;      // false: a PNG file
    uint64_t video_index;  // position in the video, for frames that go to it
};

static std::mutex queue_mutex;
static std::condition_variable queue_changed;
static std::deque<QueuedFrame> queued;                 // oldest first
static std::vector<std::vector<uint8_t>> spare;        // RGB buffers free for the next frame
static std::vector<std::vector<uint8_t>> video_spare;  // pictures free for the next frame
static bool no_more_frames;                            // set by output_finish
static bool writer_failed;                             // a writer failed; all stop
static bool writer_told;                               // and logged why (the pipe's end is told later)
static std::vector<std::thread> writers;
static uint64_t video_frames_queued;   // video frames handed to the writers
static uint64_t video_frames_written;  // video frames gone down the pipe, in order

static std::string png_dir;                    // absolute, empty: no PNG files
static std::set<std::string> frames_replaced;  // frame names that exist and --overwrite replaces
static std::vector<std::string> replacements;  // their whole temporary files, renamed at the end
static VideoPlan video;                        // video.path empty: no video
static std::mutex ffmpeg_mutex;                // ffmpeg_pid, between its waiter and the stop watch
static ChildProgram ffmpeg_pid = 0;
static int ffmpeg_stdin = -1;      // write end of ffmpeg's stdin pipe
static std::string ffmpeg_errors;  // ffmpeg's stderr, kept apart from the video's full disk
static int pipe_errno;             // why the pipe took no more frames; 0 while it takes them

static volatile sig_atomic_t stop_signal;    // set from a signal handler; 0 while none came
static volatile sig_atomic_t stop_requests;  // how many came
static std::atomic<bool> stop_line_told;

// Writes all of buf to fd, across short writes. False with errno set on failure.
static bool write_all(int fd, const uint8_t* buf, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        size -= size_t(n);
    }
    return true;
}

struct PngSink {
    FILE* file;
    bool ok;
};

static int png_sink_write(spng_ctx*, void* context, void* data, size_t size)
{
    PngSink* sink = static_cast<PngSink*>(context);
    if (sink->ok && fwrite(data, 1, size, sink->file) != size)
        sink->ok = false;
    return sink->ok ? 0 : SPNG_IO_ERROR;
}

// Encodes RGB rows, top row first, into the sink. 0 or libspng's error code.
static int encode_png(PngSink* sink, const uint8_t* rgb)
{
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!context)
        return SPNG_EMEM;
    spng_ihdr header = {};
    header.width = uint32_t(frame_width);
    header.height = uint32_t(frame_height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int error = spng_set_png_stream(context, png_sink_write, sink);
    if (!error)
        error = spng_set_ihdr(context, &header);
    if (!error)
        error = spng_set_option(context, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    if (!error)
        error = spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, png_zlib_level);
    if (!error)
        error =
            spng_encode_image(context, rgb, size_t(frame_width) * frame_height * 3, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(context);
    return error;
}

// frame_<pass>_<clock_ms>.png.
std::string frame_file_name(uint64_t pass, uint64_t clock_ms)
{
    return "frame_" + std::to_string(pass) + "_" + std::to_string(clock_ms) + ".png";
}

// Logs a writer's failure, unless another writer has already failed: one line tells it.
static void log_writer_failure(const std::string& line)
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (!writer_failed && !stop_signal) {
        log_line("%s", line.c_str());
        writer_told = true;
    }
    writer_failed = true;
}

// Writes a frame, RGB top row first, as a PNG file: under its temporary name, then renamed
// to name once whole, or, when it replaces a file of that name, at the end of the capture.
// False with the reason logged; the temporary file is then gone.
static bool write_png_file(const std::string& name, const uint8_t* rgb)
{
    const std::string path = png_dir + "/" + name;
    const std::string temp = partial_name(path);
    int fd = create_new_file(temp);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        log_writer_failure("capture: " + path + ": cannot write the PNG file: " + strerror(errno));
        if (fd >= 0) {
            close(fd);
            remove_file(temp);
        }
        return false;
    }
    partial_file_started(temp);
    PngSink sink{file, true};
    int error = encode_png(&sink, rgb);
    int write_errno = errno;
    bool closed = fclose(file) == 0;
    int close_errno = errno;
    std::string failure;
    if (error && sink.ok)
        failure = std::string("cannot encode the PNG file: ") + spng_strerror(error);
    else if (!sink.ok || !closed)
        failure = std::string("cannot write the PNG file: ") + strerror(!sink.ok ? write_errno : close_errno);
    else if (frames_replaced.count(name)) {
        std::lock_guard<std::mutex> lock(queue_mutex);
        replacements.push_back(name);
        return true;
    } else if (!rename_to_new_name(temp, path))
        failure = std::string("cannot put the PNG file in place: ") + failure_reason();
    else {
        partial_file_ended(temp);
        return true;
    }
    remove_partial_file(temp);
    log_writer_failure("capture: " + path + ": " + failure);
    return false;
}

static void writer_main()
{
    std::vector<uint8_t> yuv;  // this writer's video frame, converted
    for (;;) {
        QueuedFrame frame;
        {
            std::unique_lock<std::mutex> lock(queue_mutex);
            queue_changed.wait(lock, [] { return !queued.empty() || no_more_frames || writer_failed; });
            if (writer_failed || queued.empty())
                return;
            frame = std::move(queued.front());
            queued.pop_front();
        }
        bool ok = true;
        if (!frame.write_video) {
            ok = write_png_file(frame_file_name(frame.pass, frame.clock_ms), frame.bytes.data());
        } else {
            yuv.resize(size_t(frame_width) * frame_height * 3 / 2);
            video.picture_to_yuv(frame.bytes.data(), yuv.data());
            // The picture back to the drawing at once; the frame's turn comes once the
            // frames before it are in the pipe. Those were taken off the queue earlier, by
            // this writer or the other.
            {
                std::unique_lock<std::mutex> lock(queue_mutex);
                video_spare.push_back(std::move(frame.bytes));
                queue_changed.notify_all();
                queue_changed.wait(lock, [&] { return video_frames_written == frame.video_index || writer_failed; });
                ok = !writer_failed;
            }
            // ffmpeg's end tells why it took no more; output_finish says so.
            if (ok && !write_all(ffmpeg_stdin, yuv.data(), yuv.size())) {
                pipe_errno = errno ? errno : EPIPE;
                ok = false;
            }
        }
        std::lock_guard<std::mutex> lock(queue_mutex);
        if (ok && frame.write_video)
            video_frames_written++;
        if (!frame.write_video)
            spare.push_back(std::move(frame.bytes));
        if (!ok)
            writer_failed = true;
        queue_changed.notify_all();
        if (!ok)
            return;
    }
}

// Tries to create a file in the folder, so that an unwritable folder is refused before
// anything is drawn.
static bool folder_writable(const std::string& dir)
{
    std::string probe = partial_name(dir + "/.capture-probe");
    int fd = create_new_file(probe);
    if (fd < 0)
        return false;
    close(fd);
    remove_file(probe);
    return true;
}

// Seconds as text with millisecond precision, for ffmpeg's time options.
static std::string seconds_text(uint64_t ms)
{
    char text[32];
    snprintf(text, sizeof text, "%llu.%03llu", (unsigned long long)(ms / 1000), (unsigned long long)(ms % 1000));
    return text;
}

// Exact duration of frame_count frames at fps, in seconds, as text: ffmpeg takes the
// decimal, and 9 decimals are far below a sample of audio.
static std::string duration_text(uint64_t frame_count, uint32_t fps)
{
    char text[48];
    uint64_t whole = frame_count / fps;
    uint64_t rest_ns = (frame_count % fps) * 1000000000ull / fps;
    snprintf(text, sizeof text, "%llu.%09llu", (unsigned long long)whole, (unsigned long long)rest_ns);
    return text;
}

// Starts ffmpeg reading raw frames from a pipe; no shell, the argument vector is built
// here. False after one log line.
static bool start_ffmpeg()
{
    std::string duration = duration_text(video.frame_count, video.fps);
    std::string size = std::to_string(frame_width) + "x" + std::to_string(frame_height);
    std::string fps = std::to_string(video.fps);
    // Readable through the platform's open, as the show's own reading of it is.
    int music_fd = open_file_for_reading(video.music_path.c_str());
    bool have_music = music_fd >= 0;
    if (have_music)
        close(music_fd);
    // clang-format off
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
        // Input 0: the frames as the writers made them, YUV 4:2:0 planes in BT.709 at
        // limited range.
        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-framerate", fps,
        "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
        "-i", "pipe:0",
    };
    // clang-format on
    if (have_music) {
        // Input 1: the soundtrack from the first frame's clock on, for the frames' span.
        args.insert(args.end(), {"-ss", seconds_text(video.first_clock_ms), "-t", duration, "-i", video.music_path});
    } else {
        // No music: the sound layer keeps a silent clock, the video gets silence.
        args.insert(args.end(), {"-f", "lavfi", "-t", duration, "-i", "anullsrc=r=44100:cl=stereo"});
    }
    // clang-format off
    args.insert(args.end(), {
        "-map", "0:v:0", "-map", "1:a:0",
        "-c:v", "libx264", "-preset", x264_preset, "-crf", "18",
        "-threads", std::to_string(x264_threads()), "-pix_fmt", "yuv420p",
        // Tagged so that players turn the planes back into the colours of the PNG frames.
        "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
        "-chroma_sample_location", "left",
        // A song shorter than the span is padded with silence; -t cuts both streams to the
        // frames' exact length.
        "-c:a", "aac", "-b:a", "192k", "-af", "apad",
        "-t", duration, "-movflags", "+faststart", "-f", "mp4", video.temp_path,
    });
    // clang-format on
    // ffmpeg takes no Ctrl-C meant for the capture, which then stops ffmpeg itself and
    // removes the half-written video.
    bool not_found = false;
    ffmpeg_errors = video.errors_path;
    partial_file_started(ffmpeg_errors);
    ChildProgram started = 0;
    bool ok = start_program_with_input(args, &started, &ffmpeg_stdin, &not_found, ffmpeg_errors);
    {
        std::lock_guard<std::mutex> lock(ffmpeg_mutex);
        ffmpeg_pid = ok ? started : 0;
    }
    if (!ok) {
        remove_partial_file(ffmpeg_errors);
        if (not_found)
            log_line("capture: --video needs ffmpeg, which is not on the PATH (%s)", ffmpeg_install_hint);
        else
            log_line("capture: cannot start ffmpeg: %s", failure_reason());
        return false;
    }
    return true;
}

// Waits for ffmpeg to end; true when it ended with status 0.
static bool wait_ffmpeg(ChildEnd* end_out)
{
    ChildEnd end = wait_program(ffmpeg_pid);
    {
        std::lock_guard<std::mutex> lock(ffmpeg_mutex);
        ffmpeg_pid = 0;
    }
    *end_out = end;
    return end.exited && end.code == 0;
}

// The last line ffmpeg wrote on its stderr, "" when none.
static std::string ffmpeg_last_line()
{
    std::string text;
    int fd = open_file_for_reading(ffmpeg_errors.c_str());
    if (fd < 0)
        return "";
    char chunk[4096];
    // The last 64 KB are plenty for a line; a chattering ffmpeg is not read to its end.
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, size_t(got));
        if (text.size() > (1u << 16))
            text.erase(0, text.size() - (1u << 16));
    }
    close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t line_start = text.find_last_of("\r\n");
    return line_start == std::string::npos ? text : text.substr(line_start + 1);
}

// Sends ffmpeg the stop (or, with kill, the end) unless it has ended already.
static void signal_ffmpeg(bool kill)
{
    std::lock_guard<std::mutex> lock(ffmpeg_mutex);
    if (ffmpeg_pid > 0) {
        if (kill)
            kill_program(ffmpeg_pid);
        else
            stop_program(ffmpeg_pid);
    }
}

// The stop watch's thread: from the first stop request on, ffmpeg is asked to end, then
// killed after its grace; the capture is ended from here, with every temporary file
// removed, when the main thread has not ended it by the limit or a second request came.
static void watch_stops()
{
    while (!stop_signal)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double asked_ms = monotonic_clock_ms();
    signal_ffmpeg(false);
    bool killed = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double waited_ms = monotonic_clock_ms() - asked_ms;
        if (!killed && waited_ms >= encoder_grace_ms) {
            signal_ffmpeg(true);
            killed = true;
        }
        if (stop_requests >= 2 || waited_ms >= stop_limit_ms) {
            signal_ffmpeg(true);
            if (output_claim_stop_line())
                log_line("capture: interrupted; stopped at once, nothing half-written was kept");
            end_capture_process(128 + stop_signal);
        }
    }
}

// Starts the stop watch.
void output_watch_stops()
{
    std::thread(watch_stops).detach();
}

// True the first time: the caller tells the stop.
bool output_claim_stop_line()
{
    return !stop_line_told.exchange(true);
}

// Checks the outputs, starts ffmpeg and the writers.
bool output_start(const std::string& frames_dir, const VideoPlan* video_plan, int frame_w, int frame_h)
{
    frame_width = frame_w;
    frame_height = frame_h;
    if (!frames_dir.empty()) {
        FileIdentity identity;
        if (path_kind(frames_dir, &identity) == path_missing && !make_folder(frames_dir)) {
            log_line("capture: --frames: cannot create the folder '%s': %s", frames_dir.c_str(), strerror(errno));
            return false;
        }
        if (path_kind(frames_dir, &identity) != path_folder) {
            log_line("capture: --frames: '%s' is not a folder", frames_dir.c_str());
            return false;
        }
        if (!folder_writable(frames_dir)) {
            log_line("capture: --frames: cannot write into '%s': %s", frames_dir.c_str(), strerror(errno));
            return false;
        }
        png_dir = frames_dir;
    }
    if (video_plan) {
        video = *video_plan;
        // Claim the temporary name now: an unwritable place is refused before drawing.
        int fd = create_new_file(video.temp_path);
        if (fd < 0) {
            log_line("capture: --video: cannot write '%s': %s", video.path.c_str(), strerror(errno));
            return false;
        }
        close(fd);
        partial_file_started(video.temp_path);
        if (!start_ffmpeg()) {
            remove_partial_file(video.temp_path);
            return false;
        }
    }
    if (png_dir.empty() && video.path.empty())
        return true;
    for (int i = 0; !png_dir.empty() && i < pool_buffers; i++)
        spare.emplace_back(size_t(frame_width) * frame_height * 3);
    for (int i = 0; !video.path.empty() && i < video_pool_buffers; i++)
        video_spare.emplace_back(video.picture_bytes);
    for (int i = 0; i < writer_count; i++)
        writers.emplace_back(writer_main);
    return true;
}

// A free buffer from a pool, waiting for one if need be.
static std::vector<uint8_t> take_from(std::vector<std::vector<uint8_t>>* pool)
{
    std::unique_lock<std::mutex> lock(queue_mutex);
    // Wakes now and then to notice a stop request, which cannot signal the condition.
    while (pool->empty() && !writer_failed && !stop_signal)
        queue_changed.wait_for(lock, std::chrono::milliseconds(50));
    if (writer_failed || stop_signal || pool->empty())
        return {};
    std::vector<uint8_t> buffer = std::move(pool->back());
    pool->pop_back();
    return buffer;
}

// A free RGB buffer for a PNG frame.
std::vector<uint8_t> output_take_buffer()
{
    return take_from(&spare);
}

// A free picture for a video frame.
std::vector<uint8_t> output_take_video_buffer()
{
    return take_from(&video_spare);
}

// Queues a frame for the writers.
static bool queue_frame(QueuedFrame frame)
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (writer_failed)
        return false;
    queued.push_back(std::move(frame));
    queue_changed.notify_all();
    return true;
}

// Queues one drawn frame for its PNG file.
bool output_png_frame(uint32_t pass, uint32_t clock_ms, std::vector<uint8_t>* rgb)
{
    return queue_frame(QueuedFrame{std::move(*rgb), pass, clock_ms, false, 0});
}

// Queues the video's next frame.
bool output_video_frame(std::vector<uint8_t>* picture)
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (writer_failed)
        return false;
    queued.push_back(QueuedFrame{std::move(*picture), 0, 0, true, video_frames_queued++});
    queue_changed.notify_all();
    return true;
}

// Frame names that exist and that this capture replaces, at its end.
void output_replace_frames(const std::vector<std::string>& names)
{
    frames_replaced.insert(names.begin(), names.end());
}

// The PNG files that replace files of their name, renamed into place.
static bool put_replacements_in_place()
{
    for (const std::string& name : replacements) {
        std::string temp = partial_name(png_dir + "/" + name);
        if (!replace_file(temp, png_dir + "/" + name)) {
            log_line("capture: %s/%s: cannot put the PNG file in place: %s", png_dir.c_str(), name.c_str(),
                     failure_reason());
            return false;
        }
        partial_file_ended(temp);
    }
    replacements.clear();
    return true;
}

// Drains the queue, ends ffmpeg, and puts the video under its final name.
bool output_finish()
{
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        no_more_frames = true;
        queue_changed.notify_all();
    }
    for (std::thread& writer : writers)
        writer.join();
    writers.clear();
    // A writer that found the pipe closed said nothing: ffmpeg's end tells why.
    bool ok = !writer_told;
    if (ffmpeg_pid > 0) {
        close(ffmpeg_stdin);
        ffmpeg_stdin = -1;
        ChildEnd end;
        bool ffmpeg_ok = wait_ffmpeg(&end);
        std::string said = ffmpeg_last_line();
        if (!said.empty())
            said = ": " + said;
        if (ok && !ffmpeg_ok && !stop_signal) {
            if (end.exited)
                log_line("capture: ffmpeg failed with exit status %d making '%s'%s", end.code, video.path.c_str(),
                         said.c_str());
            else
                log_line("capture: ffmpeg ended by signal %d making '%s'%s", end.code, video.path.c_str(),
                         said.c_str());
            ok = false;
        }
        if (ok && pipe_errno != 0) {
            log_line("capture: ffmpeg stopped taking frames for '%s' (%s)%s", video.path.c_str(), strerror(pipe_errno),
                     said.c_str());
            ok = false;
        }
        if (ok && video_frames_written != video.frame_count) {
            log_line("capture: '%s' got %llu frames, %llu were planned", video.path.c_str(),
                     (unsigned long long)video_frames_written, (unsigned long long)video.frame_count);
            ok = false;
        }
        remove_partial_file(ffmpeg_errors);
        ok = ok && !stop_signal;
        if (ok
            && !(video.replace ? replace_file(video.temp_path, video.path)
                               : rename_to_new_name(video.temp_path, video.path))) {
            log_line("capture: cannot rename the video to '%s': %s", video.path.c_str(), failure_reason());
            ok = false;
        }
        if (ok)
            partial_file_ended(video.temp_path);
        else
            remove_partial_file(video.temp_path);
    }
    return ok && !stop_signal && put_replacements_in_place();
}

// Stops the writers and ffmpeg at once and removes the temporary video.
void output_abort()
{
    // ffmpeg first: a writer blocked on the pipe then fails its write and stops. The stop
    // watch kills an ffmpeg that does not end.
    signal_ffmpeg(false);
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        writer_failed = true;
        queue_changed.notify_all();
    }
    for (std::thread& writer : writers)
        writer.join();
    writers.clear();
    if (ffmpeg_pid > 0) {
        if (ffmpeg_stdin >= 0)
            close(ffmpeg_stdin);
        ChildEnd end;
        wait_ffmpeg(&end);
        remove_partial_file(ffmpeg_errors);
    }
    if (!video.path.empty())
        remove_partial_file(video.temp_path);
}

// Records the stop request; only a store, so a signal handler may call it.
void output_request_stop(int signal_number)
{
    stop_signal = signal_number;
    stop_requests = stop_requests + 1;
}

// The signal that asked for a stop, 0 while none did.
int output_stop_signal()
{
    return stop_signal;
}
