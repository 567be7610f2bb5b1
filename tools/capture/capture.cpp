// quillonbrasket-capture: runs the show's schedule pass by pass on a headless GL context,
// with the show clock taken from the sound layer's offline position, so every pass draws
// exactly what the show would draw at that clock, and writes the frames out.
#include "tools/capture/options.h"
#include "tools/capture/output.h"
#include "tools/capture/supersample.h"
#include "tools/capture/yuv_frames.h"

#include "host/gl_functions.h"
#include "host/host.h"
#include "platform/process.h"
#include "sound/sound.h"
#include "support/support.h"
#include "timeline/timeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Where a capture stands: still running its passes, or ended and how, which gives the
// exit code.
enum CaptureEnd {
    capture_running,
    capture_done,          // exit code 0
    capture_failed,        // 1, after one log line
    capture_misused,       // 2: the command line was refused
    capture_stopped,       // 128 + the signal; nothing half-written is kept
};

static CaptureOptions options;
static std::vector<uint32_t> clock_list_ms;  // --clocks; empty with --fps
static std::string start_dir;                // the working directory the capture began in
static VideoPlan video_plan;                 // path empty: no video
static uint64_t first_pass;                  // passes first_pass <= k < end_pass lie in
static uint64_t end_pass;                    // --from .. --to (and the show)
static FrameBox frame_box;                   // the picture's place in the frames
static FILE* spectrum_log;
static FILE* timings_log;
static std::string data_link_dir;            // temporary folder holding the data link, if made

// The show's data folder as named in its working directory: "data".
static const std::string data_folder_name = std::string(show_data_dir).substr(2);
static SoundStream* music_stream;

// Progress display, on a terminal only.
static bool show_progress;
static uint64_t passes_expected;
static uint64_t passes_drawn;
static std::chrono::steady_clock::time_point started;
static std::chrono::steady_clock::time_point last_progress;

// Clock of pass k at the chosen frame rate: floor(k * 1000 / fps), in 64 bits so that no
// product overflows however long the capture runs.
static uint64_t pass_clock_ms(uint64_t pass)
{
    return pass * 1000 / options.fps;
}

// The first pass whose clock is at least clock_ms: floor(k * 1000 / fps) >= clock_ms holds
// exactly when k * 1000 >= clock_ms * fps.
static uint64_t first_pass_from(uint64_t clock_ms)
{
    return (clock_ms * options.fps + 999) / 1000;
}

// Whether pass k, with its clock, goes to the PNG files.
static bool png_wanted(uint64_t pass, uint32_t clock)
{
    if (options.frames_dir.empty() || clock < options.from_ms || clock > options.to_ms)
        return false;
    return options.emit_passes.empty()
           || std::binary_search(options.emit_passes.begin(), options.emit_passes.end(), uint32_t(pass));
}

// Absolute form of a path given on the command line, against the starting folder.
static std::string absolute_path(const std::string& path, const std::string& start_dir)
{
    if (path.empty() || path_is_absolute(path))
        return path;
    return start_dir + "/" + path;
}

static void remove_data_link()
{
    if (data_link_dir.empty())
        return;
    remove_folder_link(data_link_dir + "/" + data_folder_name);
    rmdir(data_link_dir.c_str());
    data_link_dir.clear();
}

