#include "host/frame_target.h"
#include "host/gl_functions.h"
#include "host/headless_gl.h"
#include "host/window.h"
#include "scenes/scenes.h"
#include "tests/common/gl_fixture.h"

#include <GL/gl.h>
#include <cstring>
#include <gtest/gtest.h>

static void fill_whole_target(float r, float g, float b)
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Clears one box of the target to a colour; the scissor test is left on with that box.
static void fill_box(int x, int y, int w, int h, float r, float g, float b)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glClearColor(r, g, b, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

TEST(HeadlessGl, ContextComesUpWithFixedFunctionGl)
{
    ensure_headless_gl();
    EXPECT_STRNE(gl_renderer_name(), "");
    GLint red_bits = 0, depth_bits = 0;
    glGetIntegerv(GL_RED_BITS, &red_bits);
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    EXPECT_EQ(red_bits, 8);
    EXPECT_EQ(depth_bits, 16);
    glMatrixMode(GL_MODELVIEW);  // fixed function must be there
    glPushMatrix();
    glPopMatrix();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(FrameTarget, LetterboxClearLeavesTheBandsOutsideUntouched)
{
    ensure_headless_gl();
    fill_whole_target(1, 0, 0);
    glClearColor(0, 0, 0, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 73, 800, 494);
    glClear(GL_COLOR_BUFFER_BIT);
    expect_letterbox(read_frame(), Rgb{255, 0, 0}, Rgb{0, 0, 0});
}

TEST(FrameTarget, KeepsWhatWasDrawnAcrossReadBackBindAndPresent)
{
    ensure_headless_gl();
    fill_whole_target(0, 0, 1);
    fill_box(100, 100, 50, 50, 0, 1, 0);
    std::vector<uint8_t> first = read_frame();

    glScissor(0, 73, 800, 494);
    glClearColor(0.25f, 0.5f, 0.75f, 0);
    glViewport(0, 0, 800, 600);
    // Surfaceless has no window framebuffer, so the copy itself fails here; what counts
    // is that presenting leaves the target and the state the scenes see alone.
    frame_target_present(1024, 768);
    while (glGetError() != GL_NO_ERROR) {
    }
    frame_target_bind();

    EXPECT_EQ(read_frame(), first);
    EXPECT_EQ(pixel_at(first, 120, 120), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel_at(first, 10, 10), (Rgb{0, 0, 255}));

    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 73);
    EXPECT_EQ(box[2], 800);
    EXPECT_EQ(box[3], 494);
    GLfloat clear_colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    EXPECT_FLOAT_EQ(clear_colour[0], 0.25f);
    EXPECT_FLOAT_EQ(clear_colour[1], 0.5f);
    EXPECT_FLOAT_EQ(clear_colour[2], 0.75f);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
}

// The picture's box in outputs of several shapes, worked out by hand from the rule: s is
// the smaller of W/800 and H/600, the box 800s x 600s rounded, centred with integer halves.
struct OutputCase {
    int output_w, output_h;
    FrameBox want;
    int scissor_y, scissor_h;  // letterbox rows at the box's scale
    float point_size;          // the scatter's points
};
static const OutputCase output_cases[] = {
    {800, 600, {0, 0, 800, 600, 1.0}, 73, 494, 10.0f},         {1600, 1200, {0, 0, 1600, 1200, 2.0}, 146, 988, 20.0f},
    {1024, 768, {0, 0, 1024, 768, 1.28}, 93, 632, 12.8f},       // 93.44, 632.32
    {3840, 2160, {480, 0, 2880, 2160, 3.6}, 263, 1778, 36.0f},  // 262.8, 1778.4
    {1366, 768, {171, 0, 1024, 768, 1.28}, 93, 632, 12.8f},     // bars of 171 and 171 pixels
};

TEST(FrameBox, LargestCentredFourByThreeBoxOfTheOutput)
{
    struct Case {
        int output_w, output_h;
        FrameBox want;
    };
    std::vector<Case> cases;
    for (const OutputCase& c : output_cases)
        cases.push_back({c.output_w, c.output_h, c.want});
    cases.push_back({600, 800, {0, 175, 600, 450, 0.75}});  // portrait: bars above and below
    cases.push_back({2560, 1440, {320, 0, 1920, 1440, 2.4}});
    cases.push_back({1001, 600, {100, 0, 800, 600, 1.0}});     // odd bar total: the extra pixel right
    cases.push_back({802, 1000, {0, 199, 802, 602, 1.0025}});  // 601.5 rounds away from zero
    cases.push_back({0, 600, {0, 0, 0, 0, 0.0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output_w << "x" << c.output_h);
        FrameBox box = frame_box_for_output(c.output_w, c.output_h);
        EXPECT_EQ(box.x, c.want.x);
        EXPECT_EQ(box.y, c.want.y);
        EXPECT_EQ(box.w, c.want.w);
        EXPECT_EQ(box.h, c.want.h);
        EXPECT_DOUBLE_EQ(box.scale, c.want.scale);
    }
}

TEST(FullscreenWatch, AsksAgainEveryQuarterSecondUntilTheWindowCoversOrASecondHasPassed)
{
    using W = FullscreenWatch;
    struct Case {
        double since_first_ms, since_last_ms;
        bool covers;
        FullscreenWatch want;
    };
    const Case cases[] = {
        {0, 0, true, W::done},  // covered at once: nothing to watch
        {16, 16, false, W::wait},        {249, 249, false, W::wait},
        {250, 250, false, W::ask_again}, {500, 249, false, W::wait},  // counted from the last request, not the first
        {999, 250, false, W::ask_again}, {1000, 10, false, W::done},  // a second is all it gets
        {1000, 250, false, W::done},     {600, 600, true, W::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.since_first_ms << " ms, " << c.since_last_ms << " ms, covers "
                                        << c.covers);
        EXPECT_EQ(fullscreen_watch_step(c.since_first_ms, c.since_last_ms, c.covers), c.want);
    }

    // Passes 16 ms apart under a window manager that never answers: three more requests,
    // then the watch ends; one that answers after 300 ms ends it at the next pass.
    for (double covered_at_ms : {1e9, 300.0}) {
        SCOPED_TRACE(testing::Message() << "covered at " << covered_at_ms << " ms");
        double last_ms = 0, over_at_ms = -1;
        int asked = 0;
        for (double now_ms = 16; now_ms < 2000 && over_at_ms < 0; now_ms += 16) {
            W step = fullscreen_watch_step(now_ms, now_ms - last_ms, now_ms >= covered_at_ms);
            if (step == W::ask_again) {
                asked++;
                last_ms = now_ms;
            } else if (step == W::done) {
                over_at_ms = now_ms;
            }
        }
        EXPECT_EQ(asked, covered_at_ms < 1000 ? 1 : 3);
        EXPECT_EQ(over_at_ms, covered_at_ms < 1000 ? 304 : 1008);
    }
}

// Back to the 800x600 target the other tests of this program draw into.
static void restore_design_target()
{
    ASSERT_TRUE(frame_target_make(design_width, design_height, 1));
    glEnable(GL_SCISSOR_TEST);
}

TEST(FrameTarget, MadeForAnOutputHasTheBoxSizeAndScaledPixelQuantities)
{
    ensure_headless_gl();
    for (const OutputCase& c : output_cases) {
        SCOPED_TRACE(testing::Message() << c.output_w << "x" << c.output_h);
        ASSERT_TRUE(frame_target_make_for_output(c.output_w, c.output_h));
        const int w = c.want.w, h = c.want.h;
        EXPECT_EQ(frame_target_width(), w);
        EXPECT_EQ(frame_target_height(), h);
        GLint viewport[4], scissor[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, w, h}));
        EXPECT_EQ(std::vector<GLint>(scissor, scissor + 4), (std::vector<GLint>{0, c.scissor_y, w, c.scissor_h}));
        GLfloat line_width = 0;
        glGetFloatv(GL_LINE_WIDTH, &line_width);
        EXPECT_FLOAT_EQ(line_width, float(c.want.scale));

        scene_scatter(1.0f);
        GLfloat point_size = 0;
        glGetFloatv(GL_POINT_SIZE, &point_size);
        EXPECT_FLOAT_EQ(point_size, c.point_size);

        // The letterbox clear fills exactly the scaled rows across the whole width.
        fill_whole_target(1, 0, 0);
        glEnable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        std::vector<uint8_t> frame = read_frame();
        ASSERT_EQ(frame.size(), size_t(w) * h * 3);
        auto blue_at = [&](int x, int y_from_bottom) {
            return frame[(size_t(h - 1 - y_from_bottom) * w + x) * 3 + 2] == 255;
        };
        const int top = c.scissor_y + c.scissor_h;
        for (int x : {0, w / 2, w - 1}) {
            EXPECT_FALSE(blue_at(x, c.scissor_y - 1)) << "x " << x;
            EXPECT_TRUE(blue_at(x, c.scissor_y)) << "x " << x;
            EXPECT_TRUE(blue_at(x, top - 1)) << "x " << x;
            EXPECT_FALSE(blue_at(x, top)) << "x " << x;
        }
    }
    restore_design_target();
    GLfloat line_width = 0;
    glGetFloatv(GL_LINE_WIDTH, &line_width);
    EXPECT_FLOAT_EQ(line_width, 1.0f);
}

