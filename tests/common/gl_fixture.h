// Headless GL for tests: one EGL context per test program with the frame target bound and
// an 800x600 viewport, as the show's window would have.
#pragma once

#include <cstdint>
#include <vector>

// Opens the context once (later calls do nothing) and fails the test if it cannot.
void ensure_headless_gl();

// The frame target as RGB rows, top row first.
std::vector<uint8_t> read_frame();

// Pixel (x, y) of a read frame, with y counted from the bottom as GL does.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const
    {
        return r == o.r && g == o.g && b == o.b;
    }
};
Rgb pixel_at(const std::vector<uint8_t>& frame, int x, int y_from_bottom);

// Checks the rows on both sides of the letterbox edges (rows 73 to 566 from the bottom)
// across the width: inside holds `inside`, the 73 rows below and 33 above `outside`.
void expect_letterbox(const std::vector<uint8_t>& frame, Rgb outside, Rgb inside);

// Thrown by the tests' restore_and_exit, so a test can see that the show would end.
struct ShowExit {};

// How many times restore_and_exit was called in this program.
extern int show_exit_count;
