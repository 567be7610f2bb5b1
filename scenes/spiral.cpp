// The triangle spirals: 2,880 textured triangles whose transforms pile up over 720
// iterations, seen by a camera that flies along eased key tracks. The fog spiral also
// publishes the spectrum and tints itself orange on a loud band.
#include "scenes/scenes.h"

#include "sound/sound.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>

float* current_spectrum;

// Six key tracks of 30 keys each; track k starts at element 30 k. A key position past 29
// reads on into the next track. The star camera's eye y track reads past the six tracks
// (element 180 late in the 65-71 s cue, 200 to 205 in the closing cue), so zero keys
// follow them: the eye then eases towards and sits at y = 0.
const float camera_keys[206] = {
    // 0: fog eye z
    -150, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5,
    // 30: fog eye x
    0, 5, 4, 2, 2, 2, 0, 5, 4, 2, 2, 2, 0, 5, 4, 2, 2, 2, 0, 5, 4, 2, 2, 2, 0, 5, 4, 2, 2, 2,
    // 60: fog eye y
    2, 1, 5, -7, 0, 0, 2, 1, 5, -7, 5, 5, 2, 1, 5, -7, 5, 5, 2, 1, 5, -7, 5, 5, 2, 1, 5, -7, 5, 5,
    // 90: star eye z
    -2, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5, -10, -5, 0, 3, 2, 2.5,
    // 120: star eye x
    4, 2, 2, 2, 0, 5, 0, 5, 4, 2, 0, 5, 4, 2, 3, 2, 7, 9, 2, 0, 5, 4, 2, 2, 0, 5, 4, 2, 2, 2,
    // 150: star eye y
    2, 1, 5, -7, 0, 0, 2, 1, 5, -7, 5, 5, 2, 1, 5, -7, 5, 5, 2, 1, 5, -7, 5, 5, 2, 1, 5, -7, 5, 5,
    // 180 to 205: zero keys
};

static const int fog_eye_z_track = 0;
static const int fog_eye_x_track = 30;
static const int fog_eye_y_track = 60;
static const int star_eye_z_track = 90;
static const int star_eye_x_track = 120;
static const int star_eye_y_track = 150;

// The farthest read the schedule can cause: the star spiral's eye y track in the closing
// cue, whose last frame is at 130499 ms with local time (clock_s - 129.5) + 10, every step
// single precision as the schedule computes it. cosine_key reads keys i and i + 1.
static constexpr float star_last_clock_s = static_cast<float>(130499u) * 0.001f;
static constexpr float star_last_key_position = 5.0f * ((star_last_clock_s - 129.5f) + 10.0f);
static constexpr int camera_keys_reach = star_eye_y_track + static_cast<int>(star_last_key_position) + 1;
static_assert(sizeof(camera_keys) / sizeof(camera_keys[0]) > camera_keys_reach,
              "camera_keys must hold every key the star camera reads");

// Shape and projection constants are the single-precision values of their decimals,
// widened where the GLU calls take doubles.
static const double spiral_aspect = static_cast<double>(1.333f);  // not 4/3
static const double spiral_near = static_cast<double>(0.001f);
static const double spiral_far = 100.0;
// 1/360 and 1/180 as single-precision values; the products with d are double.
static const double spiral_lift_step = static_cast<double>(0.0027777778f);
static const double spiral_side_step = static_cast<double>(0.0055555557f);

static void draw_triangle()
{
    // The apex sits at x = 0.05, not at the centre.
    glBegin(GL_TRIANGLES);
    glVertex3f(-0.1f, -0.1f, -1.0f);
    glVertex3f(0.1f, -0.1f, -1.0f);
    glVertex3f(0.05f, 0.1f, -1.0f);
    glEnd();
}

