/*
 * Brings the GL context into a known state, reads that state back, and judges both it and the
 * drawn frame for the tests of the flat scenes. start_up_state comes first, since it asks for the
 * context the other GL calls need; enter_from then disturbs the state as an earlier scene would.
 * read_state and expect_state compare the state around a scene, while expect_frame compares its
 * pixels with a look function, often built on quad_look. Texture names made here are kept in
 * static variables, so they live on from test to test.
 */
#include "tests/scenes_flat/flat_fixture.h"

#include "support/support.h"

#include <GL/gl.h>
#include <GL/glext.h>  // GL_CLAMP_TO_EDGE is GL 1.2: past what Windows' gl.h declares

#include <cmath>
#include <cstdlib>

Mat4 flat_ortho()
{
    const double n = 0.001f, f = 100;
    Mat4 r = identity();
    r[10] = -2 / (f - n);
    r[14] = -(f + n) / (f - n);
    return r;
}

GlState read_state()
{
    GlState s{};
    glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
    glGetDoublev(GL_PROJECTION_MATRIX, s.projection.data());
    glGetDoublev(GL_MODELVIEW_MATRIX, s.modelview.data());
    s.texture_2d = glIsEnabled(GL_TEXTURE_2D);
    s.texgen_s = glIsEnabled(GL_TEXTURE_GEN_S);
    s.texgen_t = glIsEnabled(GL_TEXTURE_GEN_T);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound_texture);
    glGetFloatv(GL_CURRENT_COLOR, s.colour);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelview_depth);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &s.projection_depth);
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &s.attrib_depth);
    return s;
}

static void expect_matrix(const char* name, const Mat4& got, const Mat4& want)
{
    // The tolerance is absolute up to 1 and relative above it: 2e-6 for a wanted 0.25, 2e-4 for a
    // wanted 100. Matrices are stored by columns, so element 14 is column 3, row 2.
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(got[i], want[i], 2e-6 * std::fmax(1.0, std::fabs(want[i])))
            << name << " element " << i << " (column " << i / 4 << ", row " << i % 4 << ")";
}

void expect_state(const GlState& got, const GlState& want)
{
    EXPECT_EQ(got.matrix_mode, want.matrix_mode) << "matrix mode";
    expect_matrix("projection", got.projection, want.projection);
    expect_matrix("model-view", got.modelview, want.modelview);
    EXPECT_EQ(got.texture_2d, want.texture_2d) << "GL_TEXTURE_2D";
    EXPECT_EQ(got.texgen_s, want.texgen_s) << "GL_TEXTURE_GEN_S";
    EXPECT_EQ(got.texgen_t, want.texgen_t) << "GL_TEXTURE_GEN_T";
    EXPECT_EQ(got.scissor, want.scissor) << "GL_SCISSOR_TEST";
    EXPECT_EQ(got.bound_texture, want.bound_texture) << "bound texture";
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(got.colour[i], want.colour[i], 1e-6) << "current colour channel " << i;
    EXPECT_EQ(got.modelview_depth, want.modelview_depth) << "model-view stack depth";
    EXPECT_EQ(got.projection_depth, want.projection_depth) << "projection stack depth";
    EXPECT_EQ(got.attrib_depth, want.attrib_depth) << "attribute stack depth";
}

void start_up_state()
{
    ensure_headless_gl();
    // Unwind whatever an earlier case left on the stacks.
    GLint depth = 0;
    // Attributes are popped before anything is set, since a pop brings back saved values and would
    // undo the settings below. An empty attribute stack has depth 0, while a matrix stack keeps at
    // least one matrix, hence the later loops stop at 1.
    for (glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth); depth > 0; depth--)
        glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    for (glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth); depth > 1; depth--)
        glPopMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    for (glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth); depth > 1; depth--)
        glPopMatrix();
    glLoadIdentity();

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4f(1, 1, 1, 1);
    tex_logo = 0;
    tex_text = 0;

    // glClear obeys the scissor, so it is off while the whole target is cleared; left on, the bars
    // above and below could keep old pixels. The box set afterwards covers rows 73 to 73 + 494 - 1
    // = 566.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 73, 800, 494);
    while (glGetError() != GL_NO_ERROR) {
    }
}

void enter_from(bool after_spiral)
{
    if (after_spiral)
        leave_spiral_like_state();
    else
        glColor4f(0.9f, 0.8f, 0.7f, 0.6f);
}

