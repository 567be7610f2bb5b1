/*
 * Checks which parts of the GL state a scene call changes and which it leaves alone. For each case
 * the test sets up an unusual entry state, reads it, turns that reading into the expected result
 * through the case's leaves function, and compares it with a second reading after the draws. A
 * field that a leaves function doesn't touch is therefore expected to keep its entry value.
 * enter_state pushes one level on three GL stacks and leave_state pops them, so the two have to be
 * called in pairs.
 */
#include "scenes/scenes.h"
#include "sound/sound.h"
#include "tests/scenes_spiral/scene_checks.h"

#include <GL/gl.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

// The drawing state a scene hands on to the cues after it.
struct DrawingState {
    GLint matrix_mode;
    GLboolean texture_2d, gen_s, gen_t, cull_face;
    GLint gen_mode_s, gen_mode_t;
    GLint bound_texture;
    GLfloat colour[4];
    GLfloat texture_coordinate[4];
    GLfloat point_size;
    GLint attrib_depth, modelview_depth, projection_depth;
};

static DrawingState read_state()
{
    DrawingState s;
    // A GL query that fails writes nothing, so the zero fill keeps such a field from holding
    // leftover stack bytes.
    std::memset(&s, 0, sizeof s);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
    s.texture_2d = glIsEnabled(GL_TEXTURE_2D);
    s.gen_s = glIsEnabled(GL_TEXTURE_GEN_S);
    s.gen_t = glIsEnabled(GL_TEXTURE_GEN_T);
    s.cull_face = glIsEnabled(GL_CULL_FACE);
    glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &s.gen_mode_s);
    glGetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &s.gen_mode_t);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound_texture);
    glGetFloatv(GL_CURRENT_COLOR, s.colour);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, s.texture_coordinate);
    glGetFloatv(GL_POINT_SIZE, &s.point_size);
    // GL counts an empty attribute stack as 0 but a matrix stack as 1 from the start, so one push
    // reads as 1 here and as 2 for the matrices.
    glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &s.attrib_depth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelview_depth);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &s.projection_depth);
    return s;
}

static void expect_same(const DrawingState& got, const DrawingState& want)
{
    // These are EXPECT checks, so one run reports each field that differs and the caller still
    // reaches leave_state.
    EXPECT_EQ(got.matrix_mode, want.matrix_mode);
    EXPECT_EQ(got.texture_2d, want.texture_2d);
    EXPECT_EQ(got.gen_s, want.gen_s);
    EXPECT_EQ(got.gen_t, want.gen_t);
    EXPECT_EQ(got.cull_face, want.cull_face);
    EXPECT_EQ(got.gen_mode_s, want.gen_mode_s);
    EXPECT_EQ(got.gen_mode_t, want.gen_mode_t);
    EXPECT_EQ(got.bound_texture, want.bound_texture);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(got.colour[i], want.colour[i]) << "colour " << i;
        EXPECT_EQ(got.texture_coordinate[i], want.texture_coordinate[i]) << "coordinate " << i;
    }
    EXPECT_EQ(got.point_size, want.point_size);
    EXPECT_EQ(got.attrib_depth, want.attrib_depth);
    EXPECT_EQ(got.modelview_depth, want.modelview_depth);
    EXPECT_EQ(got.projection_depth, want.projection_depth);
}

