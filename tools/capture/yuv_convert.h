// RGB pictures turned into the planes of YUV 4:2:0 frames, the way H.264 players expect
// them by default: BT.709 coefficients at limited range, chroma sited on the left column
// of each pair of columns, between the pair's two rows.
#pragma once

#include "host/frame_target.h"

#include <cstddef>
#include <cstdint>

// Where a picture's pixels lie: its top row, the step in bytes from one row to the one
// below it (negative for GL's rows, which come bottom first), and the bytes of a pixel,
// 3 (RGB) or 4 (RGBA, alpha ignored).
struct PictureRows {
    const uint8_t* top;
    ptrdiff_t step;
    int pixel_bytes;
};

// Bytes of a yuv420p frame of frame_w x frame_h (both even): the Y plane, then U, then V
// of half the width and height each, top rows first.
size_t yuv420_frame_bytes(int frame_w, int frame_h);

// Writes the frame_w x frame_h yuv420p frame that holds the picture (box.w x box.h
// pixels) at box, x from the left and y from the bottom, black around it. Each chroma
// sample weighs the columns left of, at and right of its own 1:2:1 (the first column
// standing in for the one left of the frame) and its two rows alike.
void yuv_from_picture(const PictureRows& picture, int frame_w, int frame_h, FrameBox box, uint8_t* yuv);
