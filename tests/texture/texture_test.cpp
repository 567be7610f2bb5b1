/*
 * Tests the way of a JPEG from bytes to an OpenGL texture: choosing the side lengths, decoding and
 * scaling, uploading, and loading the show's pictures along with the GL state around them. The
 * helpers paint and encode a picture with four different quadrants, so that a flip, a mirror image
 * or swapped channels show at a few probed texels. Tests that read files first ask for a GL
 * context, then move the process into a temporary directory with a data folder, because the
 * loaders use relative paths, and move back at the end. Error lines are checked by capturing
 * stderr around the load.
 */
#include "scenes/scenes.h"
#include "support/support.h"
#include "tests/common/environment.h"
#include "tests/common/gl_fixture.h"
#include "tests/common/jpeg_fixtures.h"

#include <GL/gl.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <gtest/gtest.h>
#include <string>
#include <turbojpeg.h>

// Four solid quadrants, as the picture is seen: top left red, top right green, bottom left
// blue, bottom right white.
static const Rgb top_left = {255, 0, 0};
static const Rgb top_right = {0, 255, 0};
static const Rgb bottom_left = {0, 0, 255};
static const Rgb bottom_right = {255, 255, 255};

// The quadrant picture in a TurboJPEG pixel format, rows top first as a file stores them.
// Grey takes the red channel of a made-up luminance; CMYK is stored the way libjpeg-turbo
// and Adobe files do, inverted (255 = no ink), which for these colours is (r, g, b, 255).
static std::vector<uint8_t> quadrant_pixels(int w, int h, int pixel_format)
{
    // Bytes per pixel as TurboJPEG counts them: 1 for grey, 3 for RGB, 4 for CMYK. Rows are packed
    // without padding, so the buffer is exactly w * h * size bytes.
    int size = tjPixelSize[pixel_format];
    std::vector<uint8_t> pixels(size_t(w) * h * size);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Integer halves decide the quadrant. In a 20x12 picture columns 0 to 9 are left and
            // rows 0 to 5 are top; with an odd side the extra row or column goes to the bottom or
            // right.
            bool top = y < h / 2, left = x < w / 2;
            Rgb c = top ? (left ? top_left : top_right) : (left ? bottom_left : bottom_right);
            uint8_t* p = &pixels[(size_t(y) * w + x) * size];
            if (pixel_format == TJPF_GRAY) {
                // Four different levels, so a flipped or mirrored grey picture is as easy to tell
                // as a coloured one.
                p[0] = uint8_t(top ? (left ? 30 : 90) : (left ? 150 : 210));
            } else {
                // The bytes go in as red, green, blue whatever the format, so this branch suits
                // formats with red first, and inverted CMYK. A format with blue first would get
                // its channels swapped.
                p[0] = uint8_t(c.r);
                p[1] = uint8_t(c.g);
                p[2] = uint8_t(c.b);
                if (size == 4)
                    p[3] = 255;
            }
        }
    }
    return pixels;
}

// The quadrant picture compressed at quality 100.
static std::vector<uint8_t> quadrant_jpeg(int w, int h, int pixel_format = TJPF_RGB, int subsampling = TJSAMP_444,
                                          int flags = 0)
{
    // The same pixel_format goes to both calls, because the encoder must read the bytes in the
    // layout they were painted in.
    return encode_jpeg(quadrant_pixels(w, h, pixel_format), w, h, pixel_format, subsampling, 100, flags);
}

// Counts the byte pairs 0xff, m with m from first to last inclusive, without parsing segments.
// Inside the compressed scan a literal 0xff is followed by a stuffed 0x00, so image data does not
// pass for one of the markers sought here.
static int count_markers(const std::vector<uint8_t>& jpeg, uint8_t first, uint8_t last)
{
    int count = 0;
    // Written as i + 1 < size, not i < size - 1, which would wrap round to a huge bound for an
    // empty vector.
    for (size_t i = 0; i + 1 < jpeg.size(); i++)
        count += jpeg[i] == 0xff && jpeg[i + 1] >= first && jpeg[i + 1] <= last;
    return count;
}

