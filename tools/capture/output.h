// The capture's frame output: a writer thread pool, the PNG files and the ffmpeg pipe. It
// also holds the capture's stop request, which the wait for a free buffer watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the video is made: the frame rate, the frames it will hold and where its sound starts.
struct VideoPlan {
    std::string path;         // final name, absolute
    std::string temp_path;    // written first, renamed to path at the end
    bool replace = false;     // path exists and --overwrite replaces it
    std::string music_path;   // absolute path of f.mp3; silence when the file is missing
    std::string errors_path;  // ffmpeg's stderr, a new file in the temporary files' folder
    uint32_t fps = 60;
    uint64_t frame_count = 0;     // exactly this many frames go down the pipe
    uint32_t first_clock_ms = 0;  // the soundtrack is cut from here, frame_count / fps long
    // What the drawing hands over for each frame, and how a writer turns it into the
    // frame_w x frame_h x 3/2 bytes of ffmpeg's yuv420p; called on several writers at once.
    size_t picture_bytes = 0;
    void (*picture_to_yuv)(const uint8_t* picture, uint8_t* yuv) = nullptr;
};

// The name of a PNG frame in the frames folder: frame_<pass>_<clock_ms>.png.
std::string frame_file_name(uint64_t pass, uint64_t clock_ms);

// Frame names in the frames folder that exist and that --overwrite lets this capture
// replace: their new files are put in place at the end of a capture that succeeded, the
// others as each is whole. Before output_start.
void output_replace_frames(const std::vector<std::string>& names);

// Starts the frame output of frame_w x frame_h pixels: the PNG folder (empty: none) and
// the video (null: none). The folder must exist and be writable. False after one log
// line; nothing is left behind.
bool output_start(const std::string& frames_dir, const VideoPlan* video, int frame_w, int frame_h);

// Hands one frame to the writers for its PNG file. *rgb, a buffer of output_take_buffer,
// is frame_w x frame_h RGB, top row first; it is taken over. False when the output has
// failed (already logged).
bool output_png_frame(uint32_t pass, uint32_t clock_ms, std::vector<uint8_t>* rgb);

// Hands the video's next frame to the writers. *picture, a buffer of
// output_take_video_buffer, holds the frame's picture as the plan's picture_to_yuv takes
// it; it is taken over. False when the output has failed (already logged).
bool output_video_frame(std::vector<uint8_t>* picture);

// A buffer to read the next PNG frame into, from the writers' pool; waits while all are in
// use. Its bytes are those of an earlier frame, or zero, so what no frame writes stays
// black. Empty when the output has failed or a stop was requested.
std::vector<uint8_t> output_take_buffer();

// The same for a video frame's picture: the plan's picture_bytes.
std::vector<uint8_t> output_take_video_buffer();

// Writes everything still queued, ends ffmpeg and renames the video to its final name.
// False after one log line when anything failed; the temporary video is then removed.
bool output_finish();

// Stops at once: the writer and ffmpeg are stopped and the temporary video removed. A
// writer blocked on an ffmpeg that takes nothing is freed when the stop watch kills it.
void output_abort();

// Starts the stop watch, a thread that sees to it that a stop request ends the capture
// within 3 s whatever ffmpeg does, and at once on a second request; see output.cpp.
void output_watch_stops();
// True for the first caller only, who tells the user of the stop in one line.
bool output_claim_stop_line();

// Asks the capture to stop; safe in a signal handler. signal_number is kept for the exit code.
void output_request_stop(int signal_number);
// The signal that asked for a stop, 0 while none did.
int output_stop_signal();
