#include "scenes/scenes.h"
#include "support/support.h"
#include "tests/scenes_flat/flat_fixture.h"

#include <algorithm>
#include <cmath>

// The logo's tilt in degrees, worked out here: remainder of t by the single-precision
// 0.05, times 45. 1.85f lies just below 37 times the single-precision 0.05 but above 37
// times the double 0.05, so there the tilt is at its top (2.25) only with the float divisor.
static double wobble_deg(float t)
{
    return std::fmod(static_cast<double>(t), static_cast<double>(0.05f)) * 45;
}

struct LogoCase {
    const char* name;
    void (*scene)(float);
    float t;
    double centre_y;
    double angle_deg;
    double scale;
};

static Mat4 logo_modelview(const LogoCase& c)
{
    return multiply(multiply(translation(0, c.centre_y, -1), rotation(c.angle_deg, 0, 0, 1)), scaling(c.scale));
}

// Lights the whole letterbox grey, so that a scene that fails to clear shows.
static void fill_letterbox_grey()
{
    glClearColor(0.5f, 0.5f, 0.5f, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
}

TEST_F(FlatScene, LogoScenesLeaveTheirTransformAndTexturingOff)
{
    struct Case {
        LogoCase logo;
        bool after_spiral;
        bool picture;  // tex_logo loaded, or 0 as after a failed load
        int frames;
    };
    const Case cases[] = {
        {{"zoom early", scene_logo_zoom, 0.25f, 0, wobble_deg(0.25f), 0.25}, false, true, 1},
        {{"zoom late", scene_logo_zoom, 0.999f, 0, wobble_deg(0.999f), 0.999}, true, true, 1},
        {{"hold at the top of the tilt", scene_logo_hold, 1.85f, 0, wobble_deg(1.85f), 1}, false, true, 1},
        {{"hold, many frames", scene_logo_hold, 3.0f, 0, wobble_deg(3.0f), 1}, true, true, 50},
        {{"exit half way", scene_logo_exit, 0.5f, -1, wobble_deg(0.5f) + 180, 1}, false, true, 1},
        {{"exit late", scene_logo_exit, 1.85f, -3.7, wobble_deg(1.85f) + 666, 1}, true, true, 1},
        {{"exit without a picture", scene_logo_exit, 1.0f, -2, wobble_deg(1.0f) + 360, 1}, true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logo.name);
        start_up_state();
        tex_logo = c.picture ? pattern_texture() : 0;
        enter_from(c.after_spiral);
        GlState want = read_state();
        want.matrix_mode = GL_MODELVIEW;
        want.projection = flat_ortho();
        want.modelview = logo_modelview(c.logo);
        want.texture_2d = false;
        want.bound_texture = static_cast<GLint>(tex_logo);

        for (int k = 0; k < c.frames; k++)
            c.logo.scene(c.logo.t);

        expect_state(read_state(), want);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_GT(wobble_deg(1.85f), 2.24);  // the sample above sits where it should
}

TEST_F(FlatScene, LogoScenesDrawTheTurnedSquareOverACleanFrame)
{
    struct Case {
        LogoCase logo;
        bool picture;
        Rgb colour;  // current colour left by the earlier scenes
    };
    const Rgb white{255, 255, 255};
    const Case cases[] = {
        {{"zoom, half size", scene_logo_zoom, 0.5f, 0, wobble_deg(0.5f), 0.5}, true, white},
        {{"zoom without a picture", scene_logo_zoom, 0.5f, 0, wobble_deg(0.5f), 0.5}, false, {51, 102, 153}},
        {{"hold, tilted", scene_logo_hold, 1.85f, 0, wobble_deg(1.85f), 1}, true, white},
        {{"exit half way", scene_logo_exit, 0.5f, -1, wobble_deg(0.5f) + 180, 1}, true, white},
        {{"exit without a picture", scene_logo_exit, 0.5f, -1, wobble_deg(0.5f) + 180, 1}, false, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logo.name);
        start_up_state();
        tex_logo = c.picture ? pattern_texture() : 0;
        glColor3ub(static_cast<GLubyte>(c.colour.r), static_cast<GLubyte>(c.colour.g),
                   static_cast<GLubyte>(c.colour.b));
        fill_letterbox_grey();
        c.logo.scene(c.logo.t);
        Mat4 transform = multiply(flat_ortho(), logo_modelview(c.logo));
        expect_frame(read_frame(),
                     [&](double x, double y) { return quad_look(transform, 1, c.picture, c.colour, x, y); });
    }
}

TEST_F(FlatScene, LogoZoomAtHalfTimeIsACentredSquareOfHalfSize)
{
    tex_logo = pattern_texture();
    scene_logo_zoom(0.5f);
    std::vector<uint8_t> frame = read_frame();
    // Half of the 800 x 600 viewport about its centre: columns 200-599, rows 150-449, give
    // or take the 2.25 degree tilt at the edges' middles (well under a pixel).
    struct Case {
        int x, y;
        bool lit;
    };
    const Case cases[] = {
        {400, 300, true}, {203, 300, true},  {197, 300, false}, {597, 300, true},  {603, 300, false},
        {400, 153, true}, {400, 147, false}, {400, 447, true},  {400, 453, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(!is_black(pixel_at(frame, c.x, c.y)), c.lit);
    }
}

TEST_F(FlatScene, LogoExitSinksBelowTheBottomEdgeAndLeavesBlack)
{
    tex_logo = pattern_texture();
    fill_letterbox_grey();
    scene_logo_exit(0.5f);
    std::vector<uint8_t> frame = read_frame();
    // Centre on the bottom edge (y = -1): the upper half of the square reaches up to the
    // middle row, and it is turned half a turn, so its lower-right texel shows top left.
    EXPECT_TRUE(near_colour(pixel_at(frame, 200, 250), pattern_texels[0][1]));
    EXPECT_TRUE(near_colour(pixel_at(frame, 600, 250), pattern_texels[0][0]));
    EXPECT_TRUE(near_colour(pixel_at(frame, 600, 80), pattern_texels[0][0]));
    EXPECT_TRUE(is_black(pixel_at(frame, 400, 310)));
    EXPECT_TRUE(is_black(pixel_at(frame, 400, 72)));

    // Once 2t - sqrt(2) > 1 the square is wholly below the viewport.
    fill_letterbox_grey();
    scene_logo_exit(1.22f);
    frame = read_frame();
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t v) { return v == 0; }));
}
