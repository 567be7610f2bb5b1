// The drawing state that follows the frame target's size. The scenes state their pixel
// quantities for an 800x600 picture; a larger target scales those, and only those, by s.
#include "support/support.h"

#include <cmath>

double pixel_scale = 1;
static int target_width = 800;  // pixels
static bool line_width_set;     // glLineWidth was called with a scale other than 1
// Where the picture's lower-left corner lies in what is drawn into, pixels: (0, 0) in a
// frame target, the box's corner in a window drawn into directly.
static int origin_x, origin_y;

// Sets the letterbox scissor box (0, 73, 800, 494) scaled to the frame target.
void set_letterbox_scissor()
{
    // Rows 73..566 from the bottom at 800x600: 73 rows below the picture, 33 above; not
    // centred. Rounded to whole pixels at other scales.
    glScissor(origin_x, origin_y + GLint(std::lround(73 * pixel_scale)), target_width,
              GLsizei(std::lround(494 * pixel_scale)));
}

// Viewport, letterbox scissor box and line width for a target of target_w x target_h at scale.
void set_pixel_scale(int target_w, int target_h, double scale)
{
    pixel_scale = scale;
    target_width = target_w;
    glViewport(origin_x, origin_y, target_w, target_h);
    set_letterbox_scissor();
    // The show never sets the line width: left at GL's 1 at scale 1, so that frames at
    // 800x600 come out as they always have.
    if (scale != 1 || line_width_set) {
        glLineWidth(float(scale));
        line_width_set = scale != 1;
    }
}

// Places the picture's lower-left corner at (x, y) of what is drawn into.
void set_pixel_origin(int x, int y)
{
    origin_x = x;
    origin_y = y;
}
