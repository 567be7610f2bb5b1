// The capture's YUV frames, made from known pictures drawn into the frame target and
// checked against BT.709 limited-range values computed here in double precision: the
// colour matrix, the chroma siting, the picture's place among black bars (rows read the
// right way up) and the supersampling.
#include "tests/common/gl_fixture.h"
#include "tools/capture/yuv_frames.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

struct Colour {
    int r, g, b;  // 0..255
};

// BT.709 at limited range, rounded to nearest.
static int luma_of(double r, double g, double b)
{
    return int(std::lround(16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255));
}
static int blue_difference_of(double r, double g, double b)
{
    double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    return int(std::lround(128 + 224 * (b / 255 - y) / 1.8556));
}
static int red_difference_of(double r, double g, double b)
{
    double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    return int(std::lround(128 + 224 * (r / 255 - y) / 1.5748));
}

// Fills a rectangle of the frame target, x and y from its lower left corner.
static void fill(int x, int y, int w, int h, Colour c)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// One frame converted from the frame target as it stands.
struct Planes {
    int width, height;
    std::vector<uint8_t> bytes;
    int y(int x, int row) const
    {
        return bytes[size_t(row) * width + x];
    }
    int u(int x, int row) const
    {
        return bytes[size_t(width) * height + size_t(row) * (width / 2) + x];
    }
    int v(int x, int row) const
    {
        return bytes[size_t(width) * height * 5 / 4 + size_t(row) * (width / 2) + x];
    }
};

static Planes convert(int frame_w, int frame_h, FrameBox box, int supersample)
{
    yuv_frames_open(frame_w, frame_h, box, supersample);
    Planes planes{frame_w, frame_h, std::vector<uint8_t>(yuv_frame_bytes())};
    EXPECT_EQ(planes.bytes.size(), size_t(frame_w) * frame_h * 3 / 2);
    std::vector<uint8_t> picture(yuv_picture_bytes());
    yuv_picture_read(picture.data());
    yuv_frame_from_picture(picture.data(), planes.bytes.data());
    return planes;
}

static const FrameBox whole_target = {0, 0, design_width, design_height, 1};

