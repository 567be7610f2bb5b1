#include "host/host.h"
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
    glEnable(GL_SCISSOR_TEST);
    glScissor(100, 100, 50, 50);
    glClearColor(0, 1, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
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