// Row 0 is the bottom row, the order GL textures use, so pictures from decode_picture and texels
// read back from GL can be probed alike. Alpha is dropped, and x and row must lie inside the
// image, as nothing checks them.
static Rgb texel_at(const std::vector<uint8_t>& rgba, int width, int x, int row_from_bottom)
{
    const uint8_t* p = &rgba[(size_t(row_from_bottom) * width + x) * 4];
    return Rgb{p[0], p[1], p[2]};
}

// Each channel has to be within the tolerance by itself, the limit included; an error in one is
// not averaged away by the others.
static bool close_to(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Checks that an RGBA image, rows bottom first, shows the quadrant picture upright: the
// quadrant centres and the texels a few steps either side of the middle lines.
static void expect_upright_quadrants(const std::vector<uint8_t>& rgba, int w, int h, Rgb want_tl, Rgb want_tr,
                                     Rgb want_bl, Rgb want_br, int tolerance)
{
    const int margin = 4;  // texels kept clear of the middle lines, where the filters blend
    // Rows count from the bottom, so low rows expect the bottom colours. Besides the quadrant
    // centres and two opposite corners, four probes sit close to the middle: in a 32x32 image they
    // use 12 and 19, each the fourth texel from the line between 15 and 16. A picture shifted by
    // more than a few texels fails there even when the centres still look right.
    struct Probe {
        int x, row;
        Rgb want;
    };
    // clang-format off
    const Probe probes[] = {
        {w / 4, h / 4, want_bl},          {3 * w / 4, h / 4, want_br},
        {w / 4, 3 * h / 4, want_tl},      {3 * w / 4, 3 * h / 4, want_tr},
        {0, 0, want_bl},                  {w - 1, h - 1, want_tr},
        {w / 2 - margin, h / 2 - margin, want_bl}, {w / 2 + margin - 1, h / 2 + margin - 1, want_tr},
        {w / 2 - margin, h / 2 + margin - 1, want_tl}, {w / 2 + margin - 1, h / 2 - margin, want_br},
    };
    // clang-format on
    for (const Probe& p : probes) {
        // The checks below are expectations, not assertions, so one run lists all the wrong
        // texels, which tells a flip from a colour error.
        Rgb got = texel_at(rgba, w, p.x, p.row);
        EXPECT_TRUE(close_to(got, p.want, tolerance))
            << "texel (" << p.x << ", " << p.row << ") is " << got.r << "," << got.g << "," << got.b << ", want "
            << p.want.r << "," << p.want.g << "," << p.want.b;
    }
}

// On a log scale the change from one power of two to the next lies at sqrt(2) times the lower one,
// not halfway. A side of 91 goes up to 128 although 64 is nearer by plain distance, and 363 goes
// up to 512 although 256 is nearer.
TEST(TextureSide, NearestPowerOfTwoOnALogScaleAndMaxAboveMax)
{
    struct Case {
        int side, max_side, want;
    };
    // The result is a power of two only while the side is not above max_side: 700 with a max of
    // 600 gives 600.
    const Case cases[] = {
        {800, 16384, 1024}, {600, 16384, 512},  {800, 1024, 1024},  // the show's 800x600
        {1, 16384, 1},      {2, 16384, 2},      {64, 16384, 64},    {256, 256, 256}, {16384, 16384, 16384},
        {3, 16384, 4},      {5, 16384, 4},      {6, 16384, 8},                        // 2^1.58, 2^2.32, 2^2.58
        {90, 16384, 64},    {91, 16384, 128},                                         // sqrt(2) * 64 = 90.5
        {362, 16384, 256},  {363, 16384, 512},                                        // sqrt(2) * 256 = 362.04
        {1025, 1024, 1024}, {5000, 1024, 1024}, {5000, 4096, 4096}, {700, 600, 600},  // a side above max is max itself,
                                                                                      // not rounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " with max " << c.max_side);
        EXPECT_EQ(texture_side(c.side, c.max_side), c.want);
    }
}

// Encodes the same 32x32 picture in several JPEG variants and decodes each. Both sides are already
// powers of two, so no scaling is needed and a failure points at decoding, colour conversion or
// row order.
TEST(DecodePicture, KindsOfJpegComeOutUprightOpaqueAndInColour)
{
    const Rgb grey_tl = {30, 30, 30}, grey_tr = {90, 90, 90};
    const Rgb grey_bl = {150, 150, 150}, grey_br = {210, 210, 210};
    struct Case {
        const char* name;
        int pixel_format, subsampling, flags;
        const char* restart;  // TJ_RESTART for the encoder: restart interval in MCU blocks
        bool grey;
    };
    const Case cases[] = {
        {"baseline 4:4:4", TJPF_RGB, TJSAMP_444, 0, nullptr, false},
        {"baseline 4:2:0", TJPF_RGB, TJSAMP_420, 0, nullptr, false},
        {"progressive", TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE, nullptr, false},
        {"restart markers", TJPF_RGB, TJSAMP_444, 0, "1B", false},
        {"greyscale", TJPF_GRAY, TJSAMP_GRAY, 0, nullptr, true},
        {"CMYK (YCCK, Adobe)", TJPF_CMYK, TJSAMP_444, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restart)
            set_environment("TJ_RESTART", c.restart);
        std::vector<uint8_t> jpeg = quadrant_jpeg(32, 32, c.pixel_format, c.subsampling, c.flags);
        // The variable belongs to the whole process, so it is reset straight after encoding,
        // before an assertion can leave the test with it set and later encodes pick it up.
        set_environment("TJ_RESTART", nullptr);
        // Makes sure the encoder heeded the setting, or the case would only repeat the baseline
        // one. 0xd0 to 0xd7 are the eight restart markers, used in rotation; at 4:4:4 a 32x32
        // picture has 16 blocks of 8x8, so an interval of one block gives plenty of them.
        if (c.restart) {
            ASSERT_GT(count_markers(jpeg, 0xd0, 0xd7), 0) << "the encoder wrote no restart markers";
        }
        // 0xc2 is the start-of-frame marker of a progressive JPEG; a baseline file has 0xc0 there.
        if (c.flags & TJFLAG_PROGRESSIVE) {
            ASSERT_GT(count_markers(jpeg, 0xc2, 0xc2), 0) << "not progressive";
        }

        Picture picture;
        ASSERT_TRUE(decode_picture(jpeg.data(), jpeg.size(), 16384, &picture)) << failure_reason();
        EXPECT_EQ(picture.source_width, 32);
        EXPECT_EQ(picture.source_height, 32);
        ASSERT_EQ(picture.width, 32);
        ASSERT_EQ(picture.height, 32);
        ASSERT_EQ(picture.rgba.size(), 32u * 32 * 4);
        // Starts at the first alpha byte and steps a whole pixel, so i / 4 is the pixel number:
        // byte 7 belongs to pixel 1.
        for (size_t i = 3; i < picture.rgba.size(); i += 4)
            ASSERT_EQ(picture.rgba[i], 255) << "alpha of pixel " << i / 4;
        // Grey values pass through no colour conversion and no chroma subsampling, so they can be
        // held to a tighter tolerance than the colours.
        if (c.grey)
            expect_upright_quadrants(picture.rgba, 32, 32, grey_tl, grey_tr, grey_bl, grey_br, 6);
        else
            expect_upright_quadrants(picture.rgba, 32, 32, top_left, top_right, bottom_left, bottom_right, 12);
    }
}

TEST(DecodePicture, ScalesTheWholePictureToTheTextureSizeEachWayOnItsOwn)
{
    struct Case {
        int w, h, max_side, want_w, want_h;
    };
    // Each side follows the texture_side rule by itself, so the aspect ratio is not kept. 40 goes
    // down to 32 and 90 to 64, while 48 is above the max of 32 and becomes 32, and 24 rounds up to
    // 32, which turns a 2:1 picture into a square.
    const Case cases[] = {
        {800, 600, 16384, 1024, 512},  // one side up, the other down
        {40, 90, 16384, 32, 64},       // both down
        {48, 24, 32, 32, 32},          // width capped at max, height up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        std::vector<uint8_t> jpeg = quadrant_jpeg(c.w, c.h);
        Picture picture;
        ASSERT_TRUE(decode_picture(jpeg.data(), jpeg.size(), c.max_side, &picture)) << failure_reason();
        // The source size must still be that of the JPEG after scaling, apart from width and
        // height, which describe the pixels in rgba.
        EXPECT_EQ(picture.source_width, c.w);
        EXPECT_EQ(picture.source_height, c.h);
        ASSERT_EQ(picture.width, c.want_w);
        ASSERT_EQ(picture.height, c.want_h);
        ASSERT_EQ(picture.rgba.size(), size_t(c.want_w) * c.want_h * 4);
        for (size_t i = 3; i < picture.rgba.size(); i += 4)
            ASSERT_EQ(picture.rgba[i], 255) << "alpha of pixel " << i / 4;
        expect_upright_quadrants(picture.rgba, c.want_w, c.want_h, top_left, top_right, bottom_left, bottom_right, 16);
    }
}

// A fresh directory to work in; the previous working directory is handed back.
static std::string enter_temp_dir(std::string* previous)
{
    *previous = std::filesystem::current_path().string();
    // create_directory returns false when the name is already taken, so the loop draws another
    // number until it has made a directory of its own. Other failures throw and end the test.
    std::filesystem::path dir;
    std::random_device random;
    do
        dir = std::filesystem::temp_directory_path() / ("texture_test_" + std::to_string(random()));
    while (!std::filesystem::create_directory(dir));
    // The working directory belongs to the process. From here on paths such as ./data/logo.jpg
    // lead into the temporary directory, until leave_temp_dir goes back.
    std::filesystem::current_path(dir);
    std::filesystem::create_directory("data");
    return dir.generic_string();  // with / as the show writes paths
}

static void leave_temp_dir(const std::string& dir, const std::string& previous)
{
    // The process has to step out before the directory is deleted: some systems refuse to remove a
    // current directory, and on the others relative paths would stop working.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

static void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Binary mode keeps bytes equal to a newline as they are, and opening cuts off old contents,
    // so a short file written over a longer one keeps no tail. The stream closes on return, so the
    // bytes are with the system before a loader opens the file.
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Splits at newlines and drops them. Text that ends in a newline gives no extra empty line, so
// "a\n" is one line, "a\nb" is two, and empty text is none; the tests count log lines this way.
static std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Only a last line without a newline is left over here; after a final newline start equals the
    // size.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Loads the same path twice with different contents, so the second round also shows that the file
// is read again rather than reused from the first.
TEST(LoadTexture, UploadsUprightWithTheShowsParametersAndLeavesItBound)
{
    ensure_headless_gl();
    struct Case {
        int w, h, want_w, want_h;
    };
    const Case cases[] = {
        {32, 16, 32, 16},  // powers of two: not scaled
        {800, 600, 1024, 512},
    };
    std::string previous;
    std::string dir = enter_temp_dir(&previous);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        write_file("data/quadrants.jpg", quadrant_jpeg(c.w, c.h));
        GLuint name = 0;
        ASSERT_TRUE(load_texture("./data/quadrants.jpg", &name));
        ASSERT_NE(name, 0u);
        GLint bound = 0;
        // Read before anything else binds a texture. The parameter and level queries below have no
        // texture argument, so they describe the loaded texture only because it is still bound.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), name);

        struct Parameter {
            GLenum which;
            GLint want;
        };
        const Parameter parameters[] = {
            {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
            {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
            {GL_TEXTURE_WRAP_S, GL_CLAMP},
            {GL_TEXTURE_WRAP_T, GL_CLAMP},
        };
        for (const Parameter& p : parameters) {
            GLint got = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, p.which, &got);
            EXPECT_EQ(got, p.want) << "parameter 0x" << std::hex << p.which;
        }
        // The two values expected to be 0 start at -1, so a query that fails and writes nothing
        // cannot pass; the others start at 0 and are expected to be something else.
        GLint width = 0, height = 0, format = 0, red = 0, alpha = -1, next_level = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &red);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha);
        // A level that was never given an image reports a width of 0.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &next_level);
        EXPECT_EQ(width, c.want_w);
        EXPECT_EQ(height, c.want_h);
        EXPECT_EQ(format, 3);  // three components, as requested
        EXPECT_GT(red, 0);
        EXPECT_EQ(alpha, 0);
        EXPECT_EQ(next_level, 0) << "no mipmaps";

        std::vector<uint8_t> texels(size_t(c.want_w) * c.want_h * 4);
        // With no padding between rows, the buffer has exactly the layout texel_at computes with.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL hands back the row at t = 0 first, so an upright picture starts with its bottom row.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        expect_upright_quadrants(texels, c.want_w, c.want_h, top_left, top_right, bottom_left, bottom_right, 16);
        glDeleteTextures(1, &name);
        // GL keeps an error until it is asked for, so one check at the end covers the GL calls of
        // the round, those inside load_texture included.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    leave_temp_dir(dir, previous);
}

// Puts one kind of bad file after another at the same place and checks the return value, the
// untouched name and the exact line on stderr.
TEST(LoadTexture, BadInputFailsWithOneLineNamingTheFileAndLeavesTheNameAlone)
{
    ensure_headless_gl();
    std::vector<uint8_t> good = quadrant_jpeg(64, 64, TJPF_RGB, TJSAMP_420);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 24);  // cut inside the scan
    std::vector<uint8_t> bad_precision = with_precision(good, 12);  // 12-bit samples: not for this decoder
    std::vector<uint8_t> end_in_scan = good;                        // end-of-image marker in the middle of the data
    // Two bytes near the end are overwritten, not inserted, so the file keeps its length and 38
    // bytes still follow the early end marker.
    end_in_scan[good.size() - 40] = 0xff;
    end_in_scan[good.size() - 39] = 0xd9;
    // Longer than the eight bytes the expected message quotes, so the case also shows where the
    // quote stops. Printable characters appear as they are and the others as \x with two hex
    // digits.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13};
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};

    // What lies at data/logo.jpg when the load starts; for missing, nothing is put there.
    enum Kind { file, missing, directory, oversized };
    // The claimed sizes test the side and the area apart. 16385x16 is only 262160 pixels but has
    // one long side, while 16384x4097 has no side above 16384 but more than 67 million pixels.
    struct Case {
        const char* name;
        Kind kind;
        std::vector<uint8_t> bytes;
        // Only what is asked for, not where the bytes go: the file is written to data/logo.jpg
        // whatever this says.
        const char* path;
        const char* reason;           // the line ends with it, or contains it where it ends in '*'
        // Kept in 64 bits because the cases go beyond 32: 2^31 + 5 would turn negative as a signed
        // 32-bit number, and 2^32 + 3 would shrink to 3.
        int64_t oversized_bytes = 0;  // the size of an oversized file, which holds no data
    };
    // clang-format off
    const Case cases[] = {
        {"missing", missing, {}, "./data/logo.jpg", "cannot open: No such file or directory"},
        {"directory", directory, {}, "./data/logo.jpg", "is a directory"},
        {"empty", file, {}, "./data/logo.jpg", "empty file"},
        {"PNG", file, png, "./data/logo.jpg", "not a JPEG file (starts with '\\x89PNG\\x0d\\x0a\\x1a\\x0a')"},
        {"GIF", file, gif, "./data/logo.jpg", "not a JPEG file (starts with 'GIF89a\\x01\\x00')"},
        {"one byte", file, {0xff}, "./data/logo.jpg", "not a JPEG file (starts with '\\xff')"},
        {"only SOI", file, {0xff, 0xd8}, "./data/logo.jpg",
         "truncated or corrupt JPEG: no picture frame before the end"},
        {"cut in the header", file, std::vector<uint8_t>(good.begin(), good.begin() + 100),
         "./data/logo.jpg", "truncated or corrupt JPEG: no picture frame before the end"},
        {"truncated", file, truncated, "./data/logo.jpg", "truncated or corrupt JPEG: *"},
        {"end of image mid-scan", file, end_in_scan, "./data/logo.jpg", "truncated or corrupt JPEG: *"},
        {"12-bit", file, bad_precision, "./data/logo.jpg", "corrupt JPEG header: *"},
        {"zero height", file, with_claimed_size(good, 64, 0), "./data/logo.jpg", "zero-sized picture (64x0)"},
        {"zero width", file, with_claimed_size(good, 0, 64), "./data/logo.jpg", "zero-sized picture (0x64)"},
        {"side too long", file, with_claimed_size(good, 16385, 16), "./data/logo.jpg",
         "picture too large (16385x16, *"},
        {"too many pixels", file, with_claimed_size(good, 16384, 4097), "./data/logo.jpg",
         "picture too large (16384x4097, *"},
        {"file over 64 MiB", oversized, {}, "./data/logo.jpg", "file too large (67108865 bytes, *",
         64 * 1024 * 1024 + 1},
        // Sizes a 32-bit size would make negative, or small.
        {"file over 2 GiB", oversized, {}, "./data/logo.jpg", "file too large (2147483653 bytes, *",
         (int64_t(1) << 31) + 5},
        {"file over 4 GiB", oversized, {}, "./data/logo.jpg", "file too large (4294967299 bytes, *",
         (int64_t(1) << 32) + 3},
        {"network path", missing, {}, "./data/http://host/logo.jpg",
         "pictures are not fetched over the network"},
    };
    // clang-format on
    std::string previous;
    std::string dir = enter_temp_dir(&previous);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the directory an earlier case made, and is content when there is nothing to
        // remove.
        std::filesystem::remove_all("data/logo.jpg");
        if (c.kind == file)
            write_file("data/logo.jpg", c.bytes);
        if (c.kind == directory)
            std::filesystem::create_directory("data/logo.jpg");
        if (c.kind == oversized) {
            // Begins as a good JPEG and is then stretched, so its size is the only thing wrong
            // with it.
            write_file("data/logo.jpg", good);
            std::filesystem::resize_file("data/logo.jpg", uintmax_t(c.oversized_bytes));  // sparse
        }
        GLuint name = 0;
        testing::internal::CaptureStderr();
        bool loaded = load_texture(c.path, &name);
        // Taking the text ends the capture before the first check, so failure messages go to the
        // real stderr and the next case can start a new capture.
        std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
        EXPECT_FALSE(loaded);
        EXPECT_EQ(name, 0u);
        ASSERT_EQ(lines.size(), 1u);
        bool network = strstr(c.path, "http://") != nullptr;
        // The directory and the path are joined as they are, so the "./" stays in:
        // <dir>/./data/logo.jpg. The network path is expected without the directory, just as it
        // was passed in.
        std::string want = "texture: " + (network ? std::string() : dir + "/") + c.path + ": " + c.reason;
        // A star stands for wording that is not fixed here. It is taken off, the rest must match
        // the start of the line, and at least one more character must follow.
        if (want.back() == '*') {
            want.pop_back();
            EXPECT_EQ(lines[0].substr(0, want.size()), want);
            EXPECT_GT(lines[0].size(), want.size()) << "the decoder's own words are missing";
        } else {
            EXPECT_EQ(lines[0], want);
        }
    }
    leave_temp_dir(dir, previous);
}

