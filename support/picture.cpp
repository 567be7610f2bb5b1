// The picture decoder: JPEG bytes in memory to texture-sized RGBA rows, bottom row first.
// Pure: no files, no GL, so a fuzzer can drive it with any bytes.
#include "support/support.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stb_image_resize.h>  // the implementation lives in libstb
#include <turbojpeg.h>

// Header limits checked before any pixel memory is taken (the side limit is in
// support.h): the largest picture costs 64 Mpx * 4 bytes = 256 MiB while decoding.
static const long long max_picture_pixels = 64LL * 1024 * 1024;

static bool too_large(int width, int height)
{
    return width > max_picture_side || height > max_picture_side || (long long)width * height > max_picture_pixels;
}

// Up to 8 first bytes of something that is not a JPEG, printable ones as they are and the
// rest as \xNN: a PNG file starts with \x89PNG\x0d\x0a\x1a\x0a.
static void describe_start(const uint8_t* bytes, size_t size, char* text, size_t capacity)
{
    size_t used = 0;
    text[0] = '\0';
    for (size_t i = 0; i < size && i < 8 && used + 5 < capacity; i++) {
        uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'')
            used += snprintf(text + used, capacity - used, "%c", c);
        else
            used += snprintf(text + used, capacity - used, "\\x%02x", c);
    }
}

// What the markers before the first scan say, read without the decoder so that absurd
// sizes are refused before it takes any memory.
struct HeaderFacts {
    bool has_frame;     // a start-of-frame segment was seen
    int width, height;  // pixels, from the first start-of-frame segment
    bool adobe;         // an Adobe APP14 segment: CMYK is stored inverted (0 = full ink), which
                        // is also how libjpeg-turbo writes and reads it
};

static HeaderFacts read_header_facts(const uint8_t* bytes, size_t size)
{
    HeaderFacts facts = {false, 0, 0, false};
    size_t at = 2;  // past SOI
    while (at + 4 <= size) {
        if (bytes[at] != 0xff)
            break;
        uint8_t marker = bytes[at + 1];
        if (marker == 0xff) {  // fill byte
            at++;
            continue;
        }
        if (marker == 0xda || marker == 0xd9)  // start of scan, end of image
            break;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length field
            at += 2;
            continue;
        }
        size_t length = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];  // counts itself
        if (length < 2)
            break;
        const uint8_t* body = bytes + at + 4;
        size_t body_size = size - (at + 4) < length - 2 ? size - (at + 4) : length - 2;
        // Start of frame: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame && !facts.has_frame && body_size >= 5) {
            facts.has_frame = true;
            facts.height = (body[1] << 8) | body[2];
            facts.width = (body[3] << 8) | body[4];
        }
        if (marker == 0xee && body_size >= 5 && memcmp(body, "Adobe", 5) == 0)
            facts.adobe = true;
        at += 2 + length;
    }
    return facts;
}