TEST(YuvFrames, FlatColoursTakeTheBt709LimitedRangeValues)
{
    ensure_headless_gl();
    const Colour colours[] = {
        {0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
        {0, 255, 0}, {0, 0, 255},     {255, 153, 255}, {12, 200, 77},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(testing::Message() << "rgb " << c.r << " " << c.g << " " << c.b);
        fill(0, 0, design_width, design_height, c);
        Planes p = convert(design_width, design_height, whole_target, 1);
        for (int row : {0, 299, 599})
            for (int x : {0, 401, 799})
                EXPECT_EQ(p.y(x, row), luma_of(c.r, c.g, c.b));
        for (int row : {0, 150, 299})
            for (int x : {0, 201, 399}) {
                EXPECT_EQ(p.u(x, row), blue_difference_of(c.r, c.g, c.b));
                EXPECT_EQ(p.v(x, row), red_difference_of(c.r, c.g, c.b));
            }
    }
}

TEST(YuvFrames, ChromaSitsOnTheLeftColumnOfEachPairBetweenItsRows)
{
    // One blue column or row on black. A chroma sample on luma column 2k weighs columns
    // 2k - 1, 2k and 2k + 1 as 1:2:1, and rows 2j and 2j + 1 alike; a sample centred
    // between the columns would weigh 2k and 2k + 1 alike instead.
    ensure_headless_gl();
    const double blue = 255;
    auto u_for = [&](double share) { return blue_difference_of(0, 0, blue * share); };
    struct Case {
        const char* name;
        bool column;  // a column at index `at`, else a row (counted from the top)
        int at;
        int samples[3];    // chroma columns or rows checked
        double shares[3];  // the blue share each of them holds
    };
    const Case cases[] = {
        {"even column", true, 10, {4, 5, 6}, {0, 0.5, 0}},  {"odd column", true, 11, {4, 5, 6}, {0, 0.25, 0.25}},
        {"first column", true, 0, {0, 1, 2}, {0.75, 0, 0}},  // the edge column stands in for column -1
        {"even row", false, 6, {2, 3, 4}, {0, 0.5, 0}},     {"odd row", false, 7, {2, 3, 4}, {0, 0.5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(0, 0, design_width, design_height, {0, 0, 0});
        if (c.column)
            fill(c.at, 0, 1, design_height, {0, 0, 255});
        else
            fill(0, design_height - 1 - c.at, design_width, 1, {0, 0, 255});
        Planes p = convert(design_width, design_height, whole_target, 1);
        for (int i = 0; i < 3; i++) {
            int s = c.samples[i];
            SCOPED_TRACE(testing::Message() << "chroma sample " << s);
            EXPECT_EQ(c.column ? p.u(s, 100) : p.u(100, s), u_for(c.shares[i]));
            EXPECT_EQ(c.column ? p.v(s, 100) : p.v(100, s), red_difference_of(0, 0, blue * c.shares[i]));
        }
        // The luma plane holds the line itself, top row first.
        EXPECT_EQ(c.column ? p.y(c.at, 50) : p.y(50, c.at), luma_of(0, 0, blue));
        EXPECT_EQ(c.column ? p.y(c.at + 1, 50) : p.y(50, c.at + 1), 16);
    }
}

TEST(YuvFrames, PictureSitsInItsBoxAmongBlackBarsTopRowFirst)
{
    // A frame of 1004x700 (rows that are no multiple of 8 pixels) with the 800x600
    // picture 100 from the left and 40 from the bottom; the picture's lower left 10x10 is
    // red, the rest green.
    ensure_headless_gl();
    fill(0, 0, design_width, design_height, {0, 255, 0});
    fill(0, 0, 10, 10, {255, 0, 0});
    const FrameBox box = {100, 40, design_width, design_height, 1};
    Planes p = convert(1004, 700, box, 1);
    const int top_of_picture = 700 - 40 - 600;  // rows from the top
    struct Case {
        int x, row;  // from the top left
        Colour want;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, {0, 0, 0}},           {99, 300, {0, 0, 0}},        {100, 300, {0, 255, 0}},
        {899, 300, {0, 255, 0}},     {900, 300, {0, 0, 0}},       {1003, 699, {0, 0, 0}},       {500, top_of_picture - 1, {0, 0, 0}},
        {500, top_of_picture, {0, 255, 0}}, {104, 655, {255, 0, 0}}, {104, 660, {0, 0, 0}},
        {110, 655, {0, 255, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " row " << c.row);
        EXPECT_EQ(p.y(c.x, c.row), luma_of(c.want.r, c.want.g, c.want.b));
    }
    // Chroma of the bars: neutral.
    EXPECT_EQ(p.u(10, 10), 128);
    EXPECT_EQ(p.v(10, 10), 128);
    EXPECT_EQ(p.u(250, 150), blue_difference_of(0, 255, 0));
    EXPECT_EQ(p.v(250, 150), red_difference_of(0, 255, 0));
    EXPECT_EQ(p.v(501, 349), 128);
}

TEST(YuvFrames, SupersampledBlocksAreAveragedAndRoundedAsThePngFrames)
{
    // The 800x600 target holds a 400x300 picture drawn twice as large: every 2x2 block
    // has a white left column and a black right one, 127.5 on average, rounded up to 128
    // as the PNG frames' box filter rounds it.
    ensure_headless_gl();
    fill(0, 0, design_width, design_height, {0, 0, 0});
    for (int x = 0; x < design_width; x += 2)
        fill(x, 0, 1, design_height, {255, 255, 255});
    const FrameBox box = {0, 0, design_width / 2, design_height / 2, 0.5};
    Planes p = convert(design_width / 2, design_height / 2, box, 2);
    for (int x : {0, 1, 200, 399})
        EXPECT_EQ(p.y(x, 150), luma_of(128, 128, 128));
    EXPECT_EQ(p.u(100, 100), 128);
}