// Fills the whole frame target, whatever the scissor test says.
static void fill_whole_target(float r, float g, float b)
{
    // glClear honours the scissor box, so the test has to be off to reach the bands. It stays off
    // and the clear colour stays changed; callers that need the scissor test switch it on again.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Level 0 of a texture as RGBA bytes.
static std::vector<uint8_t> texture_texels(GLuint texture)
{
    // Leaves this texture bound, so a caller that wants to check the binding must do it before
    // calling.
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // Rows of four-byte texels are a multiple of 4 long, so GL's default pack alignment adds no
    // padding and this size is enough.
    std::vector<uint8_t> texels(size_t(width) * height * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// Runs the whole start-up load twice in one directory, with two good pictures and three bad ones,
// and holds the second run to the textures of the first.
TEST(LoadAssets, ClearsSetsTheLetterboxAndLoadsEveryPictureItCan)
{
    ensure_headless_gl();
    std::string previous;
    std::string dir = enter_temp_dir(&previous);
    std::vector<uint8_t> good = quadrant_jpeg(64, 32);
    write_file("data/logo.jpg", good);
    // star.jpg is missing
    write_file("data/fog.jpg", {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a});
    // The sides go opposite ways, 20 down and 12 up, to the same 16.
    write_file("data/fft.jpg", quadrant_jpeg(20, 12));  // scaled to 16 x 16
    write_file("data/text.jpg", std::vector<uint8_t>(good.begin(), good.end() - 24));

    // The pictures decoded ahead on worker threads must come out as loading them one by
    // one makes them: the same textures, names, lines and state.
    struct Case {
        const char* name;
        bool decoded_ahead;
    };
    // The order matters: the first round fills one_by_one_texels, and the second is compared with
    // it.
    const Case cases[] = {{"loaded one by one", false}, {"decoded ahead", true}};
    std::vector<std::vector<uint8_t>> one_by_one_texels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed load leaves its name alone, so the names start at 0; otherwise the second round
        // could pass on names left by the first.
        tex_logo = tex_star = tex_fog = tex_fft = tex_text = 0;
        // Red everywhere, so the black checked at the end of the round can only come from the
        // clear in load_assets.
        fill_whole_target(1, 0, 0);

        // Starts before the workers do, so a line printed while decoding ahead would be counted
        // too.
        testing::internal::CaptureStderr();
        if (c.decoded_ahead)
            start_loading_assets();
        load_assets();
        std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());

        EXPECT_NE(tex_logo, 0u);
        EXPECT_EQ(tex_star, 0u);
        EXPECT_EQ(tex_fog, 0u);
        EXPECT_NE(tex_fft, 0u);
        EXPECT_NE(tex_fft, tex_logo);
        EXPECT_EQ(tex_text, 0u);
        // text.jpg is reported last and fails, so this also shows that a failed load does not
        // disturb the binding. It has to be read before the binds below.
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), tex_fft) << "the last texture that loaded stays bound";
        GLint width = 0;
        glBindTexture(GL_TEXTURE_2D, tex_logo);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 64) << "tex_logo holds logo.jpg";
        glBindTexture(GL_TEXTURE_2D, tex_fft);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 16) << "tex_fft holds fft.jpg";
        std::vector<std::vector<uint8_t>> texels = {texture_texels(tex_logo), texture_texels(tex_fft)};
        if (one_by_one_texels.empty())
            one_by_one_texels = texels;
        else
            EXPECT_TRUE(texels == one_by_one_texels) << "the textures differ from those loaded one by one";

        // The lines must come in this order in both rounds, whichever worker finishes first. Only
        // the start of each reason is compared; the exact wording is checked in the bad input
        // test.
        const char* failed[] = {"star.jpg: cannot open", "fog.jpg: not a JPEG file", "text.jpg: truncated"};
        ASSERT_EQ(lines.size(), 3u);
        for (int i = 0; i < 3; i++)
            EXPECT_NE(lines[i].find(dir + "/./data/" + failed[i]), std::string::npos) << lines[i];

        // Starts at ones, so a query that writes nothing fails the check for zero.
        GLfloat clear[4] = {1, 1, 1, 1};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_EQ(clear[0] + clear[1] + clear[2] + clear[3], 0.0f);
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(box[0], 0);
        EXPECT_EQ(box[1], 73);
        EXPECT_EQ(box[2], 800);
        EXPECT_EQ(box[3], 494);

        // The start-up clear covered the whole target, bands included.
        std::vector<uint8_t> frame = read_frame();
        // The box covers rows 73 to 566, as 73 + 494 = 567, so these rows take in both sides of
        // each edge, the outermost rows and one in the middle.
        for (int row : {0, 72, 73, 300, 566, 567, 599})
            for (int x : {0, 799})
                EXPECT_EQ(pixel_at(frame, x, row), (Rgb{0, 0, 0})) << "row " << row;
    }
    leave_temp_dir(dir, previous);
}

