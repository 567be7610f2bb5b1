// The capture's supersampling box filter on small pictures whose averages are worked out
// by hand.
#include "tools/capture/supersample.h"

#include <gtest/gtest.h>

#include <vector>

TEST(BoxFilter, AveragesEachBlockRoundingToNearest)
{
    struct Case {
        const char* name;
        int n;
        std::vector<uint8_t> block;  // the n x n values of one channel, row by row
        uint8_t want;
    };
    // clang-format off
    const Case cases[] = {
        {"n 1 copies", 1, {37}, 37},
        {"quarter below a half rounds down", 2, {0, 0, 0, 1}, 0},            // 0.25
        {"a half rounds up", 2, {0, 0, 1, 1}, 1},                            // 0.5
        {"three quarters rounds up", 2, {0, 1, 1, 1}, 1},                    // 0.75
        {"full white stays white", 2, {255, 255, 255, 255}, 255},
        {"n 3, 4/9 rounds down", 3, {1, 1, 1, 1, 0, 0, 0, 0, 0}, 0},         // 0.444
        {"n 3, 5/9 rounds up", 3, {1, 1, 1, 1, 1, 0, 0, 0, 0}, 1},           // 0.556
        {"n 4, sum 4072 / 16 = 254.5 rounds up", 4,
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 247}, 255},
        {"n 4, sum 4056 / 16 = 253.5 rounds up", 4,
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 231}, 254},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block twice side by side in red, over two rows of blocks, in a picture whose
        // rows carry 5 bytes of padding; green and blue are flat.
        const int w = 2 * c.n, h = 2 * c.n;
        const size_t src_row = size_t(w) * 3 + 5;
        std::vector<uint8_t> src(src_row * h, 99);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t* p = &src[size_t(y) * src_row + size_t(x) * 3];
                p[0] = c.block[size_t(y % c.n) * c.n + x % c.n];
                p[1] = 200;
                p[2] = 17;
            }
        const size_t dst_row = 2 * 3 + 4;
        std::vector<uint8_t> dst(2 * dst_row, 0xEE);
        box_filter_rgb(src.data(), w, h, src_row, c.n, dst.data(), dst_row);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++) {
                const uint8_t* d = &dst[y * dst_row + x * 3];
                EXPECT_EQ(d[0], c.want);
                EXPECT_EQ(d[1], 200);
                EXPECT_EQ(d[2], 17);
            }
        EXPECT_EQ(dst[6], 0xEE) << "bytes between rows are left alone";
    }
}
