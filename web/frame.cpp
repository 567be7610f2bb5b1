// The frame target in the browser is the canvas itself: sized to the picture's 4:3 box and
// placed in the middle of the page's stage (black around it), its drawing buffer kept from
// one pass to the next (the context's preserveDrawingBuffer), since most scenes draw over
// the picture the last pass left. The scenes draw straight into it; nothing is copied to
// present a pass, and the browser composites the canvas as it is.
#include "web/web.h"

#include "host/frame_target.h"

#include <GLES3/gl3.h>
#include <emscripten.h>

static int target_w;  // pixels; 0 before the first pass
static int target_h;

// (Re)makes the frame target for an output of output_w x output_h; see web.h.
bool web_frame_make_for_output(int output_w, int output_h)
{
    FrameBox box = frame_box_for_output(output_w, output_h);
    if (box.w < 1 || box.h < 1)
        return false;
    // The page places the canvas in the stage whenever the output changes, even where the
    // box keeps its size.
    EM_ASM({ Module.qbPlaceCanvas($0, $1, $2, $3, $4, $5); }, box.x, box.y, box.w, box.h, output_w, output_h);
    if (box.w == target_w && box.h == target_h)
        return true;
    gl_layer_flush();
    GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    // A remade target starts with the old picture scaled into it, black outside the
    // letterbox as the first clear left it; the old picture is taken before the canvas's
    // new size clears it.
    GLuint old_picture = 0;
    if (target_w > 0)
        old_picture = gl_layer_copy_framebuffer(target_w, target_h);
    EM_ASM({ Module.qbSizeCanvas($0, $1); }, box.w, box.h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (old_picture) {
        gl_layer_present_texture(old_picture, 0, 0, box.w, box.h, true);
        gl_layer_delete_texture(old_picture);
    }
    const bool remade = target_w > 0;
    target_w = box.w;
    target_h = box.h;
    if (scissor_on)
        glEnable(GL_SCISSOR_TEST);
    set_pixel_scale(box.w, box.h, box.scale);
    if (remade)
        clear_outside_letterbox(box.w, box.h);
    return true;
}

// Ends a pass's drawing; see web.h.
void web_frame_present()
{
    gl_layer_flush();
}
