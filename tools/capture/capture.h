// The capture tool: renders the show headless at a fixed frame rate and writes its frames
// as PNG files and/or a video. The pieces meet here: the command line, the frame output
// (a writer thread, the PNG files and the ffmpeg pipe) and the pass loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the command line asks for. Paths are as given until the capture makes them absolute.
struct CaptureOptions {
    std::string data_dir = "./data";
    bool data_given = false;              // --data was on the command line
    uint32_t fps = 60;                    // passes per second of show clock
    std::string clocks_path;              // one clock_ms per line; empty: use fps
    uint32_t from_ms = 0;                 // passes written: from_ms <= clock_ms <= to_ms
    uint32_t to_ms = UINT32_MAX;
    std::vector<uint32_t> emit_passes;    // sorted pass indices; empty: every pass in range
    std::string frames_dir;               // PNG output folder; empty: no PNG files
    std::string video_path;               // video file; empty: no video
    std::string spectrum_log_path;        // per-pass spectrum levels; empty: none
    std::string timings_path;             // per-pass render time; empty: none
    bool quiet = false;
    bool help = false;
};

// The usage text of --help.
extern const char capture_usage[];

// Reads the command line into *options. False after one log line naming the fault.
bool parse_capture_options(int argc, char** argv, CaptureOptions* options);

// Reads a clocks file: one clock_ms per line, blank lines skipped. False after one log line.
bool read_clock_file(const std::string& path, std::vector<uint32_t>* clocks_ms);

// How the video is made: the frame rate, the frames it will hold and where its sound starts.
struct VideoPlan {
    std::string path;           // final name, absolute
    std::string temp_path;      // written first, renamed to path at the end
    std::string music_path;     // absolute path of f.mp3; silence when the file is missing
    uint32_t fps = 60;
    uint64_t frame_count = 0;   // exactly this many frames go down the pipe
    uint32_t first_clock_ms = 0;  // the soundtrack is cut from here, frame_count / fps long
};

// Starts the frame output: the PNG folder (empty: none) and the video (null: none). The
// folder must exist and be writable. False after one log line; nothing is left behind.
bool output_start(const std::string& frames_dir, const VideoPlan* video);

// Hands one frame to the writer. *rgb is 800x600 RGB, top row first; it is copied or
// swapped, so the caller may reuse it. False when the output has failed (already logged).
bool output_frame(uint32_t pass, uint32_t clock_ms, bool write_png, bool write_video,
                  std::vector<uint8_t>* rgb);

// A buffer to read the next frame into, from the writer's pool; waits while all are in use.
// Empty when the output has failed or the capture was interrupted.
std::vector<uint8_t> output_take_buffer();

// Writes everything still queued, ends ffmpeg and renames the video to its final name.
// False after one log line when anything failed; the temporary video is then removed.
bool output_finish();

// Stops at once: the writer and ffmpeg are stopped and the temporary video removed.
void output_abort();

// Set from the signal handler when the user interrupts the capture.
bool capture_interrupted();