TEST(FrameTarget, RemadeTargetStartsWithTheOldPictureScaledIn)
{
    ensure_headless_gl();
    // Left half green, right half blue, a red band over the bottom quarter.
    fill_whole_target(0, 0, 1);
    fill_box(0, 0, 400, 600, 0, 1, 0);
    fill_box(0, 0, 800, 150, 1, 0, 0);

    struct Case {
        int w, h;
    };
    for (Case c : {Case{1600, 1200}, Case{1024, 768}, Case{800, 600}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ASSERT_TRUE(frame_target_make(c.w, c.h, c.w / 800.0));
        std::vector<uint8_t> frame = read_frame();
        auto at = [&](double fx, double fy) {  // fractions of the width and height from the bottom left
            const uint8_t* p = &frame[(size_t(c.h - 1 - int(fy * c.h)) * c.w + int(fx * c.w)) * 3];
            return Rgb{p[0], p[1], p[2]};
        };
        EXPECT_EQ(at(0.1, 0.5), (Rgb{0, 255, 0}));
        EXPECT_EQ(at(0.9, 0.5), (Rgb{0, 0, 255}));
        EXPECT_EQ(at(0.1, 0.1), (Rgb{255, 0, 0}));
        EXPECT_EQ(at(0.9, 0.1), (Rgb{255, 0, 0}));
        EXPECT_EQ(at(0.45, 0.9), (Rgb{0, 255, 0}));
        EXPECT_EQ(at(0.55, 0.9), (Rgb{0, 0, 255}));
    }
    restore_design_target();
}

// The drawing state the scenes start a frame from: identity matrices, white, no texture.
static void reset_scene_state()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
}

