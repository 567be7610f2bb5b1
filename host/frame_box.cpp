// Where the show's 4:3 picture goes in an output of any size, and at what scale. One rule
// for the window, the capture tool's frames and videos, and any other host; and the black
// a remade frame target keeps outside the letterbox.
#include "host/frame_target.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>

// The largest 4:3 box of an output of output_w x output_h pixels, centred, and its scale.
FrameBox frame_box_for_output(int output_w, int output_h)
{
    FrameBox box{0, 0, 0, 0, 0};
    if (output_w <= 0 || output_h <= 0)
        return box;
    box.scale = std::min(double(output_w) / design_width, double(output_h) / design_height);
    box.w = int(std::lround(design_width * box.scale));
    box.h = int(std::lround(design_height * box.scale));
    box.x = (output_w - box.w) / 2;
    box.y = (output_h - box.h) / 2;
    return box;
}

// Clears each of count rectangles (x, y, w, h from the bottom left; empty ones left out) to
// black, leaving the scissor box, the scissor test and the clear colour as they were.
void clear_to_black_keeping_state(const int (*rects)[4], int count)
{
    GLint scissor_box[4];
    GLfloat clear_colour[4];
    glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    for (int i = 0; i < count; i++) {
        const int* r = rects[i];
        if (r[2] > 0 && r[3] > 0) {
            glScissor(r[0], r[1], r[2], r[3]);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    if (!scissor_on)
        glDisable(GL_SCISSOR_TEST);
}

// Clears the bound target_w x target_h frame target above and below the letterbox (the
// scissor box) to the black of the first clear. The old picture scaled into a remade
// target bleeds soft edges there, where no scene draws again.
void clear_outside_letterbox(int target_w, int target_h)
{
    GLint letterbox[4];
    glGetIntegerv(GL_SCISSOR_BOX, letterbox);
    int top = letterbox[1] + letterbox[3];
    const int outside[2][4] = {{0, 0, target_w, letterbox[1]}, {0, top, target_w, target_h - top}};
    clear_to_black_keeping_state(outside, 2);
}
