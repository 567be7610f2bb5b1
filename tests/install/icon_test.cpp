// The icon generator as the build runs it: each PNG file is the size its name says and
// shows the design's colours where a pixel lies wholly inside one of its shapes (points
// chosen away from every edge, the colours worked out from the design's own numbers); the
// .ico holds exactly those PNG files; two runs give the same bytes; a folder it cannot
// write to is named in one line.

#include "tests/common/programs.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// The order matters as well as the values: the .ico test expects directory entry i to hold
// icon_sizes[i]. 256 is the one size that does not fit the directory's single size byte.
static const std::vector<int> icon_sizes = {16, 24, 32, 48, 64, 128, 256};

// Pixels are four bytes each, row after row without padding, so pixel (x, y) starts at (y * width
// + x) * 4.
struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Each step runs only if the ones before it succeeded, and the context is freed on either path.
// After a false return *out may already hold the header's size, so callers must check the result
// first.
static bool decode_png(const std::string& bytes, Decoded* out)
{
    spng_ctx* context = spng_ctx_new(0);
    bool ok = context && spng_set_png_buffer(context, bytes.data(), bytes.size()) == 0;
    spng_ihdr header = {};
    size_t size = 0;
    ok = ok && spng_get_ihdr(context, &header) == 0 && spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        out->width = header.width;
        out->height = header.height;
        out->rgba.resize(size);
        ok = spng_decode_image(context, out->rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(context);
    return ok;
}

// Reads count bytes (at most 4) as a little-endian number, highest byte first: 00 01 gives 1, then
// 1 << 8 | 0 = 256. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended, and
// at() throws past the end rather than reading on.
static uint32_t le(const std::string& bytes, size_t at, int count)
{
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; i--)
        v = (v << 8) | uint8_t(bytes.at(at + size_t(i)));
    return v;
}

// Returns -1 when the program does not start or does not end within 120 seconds, which matches
// neither of the codes the tests expect.
static int run_generator(const std::string& dir, const std::string& stderr_path)
{
    ProgramSetup setup;
    setup.stderr_path = stderr_path;
    setup.output_path = stderr_path + ".out";
    pid_t pid = start_program({ICON_PROGRAM, dir}, setup);
    int status = 0;
    if (pid < 0 || !wait_program(pid, 120, &status))
        return -1;
    return exit_code_of(status);
}

class IconTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running with an empty dir, which would turn
    // its paths into ones at the file system's root.
    void SetUp() override
    {
        dir = make_scratch_folder("qb-icon");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        remove_folder(dir);
    }
    std::string dir;
};

TEST_F(IconTest, PngFilesShowTheDesignAtEverySize)
{
    ASSERT_EQ(run_generator(dir, dir + "/stderr"), 0) << read_text(dir + "/stderr");
    EXPECT_EQ(read_text(dir + "/stderr"), "");
    struct Case {
        double x, y;   // a point of the 256-unit design
        // A pixel covers 256 / size design units, 16 at size 16 but 2 at size 128, so thin shapes
        // can only be checked in the larger icons.
        int min_size;  // the smallest icon whose pixel there lies inside one shape only
        uint8_t r, g, b, a;
        const char* what;
    };
    // The bar is white at 85 % over the band (#1a0f2e): 0.85 * 255 + 0.15 * band.
    auto over_band = [](int band) { return uint8_t(std::lround(0.85 * 255 + 0.15 * band)); };
    // For the bar's red, 216.75 + 0.15 * 26 = 220.65 rounds to 221.
    const Case cases[] = {
        {128, 16, 16, 0x00, 0x00, 0x00, 255, "black above the band"},
        {128, 232, 16, 0x00, 0x00, 0x00, 255, "black below the band"},
        {20, 64, 16, 0x1a, 0x0f, 0x2e, 255, "the violet band"},
        {0, 0, 64, 0, 0, 0, 0, "outside the rounded corner"},
        {255, 255, 64, 0, 0, 0, 0, "outside the opposite corner"},
        {100, 128, 32, over_band(0x1a), over_band(0x0f), over_band(0x2e), 255, "the bar over the band"},
        {40, 168, 128, 0xff, 0x6a, 0x00, 255, "the orange curve's start"},
        {216, 152, 128, 0xe0, 0x40, 0xfb, 255, "the magenta curve's end"},
    };
    for (int size : icon_sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        Decoded png;
        ASSERT_TRUE(decode_png(read_text(dir + "/quillonbrasket-" + std::to_string(size) + ".png"), &png));
        ASSERT_EQ(png.width, uint32_t(size));
        ASSERT_EQ(png.height, uint32_t(size));
        for (const Case& c : cases) {
            if (size < c.min_size)
                continue;
            SCOPED_TRACE(c.what);
            // Truncation picks the pixel holding the point: x = 100 at size 32 gives 12.5, so 12.
            // Coordinates below 256 stay below size: 255 at size 64 gives 63, the last pixel.
            int px = int(c.x * size / 256), py = int(c.y * size / 256);
            const uint8_t* p = &png.rgba[(size_t(py) * size + px) * 4];
            EXPECT_EQ(p[3], c.a);
            // A fully transparent pixel shows no colour, so its RGB is left unchecked.
            if (c.a == 0)
                continue;
            EXPECT_NEAR(p[0], c.r, 1);
            EXPECT_NEAR(p[1], c.g, 1);
            EXPECT_NEAR(p[2], c.b, 1);
        }
        // Antialiased: the rounded corners' edge has pixels neither empty nor full.
        int partial = 0;
        // The diagonal from top left to bottom right crosses two of the rounded corners.
        for (int i = 0; i < size; i++) {
            uint8_t a = png.rgba[(size_t(i) * size + i) * 4 + 3];
            partial += a > 0 && a < 255;
        }
        EXPECT_GT(partial, 0) << "no partly covered pixel along the diagonal";
    }
}