// A scene drawn over a fresh black picture (the whole output cleared, the letterbox scissor
// on), so that nothing of an earlier frame is in it.
static void draw_fresh(void (*scene)(float), float t)
{
    GLint letterbox[4];
    glGetIntegerv(GL_SCISSOR_BOX, letterbox);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(letterbox[0], letterbox[1], letterbox[2], letterbox[3]);
    reset_scene_state();
    scene(t);
    glFinish();
}

TEST(FrameTarget, DrawnStraightIntoAWindowThePictureIsTheFrameTargetsInTheSameBoxWithBlackAround)
{
    ensure_headless_gl();
    struct Scene {
        const char* name;
        void (*draw)(float);
        float t;
    };
    // Scenes of flat shapes, turned and scaled, and of depth-tested 3D triangles.
    const Scene scenes[] = {{"opening bar", scene_opening_bar, 0.6f},
                            {"logo", scene_logo_hold, 3.0f},
                            {"logo leaving", scene_logo_exit, 0.5f},
                            {"fog spiral", scene_spiral_fog, 5.0f}};
    struct Window {
        int w, h;
    };
    // The picture 1:1, between bars at its sides, and scaled between bars above and below.
    const Window windows[] = {{800, 600}, {1280, 720}, {1000, 900}};
    for (const Window& window : windows) {
        FrameBox box = frame_box_for_output(window.w, window.h);
        // A stand-in for the window's back buffer: colour and 16-bit depth, like the
        // window SDL makes.
        GLuint framebuffer = 0, colour = 0, depth = 0;
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, window.w, window.h);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, window.w, window.h);
        for (const Scene& scene : scenes) {
            SCOPED_TRACE(testing::Message() << window.w << "x" << window.h << ", " << scene.name);
            ASSERT_TRUE(frame_target_make_for_output(window.w, window.h));
            draw_fresh(scene.draw, scene.t);
            std::vector<uint8_t> want = read_frame();
            size_t lit = 0;
            for (uint8_t v : want)
                lit += v != 0;
            ASSERT_GT(lit, want.size() / 50) << "the scene drew next to nothing: a weak comparison";

            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
            ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
            ASSERT_TRUE(frame_target_draw_direct(window.w, window.h));
            EXPECT_TRUE(frame_target_is_direct());
            EXPECT_EQ(frame_target_width(), box.w);
            EXPECT_EQ(frame_target_height(), box.h);
            // What a swap leaves behind is undefined: grey, which the present must clear
            // away around the picture.
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0.5f, 0.5f, 0.5f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 0);
            glEnable(GL_SCISSOR_TEST);
            set_letterbox_scissor();
            // The fresh picture's clear covers the box only, as the scenes' clears do.
            glScissor(box.x, box.y, box.w, box.h);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            set_letterbox_scissor();
            reset_scene_state();
            scene.draw(scene.t);
            frame_target_present(window.w, window.h);
            std::vector<uint8_t> read_back = read_frame();

            std::vector<uint8_t> whole(size_t(window.w) * window.h * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, window.w, window.h, GL_RGB, GL_UNSIGNED_BYTE, whole.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            size_t grey_left = 0, picture_differs = 0, read_back_differs = 0;
            for (int y = 0; y < window.h; y++)
                for (int x = 0; x < window.w; x++) {
                    const uint8_t* p = &whole[(size_t(y) * window.w + x) * 3];
                    bool in_box = x >= box.x && x < box.x + box.w && y >= box.y && y < box.y + box.h;
                    if (!in_box) {
                        grey_left += p[0] != 0 || p[1] != 0 || p[2] != 0;
                        continue;
                    }
                    // The same pixel of the frame target's picture, whose rows come top first.
                    const uint8_t* q = &want[(size_t(box.h - 1 - (y - box.y)) * box.w + (x - box.x)) * 3];
                    picture_differs += memcmp(p, q, 3) != 0;
                    size_t at = (size_t(box.h - 1 - (y - box.y)) * box.w + (x - box.x)) * 3;
                    read_back_differs += memcmp(p, &read_back[at], 3) != 0;
                }
            EXPECT_EQ(grey_left, 0u) << "pixels around the box are not black";
            EXPECT_EQ(read_back_differs, 0u) << "the picture read back is not the box of the window";
            // At the window's corner the same pixels; elsewhere the viewport's offset, added
            // in floating point before the rasteriser snaps vertices to its grid, may move an
            // edge that lies on a snapping boundary by one pixel: a few pixels in a
            // hundred thousand.
            if (box.x == 0 && box.y == 0)
                EXPECT_EQ(picture_differs, 0u);
            else
                EXPECT_LE(picture_differs, size_t(box.w) * box.h / 100000 + 1);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
    }
    restore_design_target();
    EXPECT_FALSE(frame_target_is_direct());
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 800, 600}));
}
