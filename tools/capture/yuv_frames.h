// The video's frames: the picture read back from the frame target on the thread that owns
// the GL context, then turned into the Y, U and V planes of a YUV 4:2:0 frame (BT.709,
// limited range, chroma sited as H.264 expects by default) on any other thread, so that
// the conversion runs beside the next pass's drawing.
#pragma once

#include "host/frame_target.h"

#include <cstddef>
#include <cstdint>

// Sets up frames of frame_w x frame_h pixels (both even) with the picture in box, the
// frame target being drawn at supersample times the box each way.
void yuv_frames_open(int frame_w, int frame_h, FrameBox box, int supersample);

// Bytes of a picture as read back: the box's pixels, RGBA as GL holds them, or RGB once a
// supersampled target is averaged down.
size_t yuv_picture_bytes();

// Reads the frame target as it now stands into picture (yuv_picture_bytes()). Needs the
// GL context current; the pixel store state is left as it was found.
void yuv_picture_read(uint8_t* picture);

// Bytes of one frame: the Y plane of frame_w x frame_h, then U, then V of half the
// width and height each (ffmpeg's yuv420p), top rows first.
size_t yuv_frame_bytes();

// Turns a picture read by yuv_picture_read into a frame of yuv_frame_bytes(). Touches no
// GL and no shared state: safe on any thread, several at once.
void yuv_frame_from_picture(const uint8_t* picture, uint8_t* yuv);