TEST(LoadAssets, LaterClearsLeaveTheBandsBelowAndAboveTheLetterboxUntouched)
{
    ensure_headless_gl();
    std::string previous;
    std::string dir = enter_temp_dir(&previous);  // no pictures: five log lines
    testing::internal::CaptureStderr();
    load_assets();
    // One line for each picture that is missing; their absence does not keep the letterbox from
    // being set.
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 5u);

    // Red goes everywhere and blue only through the scissor box, so red that survives marks the
    // bands.
    fill_whole_target(1, 0, 0);
    glEnable(GL_SCISSOR_TEST);  // back on, box as load_assets left it
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    expect_letterbox(read_frame(), Rgb{255, 0, 0}, Rgb{0, 0, 255});
    // Back to black, as load_assets left it, so the blue does not leak into later clears.
    glClearColor(0, 0, 0, 0);
    leave_temp_dir(dir, previous);
}

// The GL state the scenes change and rely on, read back as numbers.
struct DrawingState {
    // One flat list in the order drawing_state reads it, which explains the index in a failure
    // message: 0 to 47 are the matrices, 48 the matrix mode, 49 to 55 the switches, 56 to 63 the
    // two colours, 64 to 67 the scissor box, 68 and 69 the point size and line width, 70 and 71
    // the texture generation modes, 72 the stack depth.
    std::vector<GLfloat> values;
};