TEST_F(IconTest, IcoHoldsThePngFilesAndRunsRepeatByteForByte)
{
    ASSERT_EQ(run_generator(dir, dir + "/stderr"), 0) << read_text(dir + "/stderr");
    std::string ico = read_text(dir + "/quillonbrasket.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);  // an icon
    ASSERT_EQ(le(ico, 4, 2), icon_sizes.size());
    // Image data starts right after the 6-byte header and the 16-byte entries, at 118 for seven
    // sizes; end then moves to where the next image must begin.
    size_t end = 6 + 16 * icon_sizes.size();
    for (size_t i = 0; i < icon_sizes.size(); i++) {
        int size = icon_sizes[i];
        SCOPED_TRACE("entry " + std::to_string(i) + ", size " + std::to_string(size));
        size_t entry = 6 + 16 * i;
        EXPECT_EQ(le(ico, entry, 1), uint32_t(size % 256));  // 256 is written as 0
        EXPECT_EQ(le(ico, entry + 1, 1), uint32_t(size % 256));
        EXPECT_EQ(le(ico, entry + 6, 2), 32u);
        uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
        EXPECT_EQ(offset, end) << "entries not laid one after the other";
        // Widened before adding, so that a corrupt offset and length cannot wrap around in 32 bits
        // and pass.
        ASSERT_LE(size_t(offset) + length, ico.size());
        EXPECT_EQ(ico.substr(offset, length), read_text(dir + "/quillonbrasket-" + std::to_string(size) + ".png"));
        end = size_t(offset) + length;
    }
    // Nothing may follow the last image.
    EXPECT_EQ(end, ico.size());

    std::string again = make_scratch_folder("qb-icon-again");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(run_generator(again, dir + "/stderr"), 0) << read_text(dir + "/stderr");
    for (int size : icon_sizes) {
        std::string name = "/quillonbrasket-" + std::to_string(size) + ".png";
        EXPECT_EQ(read_text(dir + name), read_text(again + name)) << name;
    }
    EXPECT_EQ(read_text(dir + "/quillonbrasket.ico"), read_text(again + "/quillonbrasket.ico"));
    // TearDown removes only dir. The checks since this folder was made are non-fatal, so this line
    // is reached even when they fail.
    remove_folder(again);
}

// The generator is expected to stop at its first file, the 16-pixel one, instead of reporting
// every size.
TEST_F(IconTest, AFolderItCannotWriteIsNamed)
{
    std::string missing = dir + "/no-such-folder";
    EXPECT_EQ(run_generator(missing, dir + "/stderr"), 1);
    std::vector<std::string> said = lines_of(read_text(dir + "/stderr"));
    ASSERT_EQ(said.size(), 1u) << read_text(dir + "/stderr");
    // The text after the last colon is not compared; it only shows up if the check fails.
    EXPECT_NE(said[0].find("make_icon: " + missing + "/quillonbrasket-16.png: cannot write: "), std::string::npos)
        << said[0];
}
