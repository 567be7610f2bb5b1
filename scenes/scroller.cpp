// The text scroller: the text picture, untinted, rising from below the screen to its
// centre with a fine tilt.
#include "scenes/scenes.h"

#include <GL/gl.h>

// The text picture rising from below the screen to its centre, with a fine tilt.
void scene_scroller(float t)
{
    // Leaves texturing and texture-coordinate generation off, tex_text bound, the colour
    // white and the rising translation in the model-view.
    glClear(GL_COLOR_BUFFER_BIT);  // the depth buffer is left alone

    load_flat_projection();

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Centre height: 0.08 and 2 are single-precision constants, the expression is double,
    // rounded to float once. The centre starts at y = -2 and reaches 0 at t = 25.
    double centre_y = static_cast<double>(t) * static_cast<double>(0.08f) - static_cast<double>(2.0f);
    glTranslatef(0, static_cast<float>(centre_y), -1);
    glColor3f(1, 1, 1);  // untinted text, whatever colour the earlier scenes left

    glPushMatrix();
    // The spirals leave eye-linear generation on; the quad's own coordinates must apply.
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glBindTexture(GL_TEXTURE_2D, tex_text);  // name 0 (no picture): plain white
    // Tilt: remainder of t by the single-precision 0.05 s, times 20, so 0 to 1 degree.
    double tilt_deg = static_cast<double>(float_remainder(t, 0.05f)) * static_cast<double>(20.0f);
    glRotatef(static_cast<float>(tilt_deg), 0, 0, 1);

    // Full width and 1.6 units (480 rows) high.
    draw_textured_quad(-1, -0.8f, 1, 0.8f);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();  // the tilt goes, the rise stays in the model-view
}
