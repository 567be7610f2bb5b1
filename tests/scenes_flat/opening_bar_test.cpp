/*
 * Checks the opening bar scene for the GL state it leaves and for the pixels it draws. The
 * expected bar comes from three small functions of the time t, for its right edge, its colour and
 * its area, which the tests pass to expect_frame as the picture to find. The scene draws over what
 * is already there, so each test decides whether frames build up or start_up_state blackens the
 * target in between.
 */
#include "scenes/scenes.h"
#include "tests/scenes_flat/flat_fixture.h"

#include <cmath>

// Right edge of the bar in device coordinates, worked out here in double: remainder by
// the single-precision 0.333, plus 2t, minus 0.8.
static double bar_right_edge(float t)
{
    return std::fmod(static_cast<double>(t), static_cast<double>(0.333f)) + 2.0 * t - 0.8;
}

static Rgb bar_colour(float t)
{
    // Only green moves, from magenta at t = 0 to white at t = 1; t = 0.2 gives 51.
    return {255, static_cast<int>(std::lround(t * 255.0)), 255};
}

static bool in_bar(float t, double x, double y)
{
    return x >= -0.8 && x <= bar_right_edge(t) && y >= -0.2 && y <= 0.2;
}

TEST_F(FlatScene, OpeningBarLeavesTheOrthoProjectionAndNothingElse)
{
    struct Case {
        const char* entry;
        bool after_spiral;
        int frames;  // called at t = 0.999 * k / frames for k = 1..frames
    };
    const Case cases[] = {
        {"start-up state, one frame", false, 1},
        {"start-up state, a second of frames", false, 120},
        {"state a spiral leaves, one frame", true, 1},
        {"state a spiral leaves, many frames", true, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        start_up_state();
        enter_from(c.after_spiral);
        // Taken after the entry state is set, so whatever a spiral left, including its extra stack
        // levels and texturing, must come through unchanged; only the two fields below may differ.
        GlState want = read_state();
        want.matrix_mode = GL_MODELVIEW;
        want.projection = flat_ortho();

        for (int k = 1; k <= c.frames; k++)
            scene_opening_bar(0.999f * static_cast<float>(k) / static_cast<float>(c.frames));

        expect_state(read_state(), want);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(FlatScene, OpeningBarGrowsInASawToothAndFadesToWhite)
{
    struct Case {
        float t;
        int edge_column;  // worked out by hand: 400 * (x2 + 1), 800 when past the border
    };
    const Case cases[] = {
        {0.2f, 320},   // first third: 0.2 + 0.4 - 0.8 = -0.2
        {0.5f, 547},   // second third: 0.167 + 1.0 - 0.8 = 0.367
        {0.8f, 774},   // last third: 0.134 + 1.6 - 0.8 = 0.934
        {0.95f, 800},  // 0.284 + 1.9 - 0.8 = 1.384, clipped at the right border
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        start_up_state();
        scene_opening_bar(c.t);
        std::vector<uint8_t> frame = read_frame();

        Rgb colour = bar_colour(c.t);
        // The left edge -0.8 falls on column 400 * 0.2 = 80, and the heights -0.2 and 0.2 on rows
        // 240 and 360, so the bar fills rows 240 to 359.
        EXPECT_TRUE(near_colour(pixel_at(frame, 80, 300), colour));
        EXPECT_TRUE(is_black(pixel_at(frame, 79, 300)));
        EXPECT_TRUE(near_colour(pixel_at(frame, 100, 240), colour));
        EXPECT_TRUE(near_colour(pixel_at(frame, 100, 359), colour));
        EXPECT_TRUE(is_black(pixel_at(frame, 100, 239)));
        EXPECT_TRUE(is_black(pixel_at(frame, 100, 360)));
        if (c.edge_column < 800) {
            // The table's columns are rounded (0.367 gives 546.8, entered as 547), so the checks
            // keep a small distance from the edge on both sides.
            EXPECT_TRUE(near_colour(pixel_at(frame, c.edge_column - 2, 300), colour));
            EXPECT_TRUE(is_black(pixel_at(frame, c.edge_column + 1, 300)));
        } else {
            EXPECT_TRUE(near_colour(pixel_at(frame, 799, 300), colour));
        }
        expect_frame(frame, [&](double x, double y) {
            return in_bar(c.t, x, y) ? Look{1, colour} : Look{0, {0, 0, 0}};
        });
    }
}

TEST_F(FlatScene, OpeningBarKeepsEarlierWiderBarsWhenTheSawToothFallsBack)
{
    const float before = 0.3f;  // right edge at 0.3 + 0.6 - 0.8 = 0.1, column 440
    const float wrap = 0.333f;  // remainder 0: right edge at 0.666 - 0.8, column 346
    // No reset between the two calls: the second, shorter bar must leave the end of the first one
    // visible.
    scene_opening_bar(before);
    scene_opening_bar(wrap);
    std::vector<uint8_t> frame = read_frame();

    // Column 340 lies under both bars and shows the later one; 360 lies past the later bar's end.
    // Their greens, 85 and 77, are further apart than near_colour allows.
    EXPECT_TRUE(near_colour(pixel_at(frame, 340, 300), bar_colour(wrap)));
    EXPECT_TRUE(near_colour(pixel_at(frame, 360, 300), bar_colour(before)));
    EXPECT_TRUE(near_colour(pixel_at(frame, 437, 300), bar_colour(before)));
    EXPECT_TRUE(is_black(pixel_at(frame, 443, 300)));
    expect_frame(frame, [&](double x, double y) {
        // The later bar is asked first because it lies on top. Its own region number makes
        // expect_frame skip samples at the border between the two bars.
        if (in_bar(wrap, x, y))
            return Look{2, bar_colour(wrap)};
        if (in_bar(before, x, y))
            return Look{1, bar_colour(before)};
        return Look{0, {0, 0, 0}};
    });
}
