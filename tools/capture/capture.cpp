// quillonbrasket-capture: runs the show's schedule pass by pass on a headless GL context,
// with the show clock taken from the sound layer's offline position, so every pass draws
// exactly what the show would draw at that clock, and writes the frames out.
#include "tools/capture/options.h"
#include "tools/capture/output.h"
#include "tools/capture/partial_files.h"
#include "tools/capture/supersample.h"
#include "tools/capture/yuv_frames.h"

#include "host/frame_target.h"
#include "host/gl_functions.h"
#include "host/headless_gl.h"
#include "host/show.h"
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
#include <set>
#include <unistd.h>

// Where a capture stands: still running its passes, or ended and how, which gives the
// exit code.
enum CaptureEnd {
    capture_running,
    capture_done,     // exit code 0
    capture_failed,   // 1, after one log line
    capture_misused,  // 2: the command line was refused
    capture_stopped,  // 128 + the signal; nothing half-written is kept
};

static CaptureOptions options;
static std::vector<uint32_t> clock_list_ms;  // --clocks; empty with --fps
static std::string start_dir;                // the working directory the capture began in
static VideoPlan video_plan;                 // path empty: no video
static uint64_t first_pass;                  // passes first_pass <= k < end_pass lie in
static uint64_t end_pass;                    // --from .. --to (and the show)
static FrameBox frame_box;                   // the picture's place in the frames
static std::string data_link_dir;            // temporary folder holding the data link, if made
// Its name: the prefix, this process's id, and what the system adds.
static const char data_link_prefix[] = "quillonbrasket-capture";

// A log the capture writes, under its temporary name until the capture has ended well.
struct LogOutput {
    const char* option;
    std::string path;      // final name, absolute; empty: no such log
    bool replace = false;  // path exists and --overwrite replaces it
    FILE* file = nullptr;
};
static LogOutput spectrum_log{"--spectrum-log", "", false, nullptr};
static LogOutput timings_log{"--timings", "", false, nullptr};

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
    remove_empty_folder(data_link_dir);
    data_link_dir.clear();
}

// Without --data and without ./data: the data folder of the show this program belongs to
// (installed, or the repository's beside a built one), as the show finds it.
static std::string installed_data_folder()
{
    std::string show_folder = show_folder_of_program();
    return show_folder.empty() ? "" : show_folder + "/" + data_folder_name;
}

// The show reads show_data_dir relative to its working directory: move to a folder whose
// data folder is the asked-for one. False after one log line.
static bool enter_data_folder(const std::string& data_dir, std::string* data_absolute)
{
    FileIdentity identity;
    if (!resolved_path(data_dir, data_absolute) || path_kind(*data_absolute, &identity) != path_folder) {
        log_line("capture: --data: not a folder: '%s'", data_dir.c_str());
        return false;
    }
    std::string name = data_absolute->substr(data_absolute->rfind('/') + 1);
    if (name == data_folder_name && data_absolute->size() > name.size() + 1) {
        std::string parent = data_absolute->substr(0, data_absolute->size() - name.size() - 1);
        if (!enter_folder(parent)) {
            log_line("capture: --data: cannot enter '%s': %s", parent.c_str(), strerror(errno));
            return false;
        }
        return true;
    }
    std::string prefix = std::string(data_link_prefix) + "-" + std::to_string(process_id());
    if (!make_temporary_folder(prefix.c_str(), &data_link_dir)) {
        log_line("capture: %s", failure_reason());
        return false;
    }
    bool linked = link_folder(*data_absolute, data_link_dir + "/" + data_folder_name);
    if (!linked || !enter_folder(data_link_dir)) {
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
            (unsigned long long)passes_drawn, (unsigned long long)total, clock / 1000.0, rate, int(left_s) / 60,
            int(left_s) % 60);
    if (final_line)
        fputc('\n', stderr);
}

// Opens a log under its temporary name. False after one log line.
static bool open_log(LogOutput* log)
{
    if (log->path.empty())
        return true;
    std::string temp = partial_name(log->path);
    int fd = create_new_file(temp);
    // Binary mode: the lines end in LF on every platform.
    log->file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!log->file) {
        log_line("capture: %s: cannot write '%s': %s", log->option, log->path.c_str(), strerror(errno));
        if (fd >= 0) {
            close(fd);
            remove_file(temp);
        }
        return false;
    }
    partial_file_started(temp);
    return true;
}

