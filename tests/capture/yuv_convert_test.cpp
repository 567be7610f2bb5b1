// The colour conversion against a plain double-precision reference over every byte of
// frames of noise: pictures in boxes at odd places (row pairs and column pairs that cross
// the picture's edges), at the frame's first column, and of a single pixel; RGBA rows
// bottom first as GL hands them and RGB rows top first.
#include "tools/capture/yuv_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// The frame's pixel (x, row), row counted from the top: the picture's, or black.
struct Frame {
    int w, h;
    FrameBox box;
    std::vector<uint8_t> rgb;  // the picture, top row first
    void pixel(int x, int row, double out[3]) const
    {
        int px = x - box.x, py = row - (h - box.y - box.h);
        bool inside = px >= 0 && px < box.w && py >= 0 && py < box.h;
        for (int c = 0; c < 3; c++)
            out[c] = inside ? rgb[(size_t(py) * box.w + px) * 3 + c] : 0;
    }
};

// ffmpeg's yuv420p of the frame, computed the long way.
static std::vector<int> reference(const Frame& f)
{
    std::vector<int> planes;
    auto luma = [](const double* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
    for (int row = 0; row < f.h; row++)
        for (int x = 0; x < f.w; x++) {
            double p[3];
            f.pixel(x, row, p);
            planes.push_back(int(std::lround(16 + 219 * luma(p) / 255)));
        }
    std::vector<int> u, v;
    for (int row = 0; row < f.h; row += 2)
        for (int x = 0; x < f.w; x += 2) {
            double sum[3] = {0, 0, 0};
            const int columns[3] = {std::max(x - 1, 0), x, x + 1};
            const double weights[3] = {1, 2, 1};
            for (int r = row; r < row + 2; r++)
                for (int k = 0; k < 3; k++) {
                    double p[3];
                    f.pixel(columns[k], r, p);
                    for (int c = 0; c < 3; c++)
                        sum[c] += weights[k] * p[c] / 8;
                }
            double y = luma(sum);
            u.push_back(int(std::lround(128 + 224 * (sum[2] - y) / 1.8556 / 255)));
            v.push_back(int(std::lround(128 + 224 * (sum[0] - y) / 1.5748 / 255)));
        }
    planes.insert(planes.end(), u.begin(), u.end());
    planes.insert(planes.end(), v.begin(), v.end());
    return planes;
}

TEST(YuvConvert, EveryByteMatchesTheBt709LimitedRangeReference)
{
    struct Case {
        const char* name;
        int w, h;
        FrameBox box;
    };
    const Case cases[] = {
        {"whole frame", 800, 600, {0, 0, 800, 600, 1}},
        {"bars all around", 1004, 700, {100, 40, 800, 600, 1}},
        {"pairs of rows across the picture's top and bottom", 800, 602, {0, 1, 800, 600, 1}},
        {"odd place and size", 1004, 604, {101, 3, 803, 599, 1}},
        {"one pixel", 6, 4, {3, 1, 1, 1, 1}},
    };
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f{c.w, c.h, c.box, std::vector<uint8_t>(size_t(c.box.w) * c.box.h * 3)};
        for (uint8_t& byte : f.rgb)
            byte = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        std::vector<int> want = reference(f);
        // The same picture as GL's RGBA rows, bottom first.
        std::vector<uint8_t> rgba(size_t(c.box.w) * c.box.h * 4, 0xEE);
        for (int row = 0; row < c.box.h; row++)
            for (int x = 0; x < c.box.w; x++)
                std::copy_n(&f.rgb[(size_t(row) * c.box.w + x) * 3], 3,
                            &rgba[(size_t(c.box.h - 1 - row) * c.box.w + x) * 4]);
        const ptrdiff_t rgb_row = ptrdiff_t(c.box.w) * 3, rgba_row = ptrdiff_t(c.box.w) * 4;
        const PictureRows layouts[] = {{f.rgb.data(), rgb_row, 3},
                                       {rgba.data() + (c.box.h - 1) * rgba_row, -rgba_row, 4}};
        for (const PictureRows& rows : layouts) {
            SCOPED_TRACE(testing::Message() << rows.pixel_bytes << " bytes a pixel");
            ASSERT_EQ(yuv420_frame_bytes(c.w, c.h), want.size());
            std::vector<uint8_t> got(want.size() + 1, 0x5A);  // one byte beyond: untouched
            yuv_from_picture(rows, c.w, c.h, c.box, got.data());
            EXPECT_EQ(got.back(), 0x5A);
            // Single precision against double: a value within a thousandth of a level of a half
            // may round the other way, nothing else may differ.
            size_t off_by_one = 0, worse = 0, first_worse = 0;
            for (size_t i = 0; i < want.size(); i++) {
                int d = std::abs(got[i] - want[i]);
                off_by_one += d == 1;
                if (d > 1 && worse++ == 0)
                    first_worse = i;
            }
            EXPECT_EQ(worse, 0u) << "first at byte " << first_worse << " of " << want.size();
            EXPECT_LE(off_by_one, want.size() / 1000 + 1);
        }
    }
}