static DrawingState drawing_state()
{
    DrawingState s;
    // Enums, flags and box sizes all become floats; they are small enough to be held exactly, so
    // comparing for equality is sound.
    auto add = [&](std::initializer_list<GLfloat> v) { s.values.insert(s.values.end(), v); };
    GLfloat matrix[16];
    for (GLenum which : {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX, GL_TEXTURE_MATRIX}) {
        glGetFloatv(which, matrix);
        s.values.insert(s.values.end(), matrix, matrix + 16);
    }
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    add({GLfloat(mode)});
    for (GLenum cap :
         {GL_TEXTURE_2D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_CULL_FACE, GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_BLEND})
        add({GLfloat(glIsEnabled(cap))});
    GLfloat four[4];
    for (GLenum which : {GL_CURRENT_COLOR, GL_COLOR_CLEAR_VALUE}) {
        glGetFloatv(which, four);
        add({four[0], four[1], four[2], four[3]});
    }
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    add({GLfloat(box[0]), GLfloat(box[1]), GLfloat(box[2]), GLfloat(box[3])});
    GLfloat one;
    glGetFloatv(GL_POINT_SIZE, &one);
    add({one});
    glGetFloatv(GL_LINE_WIDTH, &one);
    add({one});
    for (GLenum coord : {GL_S, GL_T}) {
        GLint gen_mode = 0;
        glGetTexGeniv(coord, GL_TEXTURE_GEN_MODE, &gen_mode);
        add({GLfloat(gen_mode)});
    }
    // Catches a push without its pop, which the matrix values alone could miss.
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    add({GLfloat(depth)});
    return s;
}

