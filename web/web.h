// The browser host: the page's entry points, the frame target on WebGL 2 and the
// fixed-function layer the scenes draw through.
#pragma once

#include "support/support.h"

// Prepares the layer's program and state; the WebGL 2 context must be current.
void gl_layer_open();
// Draws what has been collected so far.
void gl_layer_flush();
// A w x h RGBA8 texture to draw into, clamped to its edge; 0 when WebGL refuses it.
unsigned gl_layer_make_texture(int w, int h);
// Draws texture (texels as they are, opaque) over the box at (x, y) of size w x h in the
// framebuffer bound for drawing, with no scissor, filtered linearly when linear is set;
// the layer's drawing state is restored.
void gl_layer_present_texture(unsigned texture, int x, int y, int w, int h, bool linear);
// Draw calls sent since the layer was opened.
int gl_layer_draw_count();

// The frame target: a persistent RGBA8 + 16-bit depth framebuffer. (Re)made and bound for
// a canvas of output_w x output_h pixels at the size and scale of frame_box_for_output,
// with the old picture scaled in and the pixel scale set. False when WebGL refuses it.
bool web_frame_make_for_output(int output_w, int output_h);
// Copies the frame target to the canvas (canvas_w x canvas_h device pixels) into the box of
// frame_box_for_output, the rest black; the frame target stays bound and the scissor as
// the scenes left it.
void web_frame_present(int canvas_w, int canvas_h);
// Binds the frame target for drawing and reading.
void web_frame_bind();