// The spiral itself: no push or pop, every iteration goes on from the matrix the previous
// one left, and the model-view ends up holding the product of all 720.
static void draw_spiral(float t)
{
    for (int d = 0; d < 720; d++) {
        const double e = static_cast<double>(d) * static_cast<double>(t);  // degrees
        const double h = static_cast<double>(d) * spiral_lift_step * 0.5;
        const double w = static_cast<double>(d) * spiral_side_step;
        const float ef = static_cast<float>(e);
        const float hf = static_cast<float>(h);
        const float wf = static_cast<float>(w);

        glRotatef(ef, 0, 1, 0);
        glTranslatef(0, hf, 0);
        glTranslatef(wf, 0, 0);
        glRotatef(ef, 1, 1, 1);
        draw_triangle();
        glRotatef(100, 0, 1, 0);
        glRotatef(ef, 0, 1, 0);
        glTranslatef(0, hf, 0);
        draw_triangle();
        glRotatef(ef, 0, 1, 0);
        glTranslatef(0, -hf, 0);
        glTranslatef(-wf, 0, 0);
        glRotatef(ef, 1, 1, 1);
        draw_triangle();
        glRotatef(100, 0, 1, 0);
        glRotatef(-ef, 0, 1, 0);
        glTranslatef(0, -hf, 0);
        draw_triangle();
    }
}

// The camera goes into the projection matrix, on the right of the perspective, so the
// model-view holds only the spiral's own transforms (and the eye-linear texture follows
// the spiral, not the camera).
static void look_from(double eye_x, double eye_y, double eye_z)
{
    glMatrixMode(GL_PROJECTION);
    gluLookAt(eye_x, eye_y, eye_z, 0, 0, 0, 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
}

static void texture_spiral(GLuint texture)
{
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    // The eye planes keep their initial values: S and T are the vertex's eye x and y.
    glTexGenf(GL_S, GL_TEXTURE_GEN_MODE, static_cast<float>(GL_EYE_LINEAR));
    glTexGenf(GL_T, GL_TEXTURE_GEN_MODE, static_cast<float>(GL_EYE_LINEAR));
}

// The fog spiral at local time t (s): publishes the spectrum, swings its field of view,
// flies one camera key per second and tints orange while band 10 is loud.
void scene_spiral_fog(float t)
{
    current_spectrum = sound_spectrum();
    // Band 10 widened and compared with the double 0.2: a single-precision 0.2 (slightly
    // above) tints, a NaN does not. The restore follows this one reading.
    const bool tinted = static_cast<double>(current_spectrum[10]) > 0.2;
    if (tinted) {
        glPushAttrib(GL_CURRENT_BIT);
        glColor3f(0.8f, 0.4f, 0.0f);
    }

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Double precision and unclamped: negative where sin t < -0.2.
    const double fov_deg = std::sin(static_cast<double>(t)) * 100.0 + 20.0;
    gluPerspective(fov_deg, spiral_aspect, spiral_near, spiral_far);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    const double eye_x = cosine_key(camera_keys + fog_eye_x_track, t);
    const double eye_y = cosine_key(camera_keys + fog_eye_y_track, t);
    const double eye_z = cosine_key(camera_keys + fog_eye_z_track, t);
    look_from(eye_x, eye_y, eye_z);

    texture_spiral(tex_fog);
    draw_spiral(t);

    if (tinted)
        glPopAttrib();
}

// The star spiral at local time t (s): fixed 60-degree view, a camera five keys per
// second; the spin still uses t itself.
void scene_spiral_star(float t)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, spiral_aspect, spiral_near, spiral_far);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    const float p = 5.0f * t;  // key position, single precision
    const double eye_x = cosine_key(camera_keys + star_eye_x_track, p);
    const double eye_y = cosine_key(camera_keys + star_eye_y_track, p);
    const double eye_z = cosine_key(camera_keys + star_eye_z_track, p);
    look_from(eye_x, eye_y, eye_z);

    texture_spiral(tex_star);
    draw_spiral(t);
}
