// The capture tool's command line and its clocks file.
#pragma once

#include "support/support.h"

#include <cstdint>
#include <string>
#include <vector>

// What the command line asks for. Paths are as given until the capture makes them absolute.
struct CaptureOptions {
    std::string data_dir = show_data_dir;
    bool data_given = false;  // --data was on the command line
    uint32_t fps = 60;        // passes per second of show clock
    std::string clocks_path;  // one clock_ms per line; empty: use fps
    uint32_t from_ms = 0;     // passes written: from_ms <= clock_ms <= to_ms
    uint32_t to_ms = UINT32_MAX;
    std::vector<uint32_t> emit_passes;  // sorted pass indices; empty: every pass in range
    std::string frames_dir;             // PNG output folder; empty: no PNG files
    std::string video_path;             // video file; empty: no video
    std::string spectrum_log_path;      // per-pass spectrum levels; empty: none
    std::string timings_path;           // per-pass render time; empty: none
    int output_w = 800;                 // frames and video, pixels; the picture is the
    int output_h = 600;                 // largest 4:3 box of it, the rest black
    int supersample = 1;                // drawn n times larger each way, averaged down
    bool overwrite = false;             // outputs that exist are replaced, at the end
    uint32_t loops = 1;                 // --loop N: the show N times back to back
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The usage text of --help.
extern const char capture_usage[];

// Reads argv[1] .. argv[argc - 1] into *options. False with a one-line reason naming the
// option or value in *error (without the "capture: " the caller writes before it); *options
// is then not to be used.
bool parse_capture_options(int argc, const char* const* argv, CaptureOptions* options, std::string* error);

// Reads a clocks file: one clock_ms per line, blank lines skipped. False after one log line.
bool read_clock_file(const std::string& path, std::vector<uint32_t>* clocks_ms);
