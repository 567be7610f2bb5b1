// The frame target in the browser: the scenes draw into a framebuffer object, which keeps
// what was drawn, while the canvas's own buffer is cleared after every composite.
#include "web/web.h"

#include "host/host.h"

#include <GLES3/gl3.h>

static GLuint target_framebuffer;
static GLuint target_colour;
static GLuint target_depth;
static int target_w;  // pixels
static int target_h;

// (Re)makes the frame target for a canvas of output_w x output_h; see web.h.
bool web_frame_make_for_output(int output_w, int output_h)
{
    FrameBox box = frame_box_for_output(output_w, output_h);
    if (box.w < 1 || box.h < 1)
        return false;
    if (box.w == target_w && box.h == target_h)
        return true;
    gl_layer_flush();
    GLuint framebuffer = 0, depth = 0;
    // The colour is a texture: presenting draws it, which costs a software renderer far
    // less than a blit into the canvas.
    GLuint colour = gl_layer_make_texture(box.w, box.h);
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, box.w, box.h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &colour);
        glDeleteRenderbuffers(1, &depth);
        web_frame_bind();
        return false;
    }
    // A remade target starts with the old picture scaled into it, black outside the
    // letterbox as the first clear left it.
    const bool remade = target_framebuffer != 0;
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (target_framebuffer) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target_framebuffer);
        glBlitFramebuffer(0, 0, target_w, target_h, 0, 0, box.w, box.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glDeleteFramebuffers(1, &target_framebuffer);
        glDeleteTextures(1, &target_colour);
        glDeleteRenderbuffers(1, &target_depth);
    }
    target_framebuffer = framebuffer;
    target_colour = colour;
    target_depth = depth;
    target_w = box.w;
    target_h = box.h;
    web_frame_bind();
    if (scissor_on)
        glEnable(GL_SCISSOR_TEST);
    set_pixel_scale(box.w, box.h, box.scale);
    if (remade)
        clear_outside_letterbox(box.w, box.h);
    return true;
}

// Binds the frame target for drawing and reading.
void web_frame_bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
}

// Copies the frame target into its box on the canvas; see web.h.
void web_frame_present(int canvas_w, int canvas_h)
{
    gl_layer_flush();
    // The blit and the clear obey the scissor test, which the scenes keep on.
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    FrameBox box = frame_box_for_output(canvas_w, canvas_h);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (box.w != canvas_w || box.h != canvas_h) {
        GLfloat clear_colour[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    bool one_to_one = box.w == target_w && box.h == target_h;
    gl_layer_present_texture(target_colour, box.x, box.y, box.w, box.h, !one_to_one);
    web_frame_bind();
    if (scissor_on)
        glEnable(GL_SCISSOR_TEST);
}
