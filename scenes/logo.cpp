// The logo scenes: the screen-filling logo square grows out of the centre, holds with its
// wobble, then spins and sinks out of the bottom of the screen.
#include "scenes/scenes.h"

#include <GL/gl.h>

// The wobble of the logo, in degrees: the remainder of t by the single-precision 0.05 s,
// times 45, so the tilt climbs from 0 to 2.25 degrees twenty times a second. Kept in double
// so the exit scene can add its turn before the one rounding to float.
static double logo_wobble_deg(float t)
{
    return static_cast<double>(float_remainder(t, 0.05f)) * static_cast<double>(45.0f);
}

// One logo frame: clear, orthographic projection, then the screen-filling logo square under
// translate(0, y, -1) x rotate(angle about z) x scale(s, s, s); the scale is issued only
// when scaled is set. The current colour is left alone: the picture is modulated by it.
static void draw_logo(float y, float angle_deg, bool scaled, float s)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    load_flat_projection();

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, y, -1);
    glRotatef(angle_deg, 0, 0, 1);
    if (scaled)
        glScalef(s, s, s);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex_logo);  // name 0 (no picture): the current colour
    draw_textured_quad(-1, -1, 1, 1);
    glDisable(GL_TEXTURE_2D);
}

// The logo grows out of the centre of the screen, from nothing at t = 0 to full size at 1.
void scene_logo_zoom(float t)
{
    draw_logo(0, static_cast<float>(logo_wobble_deg(t)), true, t);
}

// The logo at full size, only the wobble moving it.
void scene_logo_hold(float t)
{
    draw_logo(0, static_cast<float>(logo_wobble_deg(t)), false, 0);
}

// The logo spins and sinks out of the bottom of the screen (gone by t = 1.22).
void scene_logo_exit(float t)
{
    // One turn a second on top of the wobble; the centre sinks 2 units a second.
    // -2 and 360 are single-precision factors; the wobble and the turn are summed in double
    // and the angle rounded to float once.
    float y = static_cast<float>(static_cast<double>(-2.0f) * static_cast<double>(t));
    double angle_deg = logo_wobble_deg(t) + static_cast<double>(360.0f) * static_cast<double>(t);
    draw_logo(y, static_cast<float>(angle_deg), false, 0);
}
