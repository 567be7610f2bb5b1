// The opening bar: the first second's magenta-to-white bar, growing from the left in a
// saw-tooth over the bars the earlier frames left.
#include "scenes/scenes.h"

#include <GL/gl.h>

// The first second: a magenta-to-white bar growing from the left in a saw-tooth.
void scene_opening_bar(float t)
{
    // Nothing clears: the bars of earlier frames stay visible. Leaves the orthographic
    // projection loaded and the model-view selected; the colour, the model-view and the
    // stacks end as they were found.
    glPushAttrib(GL_CURRENT_BIT);  // the bar's colour ends with the call

    load_flat_projection();

    // Saved and restored around the bar, so every frame draws it at eye depth -1 rather
    // than letting the translation pile up from frame to frame.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0, 0, -1);
    glColor3f(1, t, 1);

    // Right edge: the remainder by the single-precision 0.333 falls back to 0 three times a
    // second; the sum and the subtraction of the double 0.8 (not the float -0.8 of the left
    // edge) are done in double, then rounded once to float.
    double right_edge = static_cast<double>(float_remainder(t, 0.333f)) + 2.0 * static_cast<double>(t) - 0.8;
    glRectf(-0.8f, -0.2f, static_cast<float>(right_edge), 0.2f);

    glPopMatrix();
    glPopAttrib();
}