// Takes a snapshot after load_assets, lets the scenes and some direct calls disturb the state, and
// expects reset_drawing_state to restore each value and blacken the target.
TEST(ResetDrawingState, PutsBackWhatLoadAssetsLeftWhateverTheScenesDrew)
{
    ensure_headless_gl();
    std::string previous;
    std::string dir = enter_temp_dir(&previous);  // no pictures: the scenes draw untextured
    // Captured only to keep the lines about the missing pictures out of the test output.
    testing::internal::CaptureStderr();
    load_assets();
    testing::internal::GetCapturedStderr();
    const DrawingState fresh = drawing_state();

    // Every family once, the tinted fog spiral's colour and the scatter's point size
    // included, and the whole target painted.
    scene_opening_bar(0.5f);
    scene_logo_hold(1.0f);
    scene_spiral_fog(3.0f);
    scene_spiral_star(2.0f);
    scene_spectrum_sprites();
    scene_scatter(5.0f);
    scene_scroller(4.0f);
    glColor3f(0.8f, 0.4f, 0.0f);
    fill_whole_target(1, 0, 0);
    // With the scissor test on and red in the bands, a plain clear would leave the bands red, so
    // the reset has to reach beyond the box.
    glEnable(GL_SCISSOR_TEST);
    // If nothing had changed, the comparison below would pass even with a reset that does nothing.
    ASSERT_FALSE(drawing_state().values == fresh.values);

    reset_drawing_state();
    const DrawingState again = drawing_state();
    ASSERT_EQ(again.values.size(), fresh.values.size());
    for (size_t i = 0; i < fresh.values.size(); i++)
        EXPECT_EQ(again.values[i], fresh.values[i]) << "value " << i;
    std::vector<uint8_t> frame = read_frame();
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](uint8_t v) { return v == 0; }))
        << "the target is not cleared everywhere";
    leave_temp_dir(dir, previous);
}
