// The capture tool's command line and its clocks file.
#include "tools/capture/options.h"

#include "platform/command_line.h"
#include "platform/process.h"
#include "support/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Turns the argument vector into a CaptureOptions, and a clocks file into a list of clock_ms
// values. parse_capture_options ties each option to a field of *options through a table, lets
// read_command_line fill those fields, and only then checks the rules that span several options,
// so a value is judged alone first and in combination afterwards. Its reasons go into *error for
// the caller to print, while read_clock_file logs its own line. The two share no state: the clocks
// reader works from the path it is handed. The usage text repeats defaults and limits that the
// table and the checks hold, so a change to one needs the other.
const char capture_usage[] =
    "usage: quillonbrasket-capture [options]\n"
    "Renders the show headless, pass by pass at a fixed frame rate, exactly as the show would\n"
    "draw it, and writes the frames as PNG files and/or a video with the soundtrack.\n"
    "\n"
    "  --data DIR           folder with f.mp3 and the five pictures (default ./data, or the\n"
    "                       installed show's data folder when there is no ./data)\n"
    "                         e.g. --data ../quillonbrasket/data\n"
    "  --fps N              virtual frame rate (default 60): pass k sees clock_ms = floor(k*1000/N)\n"
    "                         e.g. --fps 30\n"
    "  --clocks FILE        instead of --fps: one clock_ms per line, one pass each\n"
    "                         e.g. --clocks clocks.txt   (lines such as 0, 500, 42000)\n"
    "  --from MS, --to MS   write only passes whose clock lies in [from, to]; earlier passes are\n"
    "                       still drawn (state and generators carry over)\n"
    "                         e.g. --from 60000 --to 76000\n"
    "  --frames DIR         write frames as PNG: DIR/frame_<pass>_<clock_ms>.png, top row first, RGB\n"
    "                         e.g. --frames out/frames\n"
    "  --emit LIST          comma-separated pass indices to write as PNG (default: every pass in\n"
    "                       range); the video always holds every pass in range\n"
    "                         e.g. --emit 30,600,2520\n"
    "  --video FILE         encode the frames in range, with the soundtrack cut to the same span,\n"
    "                       via ffmpeg: MP4, H.264 yuv420p CRF 18 + AAC 192k, exact duration,\n"
    "                       +faststart (needs --fps, not --clocks); at most 16384 pixels each\n"
    "                       way. The frames are read back as RGBA and turned into YUV 4:2:0\n"
    "                       (BT.709, limited range, so tagged) beside the drawing. x264 preset\n"
    "                       \"ultrafast\" at every size: measured on two cores, \"superfast\"\n"
    "                       takes twice the encoder's processor time (0.9 s against 0.48 s\n"
    "                       for 2 s of show at 800x600, 12 s against 6 s at 3840x2160),\n"
    "                       which the drawing needs, for files 17% (800x600) to 40% (4K)\n"
    "                       smaller\n"
    "                         e.g. --video show.mp4\n"
    "  --spectrum-log FILE  one line per pass: pass index, clock_ms, then the 512 levels the\n"
    "                       scenes saw in that pass\n"
    "                         e.g. --spectrum-log spectrum.txt\n"
    "  --timings FILE       one line per pass: pass index, clock_ms, microseconds spent drawing\n"
    "                       it (the schedule plus the GL work up to the finished frame)\n"
    "                         e.g. --timings timings.txt\n"
    "  --size WxH           size of the frames and the video in pixels (default 800x600); the\n"
    "                       picture is drawn at the largest 4:3 box that fits, centred, the\n"
    "                       rest black; even sizes for --video\n"
    "                         e.g. --size 3840x2160   (4K: a 2880x2160 picture between black bars)\n"
    "                         e.g. --size 1600x1200   (twice the size each way, no bars)\n"
    "  --supersample N      draw N times larger each way (1 to 4, default 1) and average each\n"
    "                       NxN block down: smoother edges, N*N times the drawing\n"
    "                         e.g. --supersample 2\n"
    "  --overwrite          replace outputs that exist, as ffmpeg's -y does; without it an\n"
    "                       existing video, frame or log is refused before anything is drawn.\n"
    "                       A file is replaced only once its new one is whole: the video and\n"
    "                       the logs, and the frames that existed, at the end of a capture\n"
    "                       that succeeded. The capture's own inputs are never written over\n"
    "                         e.g. --overwrite --video show.mp4\n"
    "  --loop N             draw the show N times back to back (1 to 1000, default 1), as the\n"
    "                       show's --loop plays it: each run starts again from clock 0 with\n"
    "                       the music, the schedule and the generators as at the start. Pass\n"
    "                       numbers go on from run to run; --from, --to and the clocks count\n"
    "                       within each run. Frames and logs only (not --video or --clocks)\n"
    "                         e.g. --loop 2 --fps 10 --frames out/frames\n"
    "  --quiet              no progress display (it is shown only when stderr is a terminal)\n"
    "                         e.g. --quiet\n"
    "  --help, /?           this text\n"
    "  --version            the version, the show's own\n"
    "\n"
    "With neither --frames nor --video every pass is drawn and nothing is written but what\n"
    "--spectrum-log and --timings ask for. The capture ends, with exit code 0, in the pass\n"
    "where the show would end, at the end of the clocks file, or after the last pass that\n"
    "could still be written.\n"
    "\n"
    "Every output is written under a temporary name beside it (NAME.partial-PID) and renamed\n"
    "once whole. Ctrl-C or SIGTERM ends the capture within 3 s, ffmpeg stuck or not (a second\n"
    "Ctrl-C at once), and keeps nothing half-written; what a killed capture left is removed,\n"
    "in one line, by the next capture writing to the same place.\n"
    "\n"
    "examples: quillonbrasket-capture --fps 60 --video show.mp4\n"
    "          quillonbrasket-capture --size 3840x2160 --video show-4k.mp4\n";

