// Shared by the tests of the flat scenes (opening bar, logo, scroller): the start-up
// drawing state, the drawing state a scene leaves, the projection of the flat scenes (the
// matrix maths is tests/common/matrix.h), and a whole-frame check against what should be seen where.
#pragma once

#include "tests/common/gl_fixture.h"
#include "tests/common/matrix.h"

#include <GL/gl.h>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

// The projection every flat scene uses: left -1, right 1, bottom -1, top 1, near the
// single-precision 0.001, far 100.
Mat4 flat_ortho();

// The drawing state the scenes hand on to each other.
struct GlState {
    GLint matrix_mode;
    Mat4 projection;
    Mat4 modelview;
    bool texture_2d, texgen_s, texgen_t, scissor;
    GLint bound_texture;
    float colour[4];
    GLint modelview_depth, projection_depth, attrib_depth;
};
GlState read_state();
// Field by field; matrices and colour within float rounding.
void expect_state(const GlState& got, const GlState& want);

// Start-up state as the show has it before its first frame: black clear colour, letterbox
// scissor (0, 73, 800, 494), the whole target black, identity matrices, stacks at depth 1,
// no texturing, white colour, no picture loaded.
void start_up_state();

// Every test starts from the start-up state.
struct FlatScene : testing::Test {
    void SetUp() override
    {
        start_up_state();
    }
};

// State a spiral scene leaves behind: texturing and eye-linear generation of S and T on
// (with planes that map everything to texel (0, 0)), a dark colour and a texture of its
// own bound; and more than the scenes here find at start-up: a stray model-view and a
// perspective projection, each one level deep on its stack, an attribute level pushed
// and the projection matrix selected.
void leave_spiral_like_state();

// Either a spiral's leftovers or only an odd current colour, on top of what is there: the
// two ways the scenes here are entered in the show.
void enter_from(bool after_spiral);

// A 2x2 RGB texture with nearest filtering; texel colours in pattern_texels[t][s].
extern const Rgb pattern_texels[2][2];
GLuint pattern_texture();

// What should be seen at a point of the viewport: a region number and its colour.
struct Look {
    int region;
    Rgb colour;
};
using LookAt = std::function<Look(double x_ndc, double y_ndc)>;

// The screen-filling kind of quad: object x from -1 to 1, y from -half_height to
// half_height, carried to the viewport by transform (projection x model-view). Shows the
// pattern texels when textured, else flat; black (region 0) outside.
Look quad_look(const Mat4& transform, double half_height, bool textured, Rgb flat, double x_ndc, double y_ndc);

// Compares a grid of pixels with look (every 4th column, every 3rd row, so rows 72 and 567
// at the letterbox's edges are among them). The letterbox rows must be black. Samples with
// another region 1.5 pixels away are skipped, since edges may round either way.
void expect_frame(const std::vector<uint8_t>& frame, const LookAt& look);

// Colour channels within 1/255.
bool near_colour(Rgb a, Rgb b);
bool is_black(Rgb a);
