// The frame target: scenes draw into a persistent offscreen framebuffer that only the
// show's own clears touch, so what was drawn stays from frame to frame on every driver.
#define GL_GLEXT_PROTOTYPES
#include "host/host.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <cstring>

static GLuint target_framebuffer;
static GLuint target_colour;  // RGBA8 renderbuffer
static GLuint target_depth;   // 16-bit depth renderbuffer

bool frame_target_create()
{
    if (target_framebuffer == 0) {
        GLint old_renderbuffer = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &old_renderbuffer);
        glGenFramebuffers(1, &target_framebuffer);
        glGenRenderbuffers(1, &target_colour);
        glGenRenderbuffers(1, &target_depth);
        glBindRenderbuffer(GL_RENDERBUFFER, target_colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, frame_width, frame_height);
        glBindRenderbuffer(GL_RENDERBUFFER, target_depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, frame_width, frame_height);
        glBindRenderbuffer(GL_RENDERBUFFER, old_renderbuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target_colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target_depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
    }
    frame_target_bind();
    return true;
}

void frame_target_bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
}

void frame_target_read_rgb(uint8_t* rgb)
{
    GLint old_alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &old_alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_framebuffer);
    glReadPixels(0, 0, frame_width, frame_height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_PACK_ALIGNMENT, old_alignment);
    // GL hands rows bottom first; pictures want the top row first.
    const int row = frame_width * 3;
    uint8_t swap[frame_width * 3];
    for (int y = 0; y < frame_height / 2; y++) {
        uint8_t* a = rgb + y * row;
        uint8_t* b = rgb + (frame_height - 1 - y) * row;
        memcpy(swap, a, row);
        memcpy(a, b, row);
        memcpy(b, swap, row);
    }
}

void frame_target_present(int drawable_w, int drawable_h)
{
    // The blit and the clear obey the scissor test, which the scenes keep on with the
    // letterbox box; switch it off for the copy and restore it, and the clear colour.
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    GLfloat clear_colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    glDisable(GL_SCISSOR_TEST);

    // Largest 4:3 box that fits the drawable, centred.
    int w = drawable_w;
    int h = drawable_w * frame_height / frame_width;
    if (h > drawable_h) {
        h = drawable_h;
        w = drawable_h * frame_width / frame_height;
    }
    int x = (drawable_w - w) / 2;
    int y = (drawable_h - h) / 2;

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (w != drawable_w || h != drawable_h) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_framebuffer);
    bool one_to_one = w == frame_width && h == frame_height;
    glBlitFramebuffer(0, 0, frame_width, frame_height, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT,
                      one_to_one ? GL_NEAREST : GL_LINEAR);
    frame_target_bind();
    if (scissor_on)
        glEnable(GL_SCISSOR_TEST);
}