// Puts a printf-style reason in *error; false, for the caller to return.
static bool refuse(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The attribute on the declaration makes the compiler check the arguments against the format. It
// counts parameters from 1: the format is the 2nd and the values start at the 3rd, so a new
// parameter in front shifts both numbers.
static bool refuse(std::string* error, const char* format, ...)
{
    // vsnprintf cuts longer text at 511 characters and still terminates it. The callers here pass
    // fixed text and integers, which stay far below that.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *error = line;
    return false;
}

// Comma-separated pass indices; sorted, duplicates dropped.
static bool parse_pass_list(const std::string& text, std::vector<uint32_t>* passes)
{
    // On a refusal the list may still hold the items read before the bad one, so a caller must not
    // use it then.
    passes->clear();
    for (size_t start = 0;;) {
        // Without a further comma find gives npos, which min turns into the end of the text. For
        // "30,600" the first round has start 0 and comma 2 and reads "30"; the second has start 3
        // and comma 6, the text's size, and reads "600".
        size_t comma = std::min(text.find(',', start), text.size());
        int64_t pass;
        // The bounds handed over here are what make the cast to uint32_t below lossless.
        if (!read_whole_number(text.substr(start, comma - start), 0, UINT32_MAX, &pass))
            return false;
        passes->push_back(uint32_t(pass));
        // Tested after the item is taken, so the last one is read too. For "30," the next start is
        // 3, equal to the size, which substr still accepts: the empty item after the comma goes
        // through read_whole_number like the others.
        if (comma == text.size())
            break;
        start = comma + 1;
    }
    // Sorting has to come first, since unique drops only neighbours that are equal: 600,30,600
    // becomes 30,600,600 and then 30,600.
    std::sort(passes->begin(), passes->end());
    passes->erase(std::unique(passes->begin(), passes->end()), passes->end());
    return true;
}

// Reads the command line over the capture's table of options; see options.h.
bool parse_capture_options(int argc, const char* const* argv, CaptureOptions* options, std::string* error)
{
    *options = CaptureOptions{};
    // options->fps is 60 both by default and after "--fps 60", so only this flag can tell whether
    // --fps clashes with --clocks.
    bool fps_given = false;
    // Far beyond any GL's frame limit, which is checked once the context is up.
    const int max_side = 65536;
    // Built anew on each call because its rows point into this call's *options and at fps_given;
    // both must stay alive until read_command_line returns. A new option needs its row here, its
    // field in CaptureOptions and its paragraph in the usage text.
    const std::vector<CommandLineOption> table = {
        text_option("--data", &options->data_dir, "", &options->data_given),
        // Above 1000 passes per second the millisecond clock would repeat itself.
        number_option("--fps", 1, 1000, &options->fps, "{name}: not a positive number up to 1000: '{value}'",
                      &fps_given),
        text_option("--clocks", &options->clocks_path, ""),
        number_option("--from", 0, UINT32_MAX, &options->from_ms, "{name}: not a number of milliseconds: '{value}'"),
        number_option("--to", 0, UINT32_MAX, &options->to_ms, "{name}: not a number of milliseconds: '{value}'"),
        text_option("--frames", &options->frames_dir, ""),
        custom_option(
            "--emit", [options](const std::string& value) { return parse_pass_list(value, &options->emit_passes); },
            "{name}: not a comma-separated list of pass numbers: '{value}'"),
        text_option("--video", &options->video_path, ""),
        text_option("--spectrum-log", &options->spectrum_log_path, ""),
        text_option("--timings", &options->timings_path, ""),
        size_option("--size", max_side, &options->output_w, &options->output_h,
                    "{name}: not WIDTHxHEIGHT in pixels from 1 to " + std::to_string(max_side) + ": '{value}'"),
        number_option("--supersample", 1, 4, &options->supersample,
                      "{name}: not a whole number from 1 to 4: '{value}'"),
        number_option("--loop", 1, 1000, &options->loops,
                      "{name}: not a whole number of runs from 1 to 1000: '{value}'"),
        flag_option("--overwrite", &options->overwrite),
        flag_option("--quiet", &options->quiet),
        // "/?", as Windows programs take it.
        flag_option("--help", &options->help, "/?"),
        flag_option("--version", &options->version),
    };
    // These are matched by position, not by name, so their order must follow the members of
    // CommandLineWords. They hold nothing of a single call and can therefore be static, unlike the
    // table.
    static const CommandLineWords words = {
        "unknown option '{arg}' (see --help)",
        "unknown option '{arg}' (see --help)",
        "{name}: missing value",
        "{name} takes no value",
        "{name}: given twice",
        "{name}: empty value",
    };
    if (!read_command_line(argc, argv, table, words, error))
        return false;
    // Leaves before the rules below, so "--help --from 5 --to 1" still succeeds and the caller can
    // show the text.
    if (options->help || options->version)
        return true;
    // The default rate does not count as a clash: --clocks alone passes, and the file then sets
    // the passes.
    if (fps_given && !options->clocks_path.empty())
        return refuse(error, "--fps and --clocks exclude each other");
    // Lines of a clocks file may lie any distance apart, while a video plan has a single fps from
    // which its duration is worked out.
    if (!options->video_path.empty() && !options->clocks_path.empty())
        return refuse(error, "--video needs evenly spaced passes (--fps), not --clocks");
    // The video's soundtrack is the music file cut to the span of one run.
    if (options->loops > 1 && !options->video_path.empty())
        return refuse(error, "--loop %u: a video holds one run of the show; write the runs as --frames",
                      options->loops);
    if (options->loops > 1 && !options->clocks_path.empty())
        return refuse(error, "--loop %u: runs need evenly spaced passes (--fps), not --clocks", options->loops);
    // H.264 in 4:2:0 shares one colour sample between 2x2 pixels.
    if (!options->video_path.empty() && (options->output_w % 2 != 0 || options->output_h % 2 != 0))
        return refuse(error, "--size %dx%d: --video needs an even width and height", options->output_w,
                      options->output_h);
    // x264 refuses larger frames, and ffmpeg would say so only after the drawing began.
    const int largest_video_side = 16384;
    // The limit itself is allowed: 16384 passes and 16386 is refused, 16385 having already failed
    // as odd. Captures without a video may go up to max_side.
    if (!options->video_path.empty()
        && (options->output_w > largest_video_side || options->output_h > largest_video_side))
        return refuse(error, "--size %dx%d: --video takes at most %d pixels each way (x264's limit)", options->output_w,
                      options->output_h, largest_video_side);
    // An empty emit_passes means every pass in range, so a filled list shows that --emit was used.
    if (!options->emit_passes.empty() && options->frames_dir.empty())
        return refuse(error, "--emit picks PNG frames and needs --frames");
    // Equal bounds are fine: --from 500 --to 500 keeps the passes whose clock is exactly 500. With
    // --to left at UINT32_MAX no --from can fail here.
    if (options->from_ms > options->to_ms)
        return refuse(error, "--from %u lies after --to %u", options->from_ms, options->to_ms);
    return true;
}

// Reads the clocks of a --clocks file, one per line.
bool read_clock_file(const std::string& path, std::vector<uint32_t>* clocks_ms)
{
    // Through the platform's open, which takes a path of any script on every platform.
    FILE* file = open_stream_for_reading(path);
    if (!file) {
        log_line("capture: --clocks: cannot open '%s': %s", path.c_str(), strerror(errno));
        return false;
    }
    // Reached only once the file is open, so a failed open leaves the caller's list as it was.
    clocks_ms->clear();
    char line[256];
    // Blank lines count as well, so the number in the log matches the one an editor shows.
    int line_number = 0;
    bool ok = true;
    // ok is tested before fgets, so reading stops at the first bad line and only that one is
    // logged.
    while (ok && fgets(line, sizeof line, file)) {
        line_number++;
        // Trailing blanks and the line end (LF or CRLF) are not part of the number.
        size_t n = strlen(line);
        // Works backwards from the end: "500 \r\n" shrinks from 6 characters to 3. The n > 0 test
        // keeps a line of nothing but blanks from being read before its start. Blanks in front of
        // the number are left in place.
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
            line[--n] = '\0';
        if (n == 0)
            continue;
        int64_t ms;
        if (!read_whole_number(line, 0, UINT32_MAX, &ms)) {
            log_line("capture: --clocks: %s line %d: not a number of milliseconds: '%s'", path.c_str(), line_number,
                     line);
            // Ends the loop instead of returning, so that the file is still closed below.
            ok = false;
        } else {
            // Clocks are kept in file order, repeats included; nothing here asks them to rise.
            clocks_ms->push_back(uint32_t(ms));
        }
    }
    // fgets returns null at the end of the file and on a read error alike; ferror tells them
    // apart. After a bad line this is skipped, which keeps the log to one line.
    if (ok && ferror(file)) {
        log_line("capture: --clocks: cannot read '%s': %s", path.c_str(), strerror(errno));
        ok = false;
    }
    fclose(file);
    // Catches an empty file and one of blank lines only, either of which would give a capture
    // without a single pass.
    if (ok && clocks_ms->empty()) {
        log_line("capture: --clocks: '%s' holds no clock", path.c_str());
        ok = false;
    }
    // When this is false after a successful open, the list may hold the clocks read before the
    // fault.
    return ok;
}
