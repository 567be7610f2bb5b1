// The picture the scenes draw: its designed size, its place in an output of any size and the
// clears around it (frame_box.cpp, on every host, the browser's too), and the frame target
// it is drawn into before it is shown (frame_target.cpp, GL only: the show's window, the
// capture tool, the tests).
#pragma once

#include <cstddef>
#include <cstdint>

// The show's picture as designed: every pixel quantity of the scenes is stated for it.
constexpr int design_width = 800;
constexpr int design_height = 600;

// The picture's place in an output: a box of w x h pixels at (x, y) from the output's
// lower left corner, the rest black, drawn at scale times the designed size.
struct FrameBox {
    int x, y;      // pixels
    int w, h;      // pixels
    double scale;  // s = min(W / 800, H / 600); 0 for an empty output
};

// The largest 4:3 box of an output of output_w x output_h pixels: s = min(W/800, H/600),
// w = lround(800 s), h = lround(600 s), at ((W - w) / 2, (H - h) / 2) in integers.
FrameBox frame_box_for_output(int output_w, int output_h);
// Clears the bound frame target of target_w x target_h pixels outside the letterbox (the
// scissor box) to transparent black, as the first clear left it; for a remade target,
// whose scaled-in old picture bleeds soft rows there. Drawing state is kept.
void clear_outside_letterbox(int target_w, int target_h);
// Clears each of count rectangles (x, y, w, h from the bottom left; empty ones left out) to
// black, leaving the scissor box, the scissor test and the clear colour as they were.
void clear_to_black_keeping_state(const int (*rects)[4], int count);

// The frame target: a persistent RGBA8 + 16-bit depth framebuffer object that only the
// show's own clears touch, 800x600 at scale 1.

// (Re)makes the frame target at w x h pixels for drawing at scale and binds it: viewport,
// letterbox scissor box and line width follow (set_pixel_scale). A remade target starts
// with the old picture scaled into it. False when the GL context cannot make it; an old
// target then stays as it was.
bool frame_target_make(int w, int h, double scale);
// (Re)makes the frame target for an output of output_w x output_h pixels: the size and
// scale of frame_box_for_output.
bool frame_target_make_for_output(int output_w, int output_h);
// Whether this GL context can make a frame target of w x h; if not, failure_reason() names
// the limit it passes (e.g. "GL_MAX_RENDERBUFFER_SIZE 8192").
bool frame_target_fits(int w, int h);
// Where the context has no framebuffer objects (Windows' own OpenGL 1.1, old drivers): the
// scenes draw straight into the default framebuffer of drawable_w x drawable_h pixels from
// now on, in the box and at the scale of frame_box_for_output, as the frame target would
// hold them; the frame target's size is the box's, frame_target_bind binds nothing and
// frame_target_present only clears around the letterbox. Nothing drawn persists across a
// swap there. False for an empty drawable.
bool frame_target_draw_direct(int drawable_w, int drawable_h);
// Whether the scenes draw straight into the default framebuffer.
bool frame_target_is_direct();
// The frame target's size in pixels.
int frame_target_width();
int frame_target_height();
// Binds the frame target for drawing and reading.
void frame_target_bind();
// Reads the frame target as RGB, top row first, into rows of row_bytes (0: 3 * width),
// the first of them at rgb; bytes between rows are left alone.
void frame_target_read_rgb(uint8_t* rgb, size_t row_bytes = 0);
// Copies the frame target to the default framebuffer of drawable_w x drawable_h pixels
// into the box of frame_box_for_output, the rest black: a plain copy when the sizes match,
// linear scaling otherwise. Drawing state is left as it was found and the frame target
// stays bound. Called by demo_window_present.
void frame_target_present(int drawable_w, int drawable_h);