void leave_spiral_like_state()
{
    static GLuint spiral_texture = 0;
    if (spiral_texture == 0)
        glGenTextures(1, &spiral_texture);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, spiral_texture);
    // GL multiplies an eye plane by the inverse model-view when it is set, but zero stays zero, so
    // S and T are 0 at every vertex whatever the matrix.
    const GLfloat zero_plane[4] = {0, 0, 0, 0};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_S, GL_EYE_PLANE, zero_plane);
    glTexGenfv(GL_T, GL_EYE_PLANE, zero_plane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glColor4f(0.3f, 0.2f, 0.1f, 0.5f);
    glPushAttrib(GL_ENABLE_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.25f, 0.5f, -3);
    glRotatef(30, 1, 0, 0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 10);
}

const Rgb pattern_texels[2][2] = {
    {{200, 40, 40}, {40, 200, 40}},   // bottom row: s < 0.5, s > 0.5
    {{40, 40, 200}, {220, 220, 60}},  // top row
};

GLuint pattern_texture()
{
    static GLuint name = 0;
    if (name != 0)
        return name;
    uint8_t texels[2 * 2 * 3];
    for (int t = 0; t < 2; t++)
        for (int s = 0; s < 2; s++) {
            const Rgb& c = pattern_texels[t][s];
            uint8_t* p = &texels[(t * 2 + s) * 3];
            p[0] = static_cast<uint8_t>(c.r);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.b);
        }
    GLint old_binding = 0, old_alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_binding);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_alignment);
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // A row is 2 x 3 = 6 bytes without padding; the default alignment of 4 would make GL step 8
    // bytes to the second row and read past the array.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    // Only level 0 is given, and the default minifying filter needs mipmaps; without this line the
    // texture would be incomplete and not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, old_alignment);
    glBindTexture(GL_TEXTURE_2D, old_binding);
    return name;
}

// Works backwards from the point to the quad. With a plain scale of 0.5, half_height 1 and the
// point (0.25, -0.25), det is 0.25, u = 0.5 and v = -0.5, so s = 0.75 and t = 0.25: si = 1, ti =
// 0, region 2, the bottom right texel. Regions 1 to 4 are the texels, 1 is also the flat quad. The
// transform must not flatten the quad, since det divides.
Look quad_look(const Mat4& transform, double half_height, bool textured, Rgb flat, double x_ndc, double y_ndc)
{
    // Back from the viewport to the quad's own plane (z = 0, w = 1 under an orthographic
    // projection): solve the 2x2 linear part for (u, v).
    const double* m = transform.data();
    double dx = x_ndc - m[12], dy = y_ndc - m[13];
    double det = m[0] * m[5] - m[4] * m[1];
    double u = (m[5] * dx - m[4] * dy) / det;
    double v = (m[0] * dy - m[1] * dx) / det;
    double s = (u + 1) / 2, t = (v / half_height + 1) / 2;
    if (s < 0 || s > 1 || t < 0 || t > 1)
        return {0, {0, 0, 0}};
    if (!textured)
        return {1, flat};
    int si = s < 0.5 ? 0 : 1, ti = t < 0.5 ? 0 : 1;
    return {1 + si + 2 * ti, pattern_texels[ti][si]};
}

bool near_colour(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

bool is_black(Rgb a)
{
    return a == Rgb{0, 0, 0};
}

void expect_frame(const std::vector<uint8_t>& frame, const LookAt& look)
{
    const double px = 2.0 / 800, py = 2.0 / 600;  // one pixel in device coordinates
    int checked = 0, wrong = 0;
    for (int y = 0; y < 600; y += 3) {
        for (int x = 0; x < 800; x += 4) {
            Look want{0, {0, 0, 0}};
            if (y >= 73 && y <= 566) {
                double cx = (x + 0.5) * px - 1, cy = (y + 0.5) * py - 1;
                want = look(cx, cy);
                bool settled = true;
                for (int d = 0; d < 4 && settled; d++) {
                    double ox = (d == 0 ? 1.5 : d == 1 ? -1.5 : 0) * px;
                    double oy = (d == 2 ? 1.5 : d == 3 ? -1.5 : 0) * py;
                    settled = look(cx + ox, cy + oy).region == want.region;
                }
                if (!settled)
                    continue;
            }
            checked++;
            Rgb got = pixel_at(frame, x, y);
            // wrong++ runs only for a pixel that differs, so wrong counts all of those while just
            // the first five are printed.
            if (!near_colour(got, want.colour) && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got.r << "," << got.g << "," << got.b
                              << ", want " << want.colour.r << "," << want.colour.g << "," << want.colour.b
                              << " (region " << want.region << ")";
        }
    }
    EXPECT_EQ(wrong, 0) << "wrong pixels among " << checked << " checked";
    // The grid has 200 x 200 = 40000 samples, so fewer than 5000 may be skipped near edges; a look
    // that changes region nearly everywhere can't pass for want of checks.
    EXPECT_GT(checked, 35000);
}
