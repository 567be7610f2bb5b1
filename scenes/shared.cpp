// What the scenes share: forgetting what they carry from pass to pass, the flat scenes'
// orthographic projection and the textured quad.
#include "scenes/scenes.h"

#include <GL/gl.h>

// Nothing carried: no spectrum published yet, both generators seeded again on first use.
void reset_scenes()
{
    current_spectrum = nullptr;
    sprite_rng_seeded = false;
    scatter_rng_seeded = false;
}

void load_flat_projection()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Near plane: the single-precision 0.001 widened to double, as glOrtho takes it.
    glOrtho(-1, 1, -1, 1, static_cast<double>(0.001f), 100);
}

void draw_textured_quad(float left, float bottom, float right, float top)
{
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(left, bottom);
    glTexCoord2f(1, 0);
    glVertex2f(right, bottom);
    glTexCoord2f(1, 1);
    glVertex2f(right, top);
    glTexCoord2f(0, 1);
    glVertex2f(left, top);
    glEnd();
}
