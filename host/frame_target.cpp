// The frame target: scenes draw into a persistent offscreen framebuffer that only the
// show's own clears touch, so what was drawn stays from frame to frame on every driver.
#include "host/frame_target.h"
#include "host/gl_functions.h"
#include "support/support.h"

#include <cmath>
#include <cstring>
#include <vector>

struct TargetObjects {
    GLuint framebuffer;
    GLuint colour;      // RGBA8 texture, so that the capture can read it in a shader
    GLuint depth;       // 16-bit depth renderbuffer
    int width, height;  // pixels
};

static TargetObjects target;
// Without framebuffer objects the scenes draw straight into the window's back buffer, in
// the box of the drawable; nothing is kept from one frame to the next there.
static bool drawing_direct;
static FrameBox direct_box;

static void delete_objects(TargetObjects* objects)
{
    glDeleteFramebuffers(1, &objects->framebuffer);
    glDeleteTextures(1, &objects->colour);
    glDeleteRenderbuffers(1, &objects->depth);
    *objects = TargetObjects{};
}

// Makes a complete framebuffer of w x h, left bound for drawing and reading. False (and
// nothing left made) when the context cannot.
static bool make_objects(int w, int h, TargetObjects* made)
{
    GLint old_renderbuffer = 0, old_texture = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &old_renderbuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    TargetObjects objects{0, 0, 0, w, h};
    glGenFramebuffers(1, &objects.framebuffer);
    glGenTextures(1, &objects.colour);
    glGenRenderbuffers(1, &objects.depth);
    glBindTexture(GL_TEXTURE_2D, objects.colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // One level, read texel by texel: complete without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, GLuint(old_texture));
    glBindRenderbuffer(GL_RENDERBUFFER, objects.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, old_renderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, objects.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, objects.colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, objects.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        delete_objects(&objects);
        return false;
    }
    *made = objects;
    return true;
}

// Copies from one framebuffer into a box of another; the scissor test, which the blit
// obeys and the scenes keep on, is off for the copy.
static void copy_framebuffer(GLuint from, int from_w, int from_h, GLuint to, int x, int y, int w, int h,
                             GLbitfield buffers)
{
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    bool one_to_one = w == from_w && h == from_h;
    glBlitFramebuffer(0, 0, from_w, from_h, x, y, x + w, y + h, buffers & GL_COLOR_BUFFER_BIT,
                      one_to_one ? GL_NEAREST : GL_LINEAR);
    // Depth cannot be filtered; the nearest sample keeps the old depths in place.
    if (buffers & GL_DEPTH_BUFFER_BIT)
        glBlitFramebuffer(0, 0, from_w, from_h, x, y, x + w, y + h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    if (scissor_on)
        glEnable(GL_SCISSOR_TEST);
}

// Makes or remakes the target at w x h for drawing at scale, the old picture scaled in.
bool frame_target_make(int w, int h, double scale)
{
    if (!gl_framebuffer_functions_loaded())
        return false;
    if (target.framebuffer == 0 || target.width != w || target.height != h) {
        TargetObjects made;
        if (!make_objects(w, h, &made)) {
            frame_target_bind();
            return false;
        }
        if (target.framebuffer != 0) {
            copy_framebuffer(target.framebuffer, target.width, target.height, made.framebuffer, 0, 0, w, h,
                             GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            delete_objects(&target);
        }
        target = made;
    }
    // A target made takes the scenes' drawing back from a window drawn into directly.
    drawing_direct = false;
    set_pixel_origin(0, 0);
    frame_target_bind();
    set_pixel_scale(w, h, scale);
    return true;
}

// Makes or remakes the target at the box and scale the output calls for.
bool frame_target_make_for_output(int output_w, int output_h)
{
    FrameBox box = frame_box_for_output(output_w, output_h);
    return box.w > 0 && box.h > 0 && frame_target_make(box.w, box.h, box.scale);
}

// Whether w x h is within the context's renderbuffer and viewport limits.
bool frame_target_fits(int w, int h)
{
    if (!gl_framebuffer_functions_loaded())
        return set_failure_reason("no framebuffer objects in this GL driver");
    GLint renderbuffer_max = 0;
    GLint viewport_max[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer_max);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport_max);
    if (w > renderbuffer_max || h > renderbuffer_max)
        return set_failure_reason("GL_MAX_RENDERBUFFER_SIZE %d", renderbuffer_max);
    if (w > viewport_max[0] || h > viewport_max[1])
        return set_failure_reason("GL_MAX_VIEWPORT_DIMS %dx%d", viewport_max[0], viewport_max[1]);
    return true;
}

// Draws into the default framebuffer's box from now on; see frame_target.h.
bool frame_target_draw_direct(int drawable_w, int drawable_h)
{
    FrameBox box = frame_box_for_output(drawable_w, drawable_h);
    if (box.w <= 0 || box.h <= 0)
        return false;
    drawing_direct = true;
    direct_box = box;
    set_pixel_origin(box.x, box.y);
    set_pixel_scale(box.w, box.h, box.scale);
    return true;
}

// Whether the scenes draw straight into the window.
bool frame_target_is_direct()
{
    return drawing_direct;
}

// Width of the frame target in pixels.
int frame_target_width()
{
    return drawing_direct ? direct_box.w : target.width;
}

// Height of the frame target in pixels.
int frame_target_height()
{
    return drawing_direct ? direct_box.h : target.height;
}

void frame_target_bind()
{
    if (!drawing_direct)
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
}

void frame_target_read_rgb(uint8_t* rgb, size_t row_bytes)
{
    const int width = frame_target_width(), height = frame_target_height();
    const size_t row = size_t(width) * 3;
    if (row_bytes == 0)
        row_bytes = row;
    GLint old_alignment = 4, old_row_length = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &old_alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &old_row_length);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(row_bytes / 3));
    if (drawing_direct) {
        glReadPixels(direct_box.x, direct_box.y, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, old_alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, old_row_length);
    // GL hands rows bottom first; pictures want the top row first.
    std::vector<uint8_t> swap(row);
    for (int y = 0; y < height / 2; y++) {
        uint8_t* a = rgb + y * row_bytes;
        uint8_t* b = rgb + (height - 1 - y) * row_bytes;
        memcpy(swap.data(), a, row);
        memcpy(a, b, row);
        memcpy(b, swap.data(), row);
    }
}

// Clears the drawable_w x drawable_h default framebuffer around the letterbox of the box,
// where the scenes drawn straight into it leave whatever the last swap left; drawing state
// is kept.
static void clear_around_letterbox(int drawable_w, int drawable_h, const FrameBox& box)
{
    // The letterbox as set_letterbox_scissor places it in the box.
    int bottom = box.y + int(std::lround(73 * box.scale)), top = bottom + int(std::lround(494 * box.scale));
    const int around[4][4] = {
        {0, 0, drawable_w, bottom},
        {0, top, drawable_w, drawable_h - top},
        {0, bottom, box.x, top - bottom},
        {box.x + box.w, bottom, drawable_w - box.x - box.w, top - bottom},
    };
    clear_to_black_keeping_state(around, 4);
}

void frame_target_present(int drawable_w, int drawable_h)
{
    FrameBox box = frame_box_for_output(drawable_w, drawable_h);
    if (drawing_direct) {
        clear_around_letterbox(drawable_w, drawable_h, direct_box);
        return;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (box.w != drawable_w || box.h != drawable_h) {
        // The bars: the clear obeys the scissor test too, and leaves the clear colour set.
        GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
        GLfloat clear_colour[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
        if (scissor_on)
            glEnable(GL_SCISSOR_TEST);
    }
    copy_framebuffer(target.framebuffer, target.width, target.height, 0, box.x, box.y, box.w, box.h,
                     GL_COLOR_BUFFER_BIT);
    frame_target_bind();
}