// CMYK pixels to RGB in place, 4 bytes each; the fourth byte becomes 255.
static void cmyk_to_rgba(uint8_t* pixels, size_t count, bool inverted)
{
    for (size_t i = 0; i < count; i++) {
        uint8_t* p = pixels + i * 4;
        // Amount of each primary left over after the ink, as 0..255.
        int c = inverted ? p[0] : 255 - p[0];
        int m = inverted ? p[1] : 255 - p[1];
        int y = inverted ? p[2] : 255 - p[2];
        int k = inverted ? p[3] : 255 - p[3];
        p[0] = uint8_t((c * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((y * k + 127) / 255);
        p[3] = 255;
    }
}

// Sizes a pixel buffer; false when the memory cannot be had.
static bool reserve(std::vector<uint8_t>* pixels, size_t bytes)
{
    try {
        pixels->resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Texture side for a picture side: above max_side it is max_side, otherwise the power of
// two nearest on a log scale (rounded up from sqrt(2) times the power below). Sides below
// 1 give 1.
int texture_side(int picture_side, int max_side)
{
    if (picture_side > max_side)
        return max_side;
    if (picture_side < 1)
        return 1;
    // Double precision, as the rounding at the sqrt(2) boundaries (362/363) depends on it.
    int k = int(std::floor(std::log(double(picture_side)) / std::log(2.0) + 0.5));
    return k > 30 ? max_side : 1 << k;  // 2^31 does not fit; only sides near INT_MAX get here
}

// Decodes a JPEG in memory to RGBA rows, bottom row first, scaled to its texture size.
bool decode_picture(const uint8_t* bytes, size_t size, int max_side, Picture* out)
{
    if (size == 0)
        return set_failure_reason("empty file");
    if (size < 2 || bytes[0] != 0xff || bytes[1] != 0xd8) {
        char start[64];
        describe_start(bytes, size, start, sizeof start);
        return set_failure_reason("not a JPEG file (starts with '%s')", start);
    }
    if (max_side < 1)
        return set_failure_reason("no usable texture size limit (%d)", max_side);
    if (size > 0xffffffffu)  // TurboJPEG takes sizes as unsigned long, 32 bits on some systems
        return set_failure_reason("file too large (%zu bytes)", size);

    HeaderFacts facts = read_header_facts(bytes, size);
    if (facts.has_frame && (facts.width < 1 || facts.height < 1))
        return set_failure_reason("zero-sized picture (%dx%d)", facts.width, facts.height);
    if (facts.has_frame && too_large(facts.width, facts.height))
        return set_failure_reason("picture too large (%dx%d, limit %d a side and %lld pixels)", facts.width,
                                  facts.height, max_picture_side, max_picture_pixels);

    tjhandle decoder = tjInitDecompress();
    if (!decoder)
        return set_failure_reason("cannot start the JPEG decoder: %s", tjGetErrorStr2(nullptr));

    bool ok = false;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    std::vector<uint8_t> source;
    if (tjDecompressHeader3(decoder, bytes, (unsigned long)size, &w, &h, &subsampling, &colorspace) != 0) {
        set_failure_reason("corrupt JPEG header: %s", tjGetErrorStr2(decoder));
    } else if (w < 1 || h < 1) {
        // Tables but no frame: what is left of a file cut off inside its header.
        set_failure_reason("truncated or corrupt JPEG: no picture frame before the end");
    } else if (too_large(w, h)) {
        set_failure_reason("picture too large (%dx%d, limit %d a side and %lld pixels)", w, h, max_picture_side,
                           max_picture_pixels);
    } else {
        bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
        // Stop at the first warning: libjpeg's warnings are truncated or corrupt data,
        // which it would otherwise paper over with grey. The scan limit guards against
        // progressive files with huge numbers of scans.
        int flags = TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
        if (!reserve(&source, size_t(w) * h * 4)) {
            set_failure_reason("out of memory for %dx%d pixels", w, h);
        } else if (tjDecompress2(decoder, bytes, (unsigned long)size, source.data(), w, w * 4, h,
                                 cmyk ? TJPF_CMYK : TJPF_RGBA, flags)
                   != 0) {
            set_failure_reason("%s JPEG: %s",
                               tjGetErrorCode(decoder) == TJERR_WARNING ? "truncated or corrupt" : "undecodable",
                               tjGetErrorStr2(decoder));
        } else {
            if (cmyk)
                cmyk_to_rgba(source.data(), size_t(w) * h, facts.adobe);
            ok = true;
        }
    }
    tjDestroy(decoder);
    if (!ok)
        return false;

    int width = texture_side(w, max_side);
    int height = texture_side(h, max_side);
    out->source_width = w;
    out->source_height = h;
    out->width = width;
    out->height = height;
    if (width == w && height == h) {
        out->rgba.swap(source);
        return true;
    }
    // Each direction scaled by itself; stb picks Catmull-Rom to enlarge and Mitchell to
    // shrink. Rows stay bottom first, the filter does not care.
    if (!reserve(&out->rgba, size_t(width) * height * 4))
        return set_failure_reason("out of memory for a %dx%d texture", width, height);
    if (!stbir_resize_uint8(source.data(), w, h, w * 4, out->rgba.data(), width, height, width * 4, 4)) {
        out->rgba.clear();
        return set_failure_reason("cannot scale %dx%d to %dx%d", w, h, width, height);
    }
    // The filter can ring; alpha is opaque whatever it made of the 255s.
    for (size_t i = 3; i < out->rgba.size(); i += 4)
        out->rgba[i] = 255;
    return true;
}
