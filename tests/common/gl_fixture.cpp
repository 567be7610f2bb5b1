/*
 * Opens one GL context and frame target for a whole test program and reads the target back as
 * packed RGB rows, top first. The opening must come before any reading. The pixel checks count
 * rows from the bottom and flip them.
 */
#include "tests/common/gl_fixture.h"

#include "host/frame_target.h"
#include "host/headless_gl.h"
#include "support/log.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

void ensure_headless_gl()
{
    static bool open = false;
    if (open)
        return;
    ASSERT_TRUE(headless_gl_open()) << failure_reason();
    ASSERT_TRUE(frame_target_make(design_width, design_height, 1));
    // Set last, so a failed opening is tried again.
    open = true;
}

std::vector<uint8_t> read_frame()
{
    std::vector<uint8_t> rgb(size_t(frame_target_width()) * frame_target_height() * 3);
    frame_target_read_rgb(rgb.data());
    return rgb;
}

void expect_letterbox(const std::vector<uint8_t>& frame, Rgb outside, Rgb inside)
{
    struct Case {
        int row;  // from the bottom
        bool inside;
    };
    const Case cases[] = {
        {0, false}, {72, false}, {73, true}, {300, true}, {566, true}, {567, false}, {599, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row);
        for (int x : {0, 400, 799})
            EXPECT_EQ(pixel_at(frame, x, c.row), c.inside ? inside : outside);
    }
}

Rgb pixel_at(const std::vector<uint8_t>& frame, int x, int y_from_bottom)
{
    // Row 0 from the bottom is stored row 599, so its pixel 400 starts at byte (599 * 800 + 400) *
    // 3.
    const uint8_t* p = &frame[((design_height - 1 - y_from_bottom) * design_width + x) * 3];
    return Rgb{p[0], p[1], p[2]};
}