// A state unlike what any scene leaves, one level deep on every stack.
static void enter_state(bool textured)
{
    start_scene_test();
    // Pushed before the colour and texture coordinate are set below, so the pop in leave_state
    // drops both. A scene that pops once too often would show in the colour as well as in the
    // depth.
    glPushAttrib(GL_CURRENT_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The expected states all end in GL_MODELVIEW, so entering in a third mode shows a scene that
    // never selects it.
    glMatrixMode(GL_TEXTURE);
    glBindTexture(GL_TEXTURE_2D, other_texture());
    // Eye-linear is GL's default mode; starting from object-linear shows whether the spiral really
    // sets its own and whether the other scenes leave the mode alone.
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glEnable(GL_CULL_FACE);
    if (textured) {
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
    // These values are exact in binary, so the equality checks on them need no tolerance.
    glColor4f(0.25f, 0.5f, 0.75f, 1);
    glTexCoord2f(0.5f, 0.25f);
    glPointSize(3);
}

// Undoes only the three pushes of enter_state. Bindings, enables and point size stay as they are.
static void leave_state()
{
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// The name comes in as an argument because the fog and star spirals differ only in the texture
// they leave bound. Colour, texture coordinate and point size must survive, even on a tinted call.
static void spiral_leaves(DrawingState& s, GLuint texture)
{
    s.matrix_mode = GL_MODELVIEW;
    s.texture_2d = s.gen_s = s.gen_t = GL_TRUE;
    s.cull_face = GL_FALSE;
    s.gen_mode_s = s.gen_mode_t = GL_EYE_LINEAR;
    s.bound_texture = static_cast<GLint>(texture);
}

static void sprites_leave(DrawingState& s)
{
    s.matrix_mode = GL_MODELVIEW;
    s.texture_2d = GL_FALSE;
    // Generation ends up on even if it was off on entry, while its modes and the culling flag keep
    // their entry values.
    s.gen_s = s.gen_t = GL_TRUE;
    s.bound_texture = static_cast<GLint>(tex_fft);
    s.texture_coordinate[0] = 0;  // the last corner's coordinate
    s.texture_coordinate[1] = 1;
}

// Texturing, generation, binding and colour are not listed, so scatter must hand them on
// unchanged, whether they came in on or off.
static void scatter_leaves(DrawingState& s)
{
    s.matrix_mode = GL_MODELVIEW;
    s.point_size = 10;
}

static Mat4 sprite_projection()
{
    return orthographic(-1, 1, -1, 1, static_cast<double>(0.001f), 100);
}

static Mat4 scatter_projection()
{
    return perspective(20, static_cast<double>(1.333f), static_cast<double>(0.001f), 100);
}

TEST(CarriedState, EachSceneLeavesExactlyItsOwnChanges)
{
    struct Case {
        // A plain function pointer, so the table's lambdas can't capture; they read the texture
        // names when called, after enter_state has set them up.
        const char* name;
        void (*draw)();
        // Repeated calls make a small leak add up: one unmatched push per call would be 30 levels
        // after 30 calls.
        int calls;
        float band10;
        bool textured_entry;
        void (*leaves)(DrawingState&);
        Mat4 (*projection)();  // null: checked by the camera tests
        Mat4 modelview;        // all zero: checked by the shape tests
    };
    // No usable model-view matrix is all zero, so this value can stand for "skip the check".
    const Mat4 unchecked{};
    const Case cases[] = {
        {"fog spiral, quiet", [] { scene_spiral_fog(1.0f); }, 1, 0.0f, false,
         [](DrawingState& s) { spiral_leaves(s, tex_fog); }, nullptr, unchecked},
        {"fog spiral, tinted frame after frame", [] { scene_spiral_fog(1.0f); }, 8, 0.5f, true,
         [](DrawingState& s) { spiral_leaves(s, tex_fog); }, nullptr, unchecked},
        {"star spiral", [] { scene_spiral_star(0.5f); }, 1, 0.0f, false,
         [](DrawingState& s) { spiral_leaves(s, tex_star); }, nullptr, unchecked},
        {"star spiral, frame after frame", [] { scene_spiral_star(0.5f); }, 4, 0.5f, true,
         [](DrawingState& s) { spiral_leaves(s, tex_star); }, nullptr, unchecked},
        {"sprites", scene_spectrum_sprites, 1, 0.0f, false, sprites_leave, sprite_projection, translation(0, 0, -1)},
        {"sprites, frame after frame", scene_spectrum_sprites, 30, 0.0f, true, sprites_leave, sprite_projection,
         translation(0, 0, -1)},
        {"scatter", [] { scene_scatter(3.0f); }, 1, 0.0f, false, scatter_leaves, scatter_projection,
         translation(0, 0, -2)},
        {"scatter, frame after frame", [] { scene_scatter(11.0f); }, 30, 0.0f, true, scatter_leaves, scatter_projection,
         translation(0, 0, -2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter_state(c.textured_entry);
        // Has to follow enter_state, which silences the spectrum. At 0.5 the fog spiral takes its
        // tinted path.
        sound_spectrum()[10] = c.band10;
        // Read after the entry state is complete and before the first draw; the leaves function
        // then overwrites just the fields the scene may change.
        DrawingState want = read_state();
        c.leaves(want);
        for (int i = 0; i < c.calls; i++)
            c.draw();

        expect_same(read_state(), want);
        if (c.projection) {
            EXPECT_LT(matrix_error(gl_matrix(GL_PROJECTION_MATRIX), c.projection()), 1e-6);
        }
        if (c.modelview != unchecked) {
            EXPECT_LT(matrix_error(gl_matrix(GL_MODELVIEW_MATRIX), c.modelview), 1e-6);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Without this the pushes would pile up from case to case.
        leave_state();
    }
}
