// The frame target in the browser: the scenes draw into a framebuffer object, which keeps
// what was drawn, while the canvas's own buffer is cleared after every composite.
#include "web/web.h"

#include <GLES3/gl3.h>

static GLuint target_framebuffer;
static int target_w;  // pixels
static int target_h;

bool web_frame_create(int frame_w, int frame_h)
{
    GLuint colour = 0, depth = 0;
    glGenFramebuffers(1, &target_framebuffer);
    glGenRenderbuffers(1, &colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, frame_w, frame_h);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, frame_w, frame_h);
    glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    target_w = frame_w;
    target_h = frame_h;
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void web_frame_bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
}

void web_frame_present(int canvas_w, int canvas_h)
{
    gl_layer_flush();
    // The blit and the clear obey the scissor test, which the scenes keep on.
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    int w = canvas_w;
    int h = canvas_w * target_h / target_w;
    if (h > canvas_h) {
        h = canvas_h;
        w = canvas_h * target_w / target_h;
    }
    int x = (canvas_w - w) / 2;
    int y = (canvas_h - h) / 2;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (w != canvas_w || h != canvas_h) {
        GLfloat clear_colour[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_framebuffer);
    bool one_to_one = w == target_w && h == target_h;
    glBlitFramebuffer(0, 0, target_w, target_h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT,
                      one_to_one ? GL_NEAREST : GL_LINEAR);
    web_frame_bind();
    if (scissor_on)
        glEnable(GL_SCISSOR_TEST);
}
