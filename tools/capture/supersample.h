// Supersampling for the capture: a picture drawn n times larger in each direction,
// averaged back down to the frame's size.
#pragma once

#include <cstddef>
#include <cstdint>

// Averages each n x n block of an RGB picture of src_w x src_h pixels (rows src_row_bytes
// apart) into one pixel of dst (rows dst_row_bytes apart): (src_w / n) x (src_h / n)
// pixels, each channel the block's sum divided by n * n, rounded to nearest (halves up).
void box_filter_rgb(const uint8_t* src, int src_w, int src_h, size_t src_row_bytes, int n, uint8_t* dst,
                    size_t dst_row_bytes);

// Reads the frame target, drawn at n times the picture each way, and averages it with
// box_filter_rgb into picture (rows picture_row_bytes apart, top row first). Needs the GL
// context current.
void read_target_supersampled(int n, uint8_t* picture, size_t picture_row_bytes);
