// The video's frames made where the pixels are: a GL pass turns the frame target into the
// Y, U and V planes of a YUV 4:2:0 frame (BT.709, limited range, chroma sited as H.264
// expects by default), which are read back asynchronously, a few frames behind the drawing.
#pragma once

#include "host/host.h"

#include <cstddef>
#include <cstdint>

// Frames converted but not yet collected, at most: the one just drawn and the one before,
// whose read-back has had a whole pass of drawing to finish.
constexpr int yuv_frames_in_flight = 2;

// Sets up the conversion for frames of frame_w x frame_h pixels (both even) with the
// picture in box, the frame target being drawn at supersample times the box each way.
// Needs the frame target and the GL context current. False, with the reason in
// failure_reason(), when the context cannot do it.
bool yuv_frames_open(int frame_w, int frame_h, FrameBox box, int supersample);

// Whether the current GL context can draw the planes of frames of frame_w x frame_h; if
// not, failure_reason() names the limit they pass.
bool yuv_frames_fit(int frame_w, int frame_h);

// Bytes of one frame: the Y plane of frame_w x frame_h, then U, then V of half the
// width and height each (ffmpeg's yuv420p), top rows first.
size_t yuv_frame_bytes();

// Converts the frame target as it now stands and starts reading the frame back. The
// caller collects before starting more than yuv_frames_in_flight frames. GL state that
// the show draws with is left as it was found.
void yuv_frames_start();

// Frames started and not collected.
int yuv_frames_pending();

// Waits for the oldest frame started and copies its yuv_frame_bytes() into yuv. False,
// with the reason in failure_reason(), when GL cannot hand the bytes over.
bool yuv_frames_collect(uint8_t* yuv);
