#include "scenes/scenes.h"
#include "support/support.h"
#include "tests/scenes_flat/flat_fixture.h"

#include <algorithm>
#include <cmath>

// Centre height of the text, worked out here: t times the single-precision 0.08, minus 2.
static double centre_y(float t)
{
    return t * static_cast<double>(0.08f) - 2;
}

// Tilt in degrees: remainder of t by the single-precision 0.05, times 20. At 6.65f it is
// at its top (1 degree) with the float divisor and near 0 with the double one.
static double tilt_deg(float t)
{
    return std::fmod(static_cast<double>(t), static_cast<double>(0.05f)) * 20;
}

TEST_F(FlatScene, ScrollerLeavesItsRiseWhiteAndTexturingOff)
{
    struct Case {
        const char* name;
        float t;
        bool after_spiral;
        bool picture;  // tex_text loaded, or 0 as after a failed load
        int frames;
    };
    const Case cases[] = {
        {"first frame, start-up state", 0.01f, false, true, 1},
        {"at the top of the tilt, after a spiral", 6.65f, true, true, 1},
        {"many frames after a spiral", 12.0f, true, true, 50},
        {"last frame without a picture", 24.999f, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_up_state();
        tex_text = c.picture ? pattern_texture() : 0;
        enter_from(c.after_spiral);
        GlState want = read_state();
        want.matrix_mode = GL_MODELVIEW;
        want.projection = flat_ortho();
        want.modelview = translation(0, centre_y(c.t), -1);  // the tilt is undone
        want.texture_2d = false;
        want.texgen_s = false;
        want.texgen_t = false;
        want.bound_texture = static_cast<GLint>(tex_text);
        const float white[4] = {1, 1, 1, 1};
        std::copy(white, white + 4, want.colour);

        for (int k = 0; k < c.frames; k++)
            scene_scroller(c.t);

        expect_state(read_state(), want);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(FlatScene, ScrollerDrawsTheUntintedTextRisingAfterASpiral)
{
    struct Case {
        float t;
        bool picture;
    };
    const Case cases[] = {
        {5.61f, true},   // top edge just inside the letterbox
        {6.65f, true},   // tilted a full degree: the top edge slants by 10 rows
        {24.9f, true},   // nearly centred, the lowest rows under the letterbox
        {24.9f, false},  // no picture: plain white
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << (c.picture ? "" : ", no picture"));
        start_up_state();
        tex_text = c.picture ? pattern_texture() : 0;
        leave_spiral_like_state();
        glClearColor(0.5f, 0.5f, 0.5f, 0);  // a scene that fails to clear shows
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);

        scene_scroller(c.t);
        Mat4 transform =
            multiply(flat_ortho(), multiply(translation(0, centre_y(c.t), -1), rotation(tilt_deg(c.t), 0, 0, 1)));
        expect_frame(read_frame(), [&](double x, double y) {
            return quad_look(transform, 0.8, c.picture, Rgb{255, 255, 255}, x, y);
        });
    }
}

TEST_F(FlatScene, ScrollerTopEdgeEntersTheLetterboxAtFiveAndAHalfSeconds)
{
    tex_text = pattern_texture();
    // Top edge at row 300 * (0.08 t - 1.2 + 1) = 24 t - 60: row 69.6 at 5.4 (below the
    // letterbox, which starts at row 73), row 74.6 at 5.61.
    scene_scroller(5.4f);
    std::vector<uint8_t> frame = read_frame();
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t v) { return v == 0; }));

    scene_scroller(5.61f);
    frame = read_frame();
    EXPECT_TRUE(near_colour(pixel_at(frame, 300, 73), pattern_texels[1][0]));
    EXPECT_TRUE(near_colour(pixel_at(frame, 600, 73), pattern_texels[1][1]));
    EXPECT_TRUE(is_black(pixel_at(frame, 400, 76)));
    EXPECT_TRUE(is_black(pixel_at(frame, 400, 72)));
}
