// The scatter scene: a fresh cloud of 200 large random points in reds, blues and
// magentas that brighten with the local time and swing with its sine, then a red line
// strip through 100 random points seen in perspective.
#include "scenes/scenes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>

Mt19937 scatter_rng;

bool scatter_rng_seeded = false;
static const uint32_t scatter_rng_seed = 56;

static const int scatter_point_count = 200;
static const int scatter_line_vertex_count = 100;

static const double scatter_near = static_cast<double>(0.001f);
static const double scatter_aspect = static_cast<double>(1.333f);  // not 4/3
// Colour factor 0.1 * 2^-31 in single precision (bits 0x2e4ccccd): a draw times t times
// this reaches about 0.2 t.
static constexpr float scatter_colour_factor = 0.1f / 2147483648.0f;
static_assert(static_cast<double>(scatter_colour_factor) == 4.6566129424663316e-11,
              "colour factor must be the single-precision 0.1 scaled by 2^-31");
static const double colour_per_draw = static_cast<double>(scatter_colour_factor);
// A draw (as unsigned) times 2^-31 lies in [0, 2).
static const double position_per_draw = 1.0 / 2147483648.0;
static const double line_bias_y = static_cast<double>(1.7f);

static double next_draw()
{
    return static_cast<double>(mt_next(&scatter_rng));  // unsigned, never negative
}

// One frame of the scatter scene at local time t (s), over what is drawn.
void scene_scatter(float t)
{
    load_flat_projection();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -2);

    if (!scatter_rng_seeded) {
        scatter_rng_seeded = true;
        mt_seed(&scatter_rng, scatter_rng_seed);
    }

    const double td = static_cast<double>(t);
    glPushAttrib(GL_CURRENT_BIT);
    glPointSize(float(10 * pixel_scale));  // 10 pixels at 800x600, not rounded
    glBegin(GL_POINTS);
    const double swing = 1.5 * std::sin(td);
    // Draw order within a point: blue, red, z, y, x.
    for (int i = 0; i < scatter_point_count; i++) {
        const double d1 = next_draw();
        const double d2 = next_draw();
        glColor3f(static_cast<float>(d2 * td * colour_per_draw), 0, static_cast<float>(d1 * td * colour_per_draw));
        const double d3 = next_draw();
        const double d4 = next_draw();
        const double d5 = next_draw();
        glVertex3f(static_cast<float>(d5 * position_per_draw - 1.0), static_cast<float>(d4 * position_per_draw - swing),
                   static_cast<float>(d3 * position_per_draw - 1.0));
    }
    glEnd();
    glPopAttrib();

    glPushAttrib(GL_CURRENT_BIT);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(20, scatter_aspect, scatter_near, 100);
    // On top of the view translation: a line vertex (x, y, z) lands at (2x, 2y, 2z - 2).
    glMatrixMode(GL_MODELVIEW);
    glScalef(2, 2, 2);
    glBegin(GL_LINE_STRIP);
    // Draw order within a line vertex: z, y, x.
    for (int i = 0; i < scatter_line_vertex_count; i++) {
        glColor3f(1, 0, 0);
        const double e1 = next_draw();
        const double e2 = next_draw();
        const double e3 = next_draw();
        glVertex3f(static_cast<float>(e3 * position_per_draw - 1.0),
                   static_cast<float>(e2 * position_per_draw - line_bias_y),
                   static_cast<float>(e1 * position_per_draw - 1.0));
    }
    glEnd();
    glPopMatrix();
    glPopAttrib();
}