// Closes a log and, when keep, puts it under its final name; otherwise, or when that
// fails, its temporary file is removed. False after one log line when keeping failed.
static bool finish_log(LogOutput* log, bool keep)
{
    if (!log->file)
        return true;
    std::string temp = partial_name(log->path);
    bool closed = fclose(log->file) == 0;
    log->file = nullptr;
    bool kept = false;
    if (keep && !closed)
        log_line("capture: %s: cannot write '%s': %s", log->option, log->path.c_str(), strerror(errno));
    else if (keep && !(log->replace ? replace_file(temp, log->path) : rename_to_new_name(temp, log->path)))
        log_line("capture: %s: cannot put '%s' in place: %s", log->option, log->path.c_str(), failure_reason());
    else
        kept = keep;
    if (kept)
        partial_file_ended(temp);
    else
        remove_partial_file(temp);
    return kept || !keep;
}

// Ends the capture by how it ended: everything written and closed, the video under its
// final name; or, when stopped, the writers and ffmpeg stopped and nothing half-written
// kept. Then the process is gone with the exit code.
[[noreturn]] static void finish_capture(CaptureEnd end)
{
    int code = 0;
    if (end != capture_stopped) {
        code = end == capture_misused ? 2 : end == capture_failed ? 1 : 0;
        glFinish();  // every pass drawn, the last ones of a dry run included
        if (show_progress && passes_drawn > 0)
            print_progress(clock_ms, true);
        if (!output_finish())
            code = 1;
        for (LogOutput* log : {&spectrum_log, &timings_log})
            if (!finish_log(log, code == 0 && !output_stop_signal()))
                code = 1;
        // A stop while the outputs were being finished keeps only what was whole by then.
        if (output_stop_signal())
            end = capture_stopped;
    }
    if (end == capture_stopped) {
        if (show_progress)
            fputc('\n', stderr);
        bool tell = output_claim_stop_line();
        if (tell && options.video_path.empty())
            log_line("capture: interrupted after %llu passes; nothing half-written was kept",
                     (unsigned long long)passes_drawn);
        else if (tell)
            log_line("capture: interrupted after %llu passes; the video was not kept",
                     (unsigned long long)passes_drawn);
        output_abort();
        for (LogOutput* log : {&spectrum_log, &timings_log})
            finish_log(log, false);
        code = 128 + output_stop_signal();
    }
    // The temporary files left, the data link, and the process.
    end_capture_process(code);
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
    uint8_t* box_top_left =
        frame + size_t(options.output_h - frame_box.y - frame_box.h) * frame_row + size_t(frame_box.x) * 3;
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
    else if (timings_log.file)
        glFinish();  // the frame must be drawn for the timings to mean anything
    else if (!video_frame)
        overlap_dry_pass();
    auto end = std::chrono::steady_clock::now();
    if (timings_log.file)
        fprintf(timings_log.file, "%llu %u %lld\n", (unsigned long long)pass, clock_ms,
                (long long)std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count());
    if (spectrum_log.file) {
        const float* levels = sound_spectrum();
        fprintf(spectrum_log.file, "%llu %u", (unsigned long long)pass, clock_ms);
        for (int i = 0; i < sound_spectrum_levels; i++)
            fprintf(spectrum_log.file, " %.9g", levels[i]);
        fputc('\n', spectrum_log.file);
    }
    for (LogOutput* log : {&spectrum_log, &timings_log}) {
        if (log->file && ferror(log->file)) {
            log_line("capture: %s: cannot write '%s': %s", log->option, log->path.c_str(), strerror(errno));
            return capture_failed;
        }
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

// The first pass of a run after the first, pass k: the show's end, sampled as the show
// samples it, where the schedule starts the show again; the pass then draws at clock 0
// what a fresh start's first pass draws.
static CaptureEnd run_loop_start_pass(uint64_t pass, uint32_t end_clock)
{
    if (!sample_clock(end_clock))
        return capture_failed;
    return draw_pass(pass, png_wanted(pass, 0), false);
}

// A clock of the clocks file beyond the show's end ends the capture there, as the show
// would end: it becomes the first clock past the end, so that the sound layer is not
// asked to decode up to it (minutes, for the largest clocks). One line when any was.
static void clamp_clocks_to_the_show()
{
    const uint32_t exit_clock_ms = show_end_ms + 1;
    auto beyond =
        std::find_if(clock_list_ms.begin(), clock_list_ms.end(), [&](uint32_t c) { return c > exit_clock_ms; });
    if (beyond == clock_list_ms.end())
        return;
    log_line("capture: --clocks: '%s': pass %zu's clock %u ms lies beyond the show's end at %u ms; the capture "
             "ends there, as the show would",
             options.clocks_path.c_str(), size_t(beyond - clock_list_ms.begin()), *beyond, show_end_ms);
    for (uint32_t& c : clock_list_ms)
        c = std::min(c, exit_clock_ms);
}

// The PNG frames the capture writes, as file names, in pass order.
static std::vector<std::string> planned_frames()
{
    std::vector<std::string> names;
    if (options.frames_dir.empty())
        return names;
    if (!clock_list_ms.empty()) {
        // Up to the pass whose clock ends the show.
        for (size_t pass = 0; pass < clock_list_ms.size() && clock_list_ms[pass] <= show_end_ms; pass++)
            if (png_wanted(pass, clock_list_ms[pass]))
                names.push_back(frame_file_name(pass, clock_list_ms[pass]));
        return names;
    }
    // Each run of a --loop capture numbers its passes on from the run before, a run being
    // exit_pass passes long (see run_capture).
    uint64_t exit_pass = first_pass_from(uint64_t(show_end_ms) + 1);
    for (uint64_t run = 0; run < options.loops; run++) {
        for (uint64_t pass = first_pass; pass < end_pass; pass++) {
            uint64_t numbered = run * exit_pass + pass;
            uint32_t clock = uint32_t(pass_clock_ms(pass));
            if (png_wanted(numbered, clock))
                names.push_back(frame_file_name(numbered, clock));
        }
    }
    return names;
}

// The folder of a path and its last name.
static std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}
static std::string name_of(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Where a path, which need not exist, leads: its folder resolved, then its name.
static std::string place_of(const std::string& path)
{
    std::string folder;
    return resolved_path(folder_of(path), &folder) ? folder + "/" + name_of(path) : path;
}

// What the capture reads: every file of the data folder and the clocks file.
static std::vector<FileIdentity> input_identities(const std::string& data_absolute)
{
    std::vector<std::string> paths;
    std::vector<std::string> names;
    if (folder_names(data_absolute, &names))
        for (const std::string& name : names)
            paths.push_back(data_absolute + "/" + name);
    if (!options.clocks_path.empty())
        paths.push_back(options.clocks_path);
    std::vector<FileIdentity> inputs;
    for (const std::string& path : paths) {
        FileIdentity identity;
        if (path_kind(path, &identity) == path_regular_file && (identity.device || identity.file))
            inputs.push_back(identity);
    }
    return inputs;
}

static bool is_input(const FileIdentity& identity, const std::vector<FileIdentity>& inputs)
{
    return std::any_of(inputs.begin(), inputs.end(), [&](const FileIdentity& input) {
        return input.device == identity.device && input.file == identity.file;
    });
}

// Checks a file the capture is to write: a new name, or with --overwrite an existing
// regular file that is none of the inputs. *replace tells whether it exists.
// capture_running when it may be written, else capture_misused after one log line.
static CaptureEnd check_output_file(const char* option, const std::string& path,
                                    const std::vector<FileIdentity>& inputs, bool* replace)
{
    FileIdentity identity;
    PathKind kind = path_kind(path, &identity);
    *replace = kind != path_missing;
    if (kind == path_folder)
        log_line("capture: %s: '%s' is a folder; name a file to write", option, path.c_str());
    else if (kind == path_other)
        log_line("capture: %s: '%s' is not a regular file (a device or a pipe); it is never written to", option,
                 path.c_str());
    else if (kind == path_regular_file && is_input(identity, inputs))
        log_line("capture: %s: '%s' is one of the capture's inputs; it is never written over", option, path.c_str());
    else if (kind == path_regular_file && !options.overwrite)
        log_line("capture: %s: '%s' exists; --overwrite replaces it", option, path.c_str());
    else
        return capture_running;
    return capture_misused;
}

// The frames that exist already in the frames folder under the names this capture
// writes: refused, or with --overwrite replaced at the end.
static CaptureEnd check_frames(const std::vector<FileIdentity>& inputs)
{
    FileIdentity identity;
    PathKind kind = path_kind(options.frames_dir, &identity);
    if (kind == path_missing)
        return capture_running;
    if (kind != path_folder) {
        log_line("capture: --frames: '%s' is not a folder", options.frames_dir.c_str());
        return capture_misused;
    }
    std::vector<std::string> present;
    folder_names(options.frames_dir, &present);
    std::set<std::string> present_names(present.begin(), present.end());
    std::vector<std::string> existing;
    for (const std::string& name : planned_frames())
        if (present_names.count(name))
            existing.push_back(name);
    for (const std::string& name : existing) {
        std::string path = options.frames_dir + "/" + name;
        bool replace = false;
        PathKind frame_kind = path_kind(path, &identity);
        if (frame_kind == path_regular_file && !is_input(identity, inputs) && !options.overwrite) {
            log_line("capture: --frames: '%s' exists%s; --overwrite replaces %s", path.c_str(),
                     existing.size() > 1 ? (" (and " + std::to_string(existing.size() - 1)
                                            + " more frames of this "
                                              "capture)")
                                               .c_str()
                                         : "",
                     existing.size() > 1 ? "them" : "it");
            return capture_misused;
        }
        if (check_output_file("--frames", path, inputs, &replace) != capture_running)
            return capture_misused;
    }
    output_replace_frames(existing);
    return capture_running;
}

// Every output checked before anything is drawn; capture_misused after one log line.
static CaptureEnd check_outputs(const std::string& data_absolute)
{
    std::vector<FileIdentity> inputs = input_identities(data_absolute);
    struct Named {
        const char* option;
        const std::string* path;
        bool* replace;
    };
    const Named files[] = {{"--video", &video_plan.path, &video_plan.replace},
                           {"--spectrum-log", &spectrum_log.path, &spectrum_log.replace},
                           {"--timings", &timings_log.path, &timings_log.replace}};
    for (size_t i = 0; i < 3; i++) {
        if (files[i].path->empty())
            continue;
        if (check_output_file(files[i].option, *files[i].path, inputs, files[i].replace) != capture_running)
            return capture_misused;
        for (size_t j = 0; j < i; j++) {
            if (!files[j].path->empty() && place_of(*files[j].path) == place_of(*files[i].path)) {
                log_line("capture: %s: '%s' is also the %s", files[i].option, files[i].path->c_str(), files[j].option);
                return capture_misused;
            }
        }
    }
    return options.frames_dir.empty() ? capture_running : check_frames(inputs);
}

// What killed captures left where this one writes, and their temporary folders.
static void remove_killed_captures_leftovers()
{
    FileIdentity identity;
    std::vector<std::string> removed;
    if (!options.frames_dir.empty() && path_kind(options.frames_dir, &identity) == path_folder)
        remove_leftovers(options.frames_dir, "frame_", &removed);
    for (const std::string* path : {&video_plan.path, &spectrum_log.path, &timings_log.path})
        if (!path->empty())
            remove_leftovers(folder_of(*path), name_of(*path), &removed);
    remove_leftover_folders(data_link_prefix, data_folder_name, &removed);
    tell_leftovers_removed(removed);
}

// Reads the command line and plans the passes: paths made absolute, the passes in range
// and the video's frames. capture_running when there is a capture to run.
static CaptureEnd plan_capture(int argc, char** argv)
{
    std::string error;
    if (!parse_capture_options(argc, argv, &options, &error)) {
        log_line("capture: %s", error.c_str());
        return capture_misused;
    }
    if (options.help) {
        fputs(capture_usage, stdout);
        return capture_done;
    }
    if (options.version) {
        // The show's version, in the show's words: the two programs ship together.
        printf("quillonbrasket %s\n", QB_VERSION);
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
    spectrum_log.path = absolute_path(options.spectrum_log_path, start_dir);
    timings_log.path = absolute_path(options.timings_path, start_dir);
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
            return capture_misused;
        }
        video_plan.path = options.video_path;
        video_plan.temp_path = partial_name(options.video_path);
        video_plan.errors_path =
            temporary_files_folder() + "/" + data_link_prefix + "-" + std::to_string(process_id()) + "-ffmpeg.txt";
        video_plan.fps = options.fps;
        video_plan.frame_count = end_pass - first_pass;
        video_plan.first_clock_ms = uint32_t(pass_clock_ms(first_pass));
        yuv_frames_open(options.output_w, options.output_h, frame_box, options.supersample);
        video_plan.picture_bytes = yuv_picture_bytes();
        video_plan.picture_to_yuv = yuv_frame_from_picture;
    }
    if (!options.frames_dir.empty() && planned_frames().empty()) {
        if (options.emit_passes.empty() && !clock_list_ms.empty())
            log_line("capture: --frames: no clock of '%s' before the show's end (%u ms) lies between --from %u and "
                     "--to %u",
                     options.clocks_path.c_str(), show_end_ms, options.from_ms, options.to_ms);
        else if (options.emit_passes.empty())
            log_line("capture: --frames: no pass of the show lies between --from %u and --to %u (the show's "
                     "last pass is at %u ms)",
                     options.from_ms, options.to_ms, show_end_ms);
        else
            log_line("capture: --emit: none of the passes listed is drawn with a clock between --from %u and "
                     "--to %u (the show's last pass is at %u ms)",
                     options.from_ms, options.to_ms, show_end_ms);
        return capture_misused;
    }
    // After the refusals, which see the clocks as given, so that a refused run says one line.
    clamp_clocks_to_the_show();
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

// Opens what the capture reads and writes: the data folder, then, once every output is
// checked, the logs and the frame output; then brings the show up headless.
// capture_running, or how the capture ends after one log line.
static CaptureEnd open_capture()
{
    catch_quit_requests(output_request_stop);
    output_watch_stops();

    FileIdentity identity;
    if (!options.data_given && path_kind(options.data_dir, &identity) == path_missing) {
        std::string installed = installed_data_folder();
        if (!installed.empty())
            options.data_dir = installed;
    }
    std::string data_absolute;
    if (!enter_data_folder(options.data_dir, &data_absolute))
        return capture_failed;
    video_plan.music_path = data_absolute + "/" + music_file_name;
    CaptureEnd checked = check_outputs(data_absolute);
    if (checked != capture_running)
        return checked;
    remove_killed_captures_leftovers();
    if (!open_log(&spectrum_log) || !open_log(&timings_log))
        return capture_failed;
    // The context before the output, so that a frame size it cannot draw is refused
    // before ffmpeg starts.
    if (!open_headless_context())
        return capture_failed;
    if (!output_start(options.frames_dir, video_plan.path.empty() ? nullptr : &video_plan, options.output_w,
                      options.output_h))
        return capture_failed;

    // The show's own start-up, with the sound layer's clock set by each pass.
    sound_use_offline_clock();
    return start_show(open_headless_picture, &music_stream) ? capture_running : capture_failed;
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

    // The exit pass is the first whose clock lies beyond the show's end. With --loop each
    // run but the last ends in it and the next run's first pass is that same pass, as in
    // the show: a run is exit_pass passes long, and only the last one's exit pass ends.
    uint64_t exit_pass = first_pass_from(uint64_t(show_end_ms) + 1);
    uint64_t earlier_runs_passes = uint64_t(options.loops - 1) * exit_pass;
    uint64_t stop_pass = UINT64_MAX;
    if (options.to_ms < show_end_ms)
        stop_pass = earlier_runs_passes + end_pass;
    if (!options.emit_passes.empty() && !options.frames_dir.empty() && options.video_path.empty()
        && options.spectrum_log_path.empty() && options.timings_path.empty())
        stop_pass = std::min<uint64_t>(stop_pass, uint64_t(options.emit_passes.back()) + 1);
    passes_expected = std::min<uint64_t>(stop_pass, earlier_runs_passes + exit_pass + 1);
    for (uint64_t pass = 0; pass < stop_pass; pass++) {
        uint64_t run = std::min<uint64_t>(pass / exit_pass, options.loops - 1);
        uint64_t run_pass_index = pass - run * exit_pass;
        CaptureEnd end;
        if (run > 0 && run_pass_index == 0) {
            show_loops = true;
            end = run_loop_start_pass(pass, uint32_t(pass_clock_ms(exit_pass)));
        } else {
            show_loops = false;
            uint64_t clock = pass_clock_ms(run_pass_index);
            if (clock > UINT32_MAX)
                break;
            bool in_video = !options.video_path.empty() && pass >= first_pass && pass < end_pass;
            end = run_pass(pass, uint32_t(clock), in_video);
        }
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
    partial_files_set_last_cleanup(remove_data_link);
    // The arguments as UTF-8 on every platform, Windows' UTF-16 command line's included.
    std::vector<std::string> args = program_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& arg : args)
        utf8_argv.push_back(&arg[0]);
    utf8_argv.push_back(nullptr);
    CaptureEnd end = plan_capture(int(args.size()), utf8_argv.data());
    if (end == capture_running)
        end = open_capture();
    if (end == capture_running)
        end = run_capture();
    finish_capture(end);
}
