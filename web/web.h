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
// A w x h texture holding the lower left w x h pixels of the framebuffer bound for reading.
unsigned gl_layer_copy_framebuffer(int w, int h);
// Deletes a texture gl_layer_make_texture made.
void gl_layer_delete_texture(unsigned texture);
// Draws texture (texels as they are, opaque) over the box at (x, y) of size w x h in the
// framebuffer bound for drawing, with no scissor, filtered linearly when linear is set;
// the layer's drawing state is restored.
void gl_layer_present_texture(unsigned texture, int x, int y, int w, int h, bool linear);
// Draw calls sent since the layer was opened.
int gl_layer_draw_count();

// The frame target: the canvas, its drawing buffer kept between passes. Sized for an output
// (the page's stage) of output_w x output_h device pixels to the box of
// frame_box_for_output and placed there by the page (Module.qbSizeCanvas and
// qbPlaceCanvas), with the old picture scaled in and the pixel scale set. False for an
// output too small for a picture.
bool web_frame_make_for_output(int output_w, int output_h);
// Sends what the pass has drawn; the browser shows the canvas as it is.
void web_frame_present();