// Without --data and without ./data: the data folder of an installed show, found from
// where this program lies (bin/ beside share/quillonbrasket/data, or what the build chose).
static std::string installed_data_folder()
{
    std::string dir = executable_path();
    if (dir.empty())
        return "";
    dir = dir.substr(0, dir.rfind('/'));
    std::string data = dir + "/" QB_INSTALLED_SHOW_FROM_PROGRAM "/" + data_folder_name;
    struct stat info;
    return stat(data.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? data : "";
}

// The show reads show_data_dir relative to its working directory: move to a folder whose
// data folder is the asked-for one. False after one log line.
static bool enter_data_folder(const std::string& data_dir, std::string* data_absolute)
{
    struct stat info;
    if (!resolved_path(data_dir, data_absolute) || stat(data_absolute->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        log_line("capture: --data: not a folder: '%s'", data_dir.c_str());
        return false;
    }
    std::string name = data_absolute->substr(data_absolute->rfind('/') + 1);
    if (name == data_folder_name && data_absolute->size() > name.size() + 1) {
        std::string parent = data_absolute->substr(0, data_absolute->size() - name.size() - 1);
        if (chdir(parent.c_str()) != 0) {
            log_line("capture: --data: cannot enter '%s': %s", parent.c_str(), strerror(errno));
            return false;
        }
        return true;
    }
    if (!make_temporary_folder("quillonbrasket-capture", &data_link_dir)) {
        log_line("capture: %s", failure_reason());
        return false;
    }
    bool linked = link_folder(*data_absolute, data_link_dir + "/" + data_folder_name);
    if (!linked || chdir(data_link_dir.c_str()) != 0) {
        log_line("capture: cannot link '%s' into '%s': %s", data_absolute->c_str(), data_link_dir.c_str(),
                 linked ? strerror(errno) : failure_reason());
        remove_data_link();
        return false;
    }
    return true;
}

static void print_progress(uint32_t clock, bool final_line)
{
    auto now = std::chrono::steady_clock::now();
    if (!final_line && now - last_progress < std::chrono::milliseconds(100))
        return;
    last_progress = now;
    double seconds = std::chrono::duration<double>(now - started).count();
    double rate = seconds > 0 ? passes_drawn / seconds : 0;
    uint64_t total = std::max(passes_expected, passes_drawn);
    double left_s = rate > 0 ? (total - passes_drawn) / rate : 0;
    const int bar_width = 30;
    int filled = total ? int(passes_drawn * bar_width / total) : bar_width;
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; i++)
        bar[i] = i < filled ? '#' : '.';
    bar[bar_width] = '\0';
    fprintf(stderr, "\rcapture [%s] pass %llu/%llu  clock %7.3f s  %6.1f fps  %d:%02d left ", bar,
            (unsigned long long)passes_drawn, (unsigned long long)total, clock / 1000.0, rate,
            int(left_s) / 60, int(left_s) % 60);
    if (final_line)
        fputc('\n', stderr);
}

// Ends the capture by how it ended: everything written and closed, the video under its
// final name; or, when stopped, the writers and ffmpeg stopped and nothing half-written
// kept. Then the process is gone with the exit code.
[[noreturn]] static void finish_capture(CaptureEnd end)
{
    int code = 0;
    if (end == capture_stopped) {
        if (show_progress)
            fputc('\n', stderr);
        if (options.video_path.empty())
            log_line("capture: interrupted after %llu passes", (unsigned long long)passes_drawn);
        else
            log_line("capture: interrupted after %llu passes; the video was not kept",
                     (unsigned long long)passes_drawn);
        output_abort();
        code = 128 + output_stop_signal();
    } else {
        code = end == capture_misused ? 2 : end == capture_failed ? 1 : 0;
        glFinish();  // every pass drawn, the last ones of a dry run included
        if (show_progress && passes_drawn > 0)
            print_progress(clock_ms, true);
        if (!output_finish())
            code = 1;
        for (FILE** log : {&spectrum_log, &timings_log}) {
            if (*log && fclose(*log) != 0) {
                log_line("capture: cannot finish writing a log file: %s", strerror(errno));
                code = 1;
            }
            *log = nullptr;
        }
    }
    remove_data_link();
    fflush(stdout);
    fflush(stderr);
    // At once: the GL driver's own teardown is not needed, the process ends here.
    exit_process_now(code);
}

// The schedule's exit cue: the show ends here, and so does the capture.
void restore_and_exit()
{
    finish_capture(capture_done);
}

// Reads the drawn picture into its box of a frame, RGB top row first; with supersampling
// the target's n x n blocks are averaged into it.
static void read_picture(uint8_t* frame)
{
    const size_t frame_row = size_t(options.output_w) * 3;
    uint8_t* box_top_left = frame + size_t(options.output_h - frame_box.y - frame_box.h) * frame_row
                            + size_t(frame_box.x) * 3;
    if (options.supersample == 1)
        frame_target_read_rgb(box_top_left, frame_row);
    else
        read_target_supersampled(options.supersample, box_top_left, frame_row);
}

// The dry pass before this one, still being drawn; 0 when there is none.
static GLsync drawing_pass;

// Nobody looks at a dry pass's frame: GL may draw it while the next pass is set up. One
// pass in flight, not more: the software renderer holds each unfinished pass's work in
// memory. The end of the capture waits for the last one.
static void overlap_dry_pass()
{
    if (!gl_sync_functions_loaded())
        return;
    if (drawing_pass) {
        glClientWaitSync(drawing_pass, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(drawing_pass);
    }
    drawing_pass = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
}

// Draws one pass with the show clock already set, writes what is asked for and logs.
// A video frame's picture is read back here and converted by a writer while the next
// pass is drawn. capture_running while the capture goes on.
static CaptureEnd draw_pass(uint64_t pass, bool png, bool video_frame)
{
    // The buffers first, so that waiting for the writers does not count as drawing time.
    std::vector<uint8_t> rgb, picture;
    if (png) {
        rgb = output_take_buffer();
        if (rgb.empty())
            return output_stop_signal() ? capture_stopped : capture_failed;
    }
    if (video_frame) {
        picture = output_take_video_buffer();
        if (picture.empty())
            return output_stop_signal() ? capture_stopped : capture_failed;
    }
    auto begin = std::chrono::steady_clock::now();
    run_schedule();
    if (video_frame)
        yuv_picture_read(picture.data());
    if (png)
        read_picture(rgb.data());
    else if (timings_log)
        glFinish();  // the frame must be drawn for the timings to mean anything
    else if (!video_frame)
        overlap_dry_pass();
    auto end = std::chrono::steady_clock::now();
    if (timings_log)
        fprintf(timings_log, "%llu %u %lld\n", (unsigned long long)pass, clock_ms,
                (long long)std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count());
    if (spectrum_log) {
        const float* levels = sound_spectrum();
        fprintf(spectrum_log, "%llu %u", (unsigned long long)pass, clock_ms);
        for (int i = 0; i < sound_spectrum_levels; i++)
            fprintf(spectrum_log, " %.9g", levels[i]);
        fputc('\n', spectrum_log);
    }
    if (png && !output_png_frame(uint32_t(pass), clock_ms, &rgb))
        return capture_failed;
    if (video_frame && !output_video_frame(&picture))
        return capture_failed;
    if (passes_drawn++ == 0)
        trace_step("capture: first pass drawn");
    if (show_progress)
        print_progress(clock_ms, false);
    return output_stop_signal() ? capture_stopped : capture_running;
}

// Moves the show clock to position_ms the way the show's frame end does: through the
// sound layer, which also refreshes the spectrum while the analysis is on. False after
// one log line when the sound layer disagrees.
static bool sample_clock(uint32_t position_ms)
{
    sound_set_offline_position_ms(position_ms);
    uint32_t heard_ms = sound_stream_time_ms(music_stream);
    if (heard_ms != position_ms) {
        log_line("capture: the sound layer reports %u ms for the offline position %u ms", heard_ms, position_ms);
        return false;
    }
    set_show_clock(heard_ms);
    return true;
}

// Sets the clock of pass k and draws it: the show's first pass sees clock 0 without a
// position query, every later one samples the sound layer.
static CaptureEnd run_pass(uint64_t pass, uint32_t clock, bool in_video)
{
    if (pass == 0 && clock == 0)
        set_show_clock(0);
    else if (!sample_clock(clock))
        return capture_failed;
    return draw_pass(pass, png_wanted(pass, clock_ms), in_video);
}

static FILE* open_log(const std::string& path, const char* option)
{
    // Binary mode: the lines end in LF on every platform.
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        log_line("capture: %s: cannot write '%s': %s", option, path.c_str(), strerror(errno));
    return file;
}

// Reads the command line and plans the passes: paths made absolute, the passes in range
// and the video's frames. capture_running when there is a capture to run.
static CaptureEnd plan_capture(int argc, char** argv)
{
    if (!parse_capture_options(argc, argv, &options))
        return capture_misused;
    if (options.help) {
        fputs(capture_usage, stdout);
        return capture_done;
    }
    if (!options.clocks_path.empty() && !read_clock_file(options.clocks_path, &clock_list_ms))
        return capture_failed;

    start_dir = working_directory();
    if (start_dir.empty()) {
        log_line("capture: cannot get the working directory: %s", strerror(errno));
        return capture_failed;
    }
    options.frames_dir = absolute_path(options.frames_dir, start_dir);
    options.video_path = absolute_path(options.video_path, start_dir);
    frame_box = frame_box_for_output(options.output_w, options.output_h);

    // Passes in range at the chosen frame rate: the video's frames, and the extent of the
    // progress bar. The last pass that can be written is the show's last drawing pass.
    uint64_t last_clock_ms = std::min<uint64_t>(options.to_ms, show_end_ms);
    first_pass = first_pass_from(options.from_ms);
    end_pass = first_pass_from(last_clock_ms + 1);

    if (!options.video_path.empty()) {
        if (first_pass >= end_pass) {
            log_line("capture: --video: no pass of the show lies between --from %u and --to %u", options.from_ms,
                     options.to_ms);
            return capture_failed;
        }
        video_plan.path = options.video_path;
        video_plan.temp_path = options.video_path + ".partial-" + std::to_string(process_id());
        video_plan.fps = options.fps;
        video_plan.frame_count = end_pass - first_pass;
        video_plan.first_clock_ms = uint32_t(pass_clock_ms(first_pass));
        yuv_frames_open(options.output_w, options.output_h, frame_box, options.supersample);
        video_plan.picture_bytes = yuv_picture_bytes();
        video_plan.picture_to_yuv = yuv_frame_from_picture;
    }
    return capture_running;
}

// The headless context, and whether it can draw the frame target the frames ask for:
// the picture's box, supersample times larger each way. False after one log line.
static bool open_headless_context()
{
    if (!headless_gl_open()) {
        log_line("capture: no headless GL context: %s", failure_reason());
        return false;
    }
    // The show in a window can draw straight into it without them; the frames here have
    // nowhere else to go.
    if (!gl_framebuffer_functions_loaded()) {
        log_line("capture: the GL driver (%s) has no framebuffer objects, which the capture draws into",
                 gl_renderer_name());
        return false;
    }
    const int n = options.supersample;
    if (!frame_target_fits(frame_box.w * n, frame_box.h * n)) {
        std::string asked = "--size " + std::to_string(options.output_w) + "x" + std::to_string(options.output_h);
        if (n > 1)
            asked += " --supersample " + std::to_string(n);
        log_line("capture: %s: a frame target of %dx%d is beyond this GL's %s", asked.c_str(), frame_box.w * n,
                 frame_box.h * n, failure_reason());
        return false;
    }
    return true;
}

// The capture's picture: the frame target in the context already open.
static bool open_headless_picture()
{
    const int n = options.supersample;
    if (!frame_target_make(frame_box.w * n, frame_box.h * n, frame_box.scale * n)) {
        log_line("capture: the GL context cannot make a %dx%d frame target", frame_box.w * n, frame_box.h * n);
        return false;
    }
    return true;
}

// Opens what the capture reads and writes: the data folder, the logs and the frame
// output; then brings the show up headless. False after one log line.
static bool open_capture()
{
    catch_quit_requests(output_request_stop);

    struct stat data_info;
    if (!options.data_given && stat(options.data_dir.c_str(), &data_info) != 0) {
        std::string installed = installed_data_folder();
        if (!installed.empty())
            options.data_dir = installed;
    }
    std::string data_absolute;
    if (!enter_data_folder(options.data_dir, &data_absolute))
        return false;
    video_plan.music_path = data_absolute + "/" + music_file_name;
    if (!options.spectrum_log_path.empty()
        && !(spectrum_log = open_log(absolute_path(options.spectrum_log_path, start_dir), "--spectrum-log")))
        return false;
    if (!options.timings_path.empty()
        && !(timings_log = open_log(absolute_path(options.timings_path, start_dir), "--timings")))
        return false;
    // The context before the output, so that a frame size it cannot draw is refused
    // before ffmpeg starts.
    if (!open_headless_context())
        return false;
    if (!output_start(options.frames_dir, video_plan.path.empty() ? nullptr : &video_plan, options.output_w,
                      options.output_h))
        return false;

    // The show's own start-up, with the sound layer's clock set by each pass.
    sound_use_offline_clock();
    return start_show(open_headless_picture, &music_stream);
}

// Runs the passes: those of the clocks file, or evenly spaced ones until the exit cue
// ends the show, or, with --to before the end of the show or with --emit, until after
// the last pass that can be written.
static CaptureEnd run_capture()
{
    show_progress = !options.quiet && stderr_is_terminal();
    started = last_progress = std::chrono::steady_clock::now();

    if (!clock_list_ms.empty()) {
        passes_expected = clock_list_ms.size();
        for (size_t pass = 0; pass < clock_list_ms.size(); pass++) {
            CaptureEnd end = run_pass(pass, clock_list_ms[pass], false);
            if (end != capture_running)
                return end;
        }
        return capture_done;
    }

    uint64_t stop_pass = UINT64_MAX;
    if (options.to_ms < show_end_ms)
        stop_pass = end_pass;
    if (!options.emit_passes.empty() && !options.frames_dir.empty() && options.video_path.empty()
        && options.spectrum_log_path.empty() && options.timings_path.empty())
        stop_pass = std::min<uint64_t>(stop_pass, uint64_t(options.emit_passes.back()) + 1);
    // The exit pass is the first whose clock lies beyond the show's end.
    uint64_t exit_pass = first_pass_from(uint64_t(show_end_ms) + 1);
    passes_expected = std::min<uint64_t>(stop_pass, exit_pass + 1);
    for (uint64_t pass = 0; pass < stop_pass; pass++) {
        uint64_t clock = pass_clock_ms(pass);
        if (clock > UINT32_MAX)
            break;
        bool in_video = !options.video_path.empty() && pass >= first_pass && pass < end_pass;
        CaptureEnd end = run_pass(pass, uint32_t(clock), in_video);
        if (end != capture_running)
            return end;
    }
    return capture_done;
}

// Plans the capture, opens it, runs its passes and finishes it; every way out, the exit
// cue's included, ends in finish_capture.
int main(int argc, char** argv)
{
    trace_step("capture starts");
    // The arguments as UTF-8 on every platform, Windows' UTF-16 command line's included.
    std::vector<std::string> args = program_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& arg : args)
        utf8_argv.push_back(&arg[0]);
    utf8_argv.push_back(nullptr);
    CaptureEnd end = plan_capture(int(args.size()), utf8_argv.data());
    if (end == capture_running)
        end = open_capture() ? run_capture() : capture_failed;
    finish_capture(end);
}
