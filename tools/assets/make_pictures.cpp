// make_pictures: draws the show's five pictures and writes them as baseline JPEG files.
//
// Usage: make_pictures OUT_DIR   (writes logo.jpg, star.jpg, fog.jpg, fft.jpg, text.jpg)
//
// Everything is drawn here: gradients, shapes, hashed value noise and text from the
// DejaVu fonts (fonts-dejavu-core) rendered with stb_truetype. All sizes are powers of
// two, so the show uploads each picture as it is. Each picture is drawn for the way the
// show stretches it:
//   logo  1024x512 on a quad that fills the 800x600 window: on screen a picture pixel
//         is 0.78 wide and 1.17 high, so glyphs are drawn 1.5 times wider than usual;
//         rows 0-27 and 450-511 (from the top) fall under the letterbox.
//   text  1024x512 on an 800x480 rectangle: glyphs drawn 1.2 times wider.
//   star, fog  256x256, laid on the spirals by their model coordinates and clamped:
//         most triangles take the colours along the edges and in the two top corners,
//         and the texture border (black) halves the edge colours and quarters the
//         corners', so those are drawn at full strength.
//   fft   32x32, shown at about 16x12 screen pixels.
// Canvas rows run from the top of the picture down, as in the JPEG file.

#include <turbojpeg.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef ASSET_FONT_DIR
#define ASSET_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

static const double pi = 3.14159265358979323846;

struct Colour {
    float r, g, b;
};

// A picture being drawn: linear RGB floats in [0, 1], row 0 at the top.
struct Canvas {
    int width, height;
    std::vector<Colour> pixels;
};

// One coverage value per canvas pixel, for text and its glow.
struct Mask {
    int width, height;
    std::vector<float> cover;
};

struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info;
};

static Canvas make_canvas(int width, int height)
{
    Canvas c;
    c.width = width;
    c.height = height;
    c.pixels.assign((size_t)width * height, Colour{0, 0, 0});
    return c;
}

static Mask make_mask(int width, int height)
{
    Mask m;
    m.width = width;
    m.height = height;
    m.cover.assign((size_t)width * height, 0.0f);
    return m;
}

static Colour mix(Colour a, Colour b, double t)
{
    return Colour{(float)(a.r + (b.r - a.r) * t), (float)(a.g + (b.g - a.g) * t), (float)(a.b + (b.b - a.b) * t)};
}

static Colour scale(Colour a, double k)
{
    return Colour{(float)(a.r * k), (float)(a.g * k), (float)(a.b * k)};
}

static Colour add(Colour a, Colour b)
{
    return Colour{a.r + b.r, a.g + b.g, a.b + b.b};
}

static Colour rgb(int hex)
{
    return Colour{((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f};
}

static double smoothstep(double e0, double e1, double x)
{
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

static Colour& pixel(Canvas* c, int x, int y)
{
    return c->pixels[(size_t)y * c->width + x];
}

static void blend(Canvas* c, int x, int y, Colour colour, double alpha)
{
    if (x < 0 || y < 0 || x >= c->width || y >= c->height || alpha <= 0)
        return;
    Colour& p = pixel(c, x, y);
    p = mix(p, colour, std::min(alpha, 1.0));
}

// ---- noise ---------------------------------------------------------------------------

// Integer hash of a lattice point to [0, 1).
static double hash2(int x, int y, uint32_t seed)
{
    uint32_t h = (uint32_t)x * 0x8da6b343u ^ (uint32_t)y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffffff) / 16777216.0;
}

static double value_noise(double x, double y, uint32_t seed)
{
    int xi = (int)std::floor(x), yi = (int)std::floor(y);
    double fx = x - xi, fy = y - yi;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = hash2(xi, yi, seed), b = hash2(xi + 1, yi, seed);
    double c = hash2(xi, yi + 1, seed), d = hash2(xi + 1, yi + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Fractal sum of value noise, periodic in neither direction, in about [0, 1].
static double fbm(double x, double y, int octaves, uint32_t seed)
{
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; o++) {
        sum += amp * value_noise(x, y, seed + o * 101);
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// ---- text ----------------------------------------------------------------------------

static bool load_font(const char* name, Font* font)
{
    std::string path = std::string(ASSET_FONT_DIR) + "/" + name;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "make_pictures: %s: cannot open (install fonts-dejavu-core)\n", path.c_str());
        return false;
    }
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    font->data.resize(size);
    bool ok = fread(font->data.data(), 1, size, file) == (size_t)size;
    fclose(file);
    if (!ok || !stbtt_InitFont(&font->info, font->data.data(), 0)) {
        fprintf(stderr, "make_pictures: %s: not a TrueType font\n", path.c_str());
        return false;
    }
    return true;
}

// Code points of a UTF-8 string (the texts here use only a few Latin-1 signs).
static std::vector<int> code_points(const char* text)
{
    std::vector<int> out;
    for (const unsigned char* p = (const unsigned char*)text; *p;) {
        if (*p < 0x80) {
            out.push_back(*p++);
        } else if ((*p & 0xe0) == 0xc0 && p[1]) {
            out.push_back(((p[0] & 0x1f) << 6) | (p[1] & 0x3f));
            p += 2;
        } else {
            p++;
        }
    }
    return out;
}

// Width in pixels of a line of text: em height px, glyphs widened by stretch, extra
// spacing between letters in pixels.
static double text_width(const Font& font, const char* text, double px, double stretch, double spacing)
{
    float s = stbtt_ScaleForMappingEmToPixels(&font.info, (float)px);
    std::vector<int> cps = code_points(text);
    double w = 0;
    for (size_t i = 0; i < cps.size(); i++) {
        int advance, lsb;
        stbtt_GetCodepointHMetrics(&font.info, cps[i], &advance, &lsb);
        w += advance * s * stretch;
        if (i + 1 < cps.size())
            w += stbtt_GetCodepointKernAdvance(&font.info, cps[i], cps[i + 1]) * s * stretch + spacing;
    }
    return w;
}

// Adds a line of text to the mask, its left end at x and its baseline at row y.
static void text_to_mask(const Font& font, const char* text, double px, double stretch, double spacing, double x,
                         double y, Mask* mask)
{
    float s = stbtt_ScaleForMappingEmToPixels(&font.info, (float)px);
    float sx = (float)(s * stretch), sy = s;
    std::vector<int> cps = code_points(text);
    double pen = x;
    for (size_t i = 0; i < cps.size(); i++) {
        double fx = pen - std::floor(pen);
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBoxSubpixel(&font.info, cps[i], sx, sy, (float)fx, 0, &x0, &y0, &x1, &y1);
        int gw = x1 - x0, gh = y1 - y0;
        if (gw > 0 && gh > 0) {
            std::vector<unsigned char> glyph((size_t)gw * gh);
            stbtt_MakeCodepointBitmapSubpixel(&font.info, glyph.data(), gw, gh, gw, sx, sy, (float)fx, 0, cps[i]);
            int ox = (int)std::floor(pen) + x0, oy = (int)std::lround(y) + y0;
            for (int gy = 0; gy < gh; gy++) {
                for (int gx = 0; gx < gw; gx++) {
                    int mx = ox + gx, my = oy + gy;
                    if (mx < 0 || my < 0 || mx >= mask->width || my >= mask->height)
                        continue;
                    float& m = mask->cover[(size_t)my * mask->width + mx];
                    m = std::max(m, glyph[(size_t)gy * gw + gx] / 255.0f);
                }
            }
        }
        int advance, lsb;
        stbtt_GetCodepointHMetrics(&font.info, cps[i], &advance, &lsb);
        pen += advance * sx;
        if (i + 1 < cps.size())
            pen += stbtt_GetCodepointKernAdvance(&font.info, cps[i], cps[i + 1]) * sx + spacing;
    }
}

// Text centred on column centre_x; shrinks the size until the line fits max_width.
static void centred_text(const Font& font, const char* text, double px, double stretch, double spacing, double centre_x,
                         double y, double max_width, Mask* mask)
{
    double w = text_width(font, text, px, stretch, spacing);
    if (w > max_width) {
        px *= max_width / w;
        w = text_width(font, text, px, stretch, spacing);
    }
    text_to_mask(font, text, px, stretch, spacing, centre_x - w / 2, y, mask);
}

// Box blur, run three times (close to a Gaussian), radius in pixels.
static Mask blurred(const Mask& in, int radius)
{
    Mask a = in, b = in;
    for (int pass = 0; pass < 3; pass++) {
        for (int y = 0; y < a.height; y++) {
            double sum = 0;
            for (int x = -radius; x <= radius; x++)
                sum += a.cover[(size_t)y * a.width + std::clamp(x, 0, a.width - 1)];
            for (int x = 0; x < a.width; x++) {
                b.cover[(size_t)y * a.width + x] = (float)(sum / (2 * radius + 1));
                sum += a.cover[(size_t)y * a.width + std::min(x + radius + 1, a.width - 1)];
                sum -= a.cover[(size_t)y * a.width + std::max(x - radius, 0)];
            }
        }
        for (int x = 0; x < a.width; x++) {
            double sum = 0;
            for (int y = -radius; y <= radius; y++)
                sum += b.cover[(size_t)std::clamp(y, 0, a.height - 1) * a.width + x];
            for (int y = 0; y < a.height; y++) {
                a.cover[(size_t)y * a.width + x] = (float)(sum / (2 * radius + 1));
                sum += b.cover[(size_t)std::min(y + radius + 1, a.height - 1) * a.width + x];
                sum -= b.cover[(size_t)std::max(y - radius, 0) * a.width + x];
            }
        }
    }
    return a;
}

// Paints the mask onto the canvas; the colour may vary with the row (top to bottom).
static void paint(Canvas* c, const Mask& m, Colour top, Colour bottom, int row_top, int row_bottom, double opacity)
{
    for (int y = 0; y < c->height; y++) {
        double t = std::clamp((double)(y - row_top) / std::max(1, row_bottom - row_top), 0.0, 1.0);
        Colour colour = mix(top, bottom, t);
        for (int x = 0; x < c->width; x++)
            blend(c, x, y, colour, m.cover[(size_t)y * m.width + x] * opacity);
    }
}

// Adds light: the colour times the mask, brightening what is there.
static void glow(Canvas* c, const Mask& m, Colour colour, double strength)
{
    for (int y = 0; y < c->height; y++) {
        for (int x = 0; x < c->width; x++) {
            double k = m.cover[(size_t)y * m.width + x] * strength;
            Colour& p = pixel(c, x, y);
            p = add(p, scale(colour, k));
        }
    }
}

// ---- output --------------------------------------------------------------------------

static bool write_jpeg(const Canvas& c, const std::string& path)
{
    std::vector<unsigned char> rgb8((size_t)c.width * c.height * 3);
    for (int y = 0; y < c.height; y++) {
        for (int x = 0; x < c.width; x++) {
            const Colour& p = c.pixels[(size_t)y * c.width + x];
            // A little fixed dither so the long gradients do not band.
            double d = hash2(x, y, 77) - 0.5;
            unsigned char* o = &rgb8[((size_t)y * c.width + x) * 3];
            o[0] = (unsigned char)std::clamp(std::lround(p.r * 255.0 + d), 0L, 255L);
            o[1] = (unsigned char)std::clamp(std::lround(p.g * 255.0 + d), 0L, 255L);
            o[2] = (unsigned char)std::clamp(std::lround(p.b * 255.0 + d), 0L, 255L);
        }
    }
    tjhandle tj = tjInitCompress();
    if (!tj)
        return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Quality 95, no chroma subsampling, baseline (not progressive).
    int rc =
        tjCompress2(tj, rgb8.data(), c.width, 0, c.height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, TJFLAG_ACCURATEDCT);
    bool ok = rc == 0;
    if (!ok)
        fprintf(stderr, "make_pictures: %s: %s\n", path.c_str(), tjGetErrorStr2(tj));
    if (ok) {
        FILE* file = fopen(path.c_str(), "wb");
        ok = file && fwrite(jpeg, 1, size, file) == size;
        if (file && fclose(file) != 0)
            ok = false;
        if (!ok)
            fprintf(stderr, "make_pictures: %s: cannot write\n", path.c_str());
    }
    tjFree(jpeg);
    tjDestroy(tj);
    return ok;
}

// ---- the pictures --------------------------------------------------------------------

static Font font_bold, font_book, font_oblique;

// The title over a low sun and a grid floor, in the visible band of rows 28-449.
static Canvas draw_logo()
{
    const int w = 1024, h = 512;
    const int horizon = 372;
    Canvas c = make_canvas(w, h);
    // Sky: deep indigo at the top to a warm magenta at the horizon, with a few stars.
    for (int y = 0; y < horizon; y++) {
        double t = (double)y / horizon;
        Colour sky =
            t < 0.6 ? mix(rgb(0x07041a), rgb(0x2a0b4a), t / 0.6) : mix(rgb(0x2a0b4a), rgb(0xb0246a), (t - 0.6) / 0.4);
        for (int x = 0; x < w; x++) {
            Colour p = sky;
            double n = hash2(x, y, 5);
            if (n > 0.9985 && y < horizon - 60)
                p = add(p, scale(rgb(0xc8d8ff), (n - 0.9985) / 0.0015 * (1 - t)));
            pixel(&c, x, y) = p;
        }
    }
    // Sun: a disc behind the title, yellow to rose, cut by bars that thicken downwards.
    const double sun_x = 512, sun_y = 250, sun_r = 175;
    for (int y = 0; y < horizon; y++) {
        for (int x = 0; x < w; x++) {
            double dx = (x - sun_x) / 1.5, dy = y - sun_y;  // round on screen
            double d = std::sqrt(dx * dx + dy * dy);
            double inside = 1.0 - smoothstep(sun_r - 1.5, sun_r + 1.5, d);
            double t = (y - (sun_y - sun_r)) / (2 * sun_r);
            Colour sun = t < 0.5 ? mix(rgb(0xfff27a), rgb(0xff9a3c), t / 0.5)
                                 : mix(rgb(0xff9a3c), rgb(0xff3c8a), (t - 0.5) / 0.5);
            if (y > sun_y) {
                double band = std::fmod(y - sun_y, 26.0);
                double gap = 2.0 + (y - sun_y) / sun_r * 12.0;
                if (band < gap)
                    inside = 0;
            }
            blend(&c, x, y, sun, inside);
            double halo = std::exp(-std::max(0.0, d - sun_r) / 40.0) * (d > sun_r ? 0.35 : 0.0);
            Colour& p = pixel(&c, x, y);
            p = add(p, scale(rgb(0xff5a8a), halo));
        }
    }
    // Floor: dark violet with a grid in perspective towards the horizon's centre.
    for (int y = horizon; y < h; y++) {
        double depth = (y - horizon + 6.0) / (h - horizon);
        for (int x = 0; x < w; x++) {
            Colour p = mix(rgb(0x1a0630), rgb(0x07020f), depth);
            double z = 1.0 / depth;  // distance along the floor
            double gz = std::fabs(std::fmod(z * 3.0, 1.0) - 0.5);
            double line_z = smoothstep(0.5 - 0.06 * depth * 3, 0.5, gz);
            double u = (x - 512.0) / (depth * 140.0);  // across the floor
            double gu = std::fabs(std::fmod(std::fabs(u), 1.0) - 0.5);
            double line_u = smoothstep(0.5 - 0.04 / depth * depth * 2.5, 0.5, gu);
            double l = std::max(line_z, line_u) * (0.35 + 0.65 * depth);
            p = add(p, scale(rgb(0x3ee8ff), l * 0.9));
            pixel(&c, x, y) = p;
        }
    }
    // Horizon line.
    for (int x = 0; x < w; x++) {
        for (int y = horizon - 2; y <= horizon + 1; y++)
            blend(&c, x, y, rgb(0xffd0f0), y == horizon || y == horizon - 1 ? 0.9 : 0.4);
    }

    // Title: "holmquaver/" above "quillonbrasket". 1.5 times wider glyphs for the stretch.
    const double stretch = 1.5;
    Mask small = make_mask(w, h), big = make_mask(w, h);
    centred_text(font_bold, "holmquaver/", 46, stretch, 6, 512, 150, 800, &small);
    centred_text(font_bold, "quillonbrasket", 84, stretch, 2, 512, 300, 960, &big);
    Mask small_glow = blurred(small, 6), big_glow = blurred(big, 9), big_edge = blurred(big, 2);
    glow(&c, small_glow, rgb(0x40e0ff), 1.2);
    paint(&c, small, rgb(0xe8fbff), rgb(0x8ff0ff), 115, 150, 1.0);
    glow(&c, big_glow, rgb(0xff40b0), 1.3);
    paint(&c, big_edge, rgb(0x12052a), rgb(0x12052a), 0, 1, 1.6);
    // Chrome: light sky above the middle line, a dark band, then a bright rim below.
    for (int y = 0; y < h; y++) {
        double t = (y - 236.0) / (320.0 - 236.0);
        Colour colour;
        if (t < 0.5)
            colour = mix(rgb(0xffffff), rgb(0x7ad8ff), t / 0.5);
        else if (t < 0.56)
            colour = rgb(0x1d2a6e);
        else
            colour = mix(rgb(0x3558c8), rgb(0xfff0c8), (t - 0.56) / 0.44);
        for (int x = 0; x < w; x++)
            blend(&c, x, y, colour, big.cover[(size_t)y * w + x]);
    }
    return c;
}

// Colours along the edges and in the corners of the spiral pictures; most triangles of
// the spirals show only these (see the header).
struct EdgeDesign {
    Colour top_left, top_right, bottom_left, bottom_right;
    double stripe_px;  // period of the bands along each edge
    double stripe_depth;
};

static Colour edge_colour(const EdgeDesign& e, double u, double v, double along)
{
    Colour top = mix(e.top_left, e.top_right, u);
    Colour bottom = mix(e.bottom_left, e.bottom_right, u);
    Colour c = mix(top, bottom, v);
    double band = 0.5 + 0.5 * std::cos(2 * pi * along / e.stripe_px);
    return scale(c, 1.0 - e.stripe_depth * band);
}

// Blends the edge design into a frame of the picture: full at the outermost pixel,
// fading out over width pixels.
static void frame_edges(Canvas* c, const EdgeDesign& e, int width)
{
    int n = c->width;
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            int d = std::min(std::min(x, y), std::min(n - 1 - x, n - 1 - y));
            if (d >= width)
                continue;
            double u = (double)x / (n - 1), v = (double)y / (n - 1);
            // Bands run across each edge: along the left and right edges they change
            // with the row, along the top and bottom with the column.
            bool side = std::min(x, n - 1 - x) < std::min(y, n - 1 - y);
            Colour colour = edge_colour(e, u, v, side ? y : x);
            double k = 1.0 - smoothstep(0, width, d);
            blend(c, x, y, colour, k);
        }
    }
}

// A four-pointed star over a field of small stars, framed by bright coloured edges.
static Canvas draw_star()
{
    const int n = 256;
    Canvas c = make_canvas(n, n);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            double u = (x - 127.5) / 128.0, v = (y - 127.5) / 128.0;
            double r = std::sqrt(u * u + v * v);
            Colour p = mix(rgb(0x1b2a8a), rgb(0x080626), std::min(1.0, r));
            double neb = fbm(x / 40.0, y / 40.0, 4, 9);
            p = add(p, scale(rgb(0x6a2a9a), smoothstep(0.45, 0.8, neb) * 0.5));
            double s = hash2(x, y, 3);
            if (s > 0.994)
                p = add(p, scale(rgb(0xffffff), (s - 0.994) / 0.006));
            // The star: a bright core, long rays along the axes and short ones diagonally.
            double core = std::exp(-r * r / 0.004);
            double rays = std::exp(-std::fabs(u) * 60) * std::exp(-std::fabs(v) * 3.5)
                + std::exp(-std::fabs(v) * 60) * std::exp(-std::fabs(u) * 3.5);
            double du = (u + v) * 0.7071, dv = (u - v) * 0.7071;
            double diag = std::exp(-std::fabs(du) * 50) * std::exp(-std::fabs(dv) * 8)
                + std::exp(-std::fabs(dv) * 50) * std::exp(-std::fabs(du) * 8);
            double halo = std::exp(-r / 0.18) * 0.5;
            p = add(p, scale(rgb(0xfff6d8), core + rays + 0.6 * diag));
            p = add(p, scale(rgb(0x6ab8ff), halo));
            pixel(&c, x, y) = p;
        }
    }
    EdgeDesign e = {rgb(0xffd040), rgb(0x50e8ff), rgb(0xff40c0), rgb(0xa060ff), 32.0, 0.35};
    frame_edges(&c, e, 28);
    return c;
}

// Soft mist in pale warm and cool tones; the fog spiral is often tinted orange, which
// keeps only red and some green, so every colour here carries both.
static Canvas draw_fog()
{
    const int n = 256;
    Canvas c = make_canvas(n, n);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            double wx = x / 64.0 + 0.8 * fbm(x / 90.0, y / 90.0, 3, 21);
            double wy = y / 64.0 + 0.8 * fbm(x / 90.0 + 5.2, y / 90.0 + 1.3, 3, 22);
            double m = fbm(wx, wy, 5, 23);
            double m2 = fbm(wx * 1.7 + 3.1, wy * 1.7, 4, 24);
            Colour p = mix(rgb(0x4a5a78), rgb(0xd8d0e8), smoothstep(0.25, 0.75, m));
            p = mix(p, rgb(0xffe6c8), smoothstep(0.55, 0.85, m2) * 0.7);
            pixel(&c, x, y) = p;
        }
    }
    EdgeDesign e = {rgb(0xfff0b8), rgb(0xb8fff0), rgb(0xffa8c8), rgb(0xd0c0ff), 42.0, 0.3};
    frame_edges(&c, e, 36);
    return c;
}

// The spectrum sprite: a bright disc with a coloured rim and a small sparkle.
static Canvas draw_fft()
{
    const int n = 32;
    Canvas c = make_canvas(n, n);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            double u = (x - 15.5) / 16.0, v = (y - 15.5) / 16.0;
            double r = std::sqrt(u * u + v * v);
            Colour p = mix(rgb(0x2a0850), rgb(0x0c0220), std::min(1.0, r));
            double rim = std::exp(-std::pow((r - 0.62) / 0.12, 2));
            p = add(p, scale(rgb(0xff3ca0), rim));
            p = add(p, scale(rgb(0x40f0ff), std::exp(-r * r / 0.18)));
            p = add(p, scale(rgb(0xffffff), std::exp(-r * r / 0.04)));
            double spark = std::exp(-std::fabs(u) * 14) * std::exp(-std::fabs(v) * 2.5)
                + std::exp(-std::fabs(v) * 14) * std::exp(-std::fabs(u) * 2.5);
            p = add(p, scale(rgb(0xfff8e0), spark * 0.6));
            pixel(&c, x, y) = p;
        }
    }
    return c;
}

// Credits and greetings for the scroller; glyphs 1.2 times wider for the stretch.
static Canvas draw_text()
{
    const int w = 1024, h = 512;
    Canvas c = make_canvas(w, h);
    for (int y = 0; y < h; y++) {
        double t = (double)y / h;
        Colour bg = mix(rgb(0x070a1c), rgb(0x12061e), t);
        if (y % 4 == 0)
            bg = scale(bg, 0.8);
        for (int x = 0; x < w; x++) {
            double edge = smoothstep(0.0, 0.12, std::min(x, w - 1 - x) / (double)w);
            pixel(&c, x, y) = scale(bg, 0.6 + 0.4 * edge);
        }
    }
    const double stretch = 1.2, width_max = 940;
    struct Line {
        const Font* font;
        const char* text;
        double px, baseline;
        Colour top, bottom;
        double glow_strength;
    };
    const Line lines[] = {
        {&font_bold, "quillonbrasket", 58, 74, rgb(0xfff2a0), rgb(0xff8a3c), 0.9},
        {&font_oblique, "a holmquaver production", 26, 110, rgb(0xc8b8e8), rgb(0xc8b8e8), 0.0},
        {&font_bold, "greetings to", 36, 296, rgb(0xff9ad0), rgb(0xff5aa8), 0.6},
        {&font_book, "Vellum Stokers \xc2\xb7 Orrery Nine \xc2\xb7 Saltmarsh Orbit", 29, 340, rgb(0xffffff),
         rgb(0xd8e8ff), 0.0},
        {&font_book, "Twelve Copper Wicks \xc2\xb7 Brindle Okapi", 29, 378, rgb(0xffffff), rgb(0xd8e8ff), 0.0},
        {&font_book, "Ferrule & Thimble \xc2\xb7 Glasswort Assembly \xc2\xb7 Pumice Lark", 29, 416, rgb(0xffffff),
         rgb(0xd8e8ff), 0.0},
        {&font_oblique, "thanks for watching", 26, 468, rgb(0x9ad8ff), rgb(0x9ad8ff), 0.0},
    };
    for (const Line& line : lines) {
        Mask m = make_mask(w, h);
        centred_text(*line.font, line.text, line.px, stretch, 0, 512, line.baseline, width_max, &m);
        if (line.glow_strength > 0)
            glow(&c, blurred(m, 5), line.bottom, line.glow_strength);
        int top = (int)(line.baseline - line.px * 0.75);
        paint(&c, blurred(m, 1), rgb(0x000000), rgb(0x000000), 0, 1, 0.7);
        paint(&c, m, line.top, line.bottom, top, (int)line.baseline, 1.0);
    }
    // Credits in two columns: the job right-aligned left of the middle, the name after it.
    const char* jobs[3] = {"code", "music", "pictures"};
    for (int i = 0; i < 3; i++) {
        double baseline = 168 + i * 38;
        Mask job = make_mask(w, h), name = make_mask(w, h);
        double jw = text_width(font_book, jobs[i], 29, stretch, 0);
        text_to_mask(font_book, jobs[i], 29, stretch, 0, 490 - jw, baseline, &job);
        text_to_mask(font_bold, "holmquaver", 29, stretch, 0, 534, baseline, &name);
        paint(&c, job, rgb(0x7ae8ff), rgb(0x7ae8ff), 0, 1, 1.0);
        paint(&c, name, rgb(0xffffff), rgb(0xffffff), 0, 1, 1.0);
    }
    // Thin rules between the parts.
    for (int rule : {128, 254}) {
        for (int x = 262; x < 762; x++) {
            double k = 1.0 - std::fabs(x - 512.0) / 250.0;
            blend(&c, x, rule, rgb(0xff70c0), k);
            blend(&c, x, rule + 1, rgb(0x7040a0), k * 0.6);
        }
    }
    return c;
}

// Draws the five pictures into the folder given as the only argument.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_pictures OUT_DIR\n");
        return 2;
    }
    if (!load_font("DejaVuSans-Bold.ttf", &font_bold) || !load_font("DejaVuSans.ttf", &font_book)
        || !load_font("DejaVuSans-Oblique.ttf", &font_oblique)) {
        return 1;
    }
    std::string dir = argv[1];
    bool ok = write_jpeg(draw_logo(), dir + "/logo.jpg");
    ok = write_jpeg(draw_star(), dir + "/star.jpg") && ok;
    ok = write_jpeg(draw_fog(), dir + "/fog.jpg") && ok;
    ok = write_jpeg(draw_fft(), dir + "/fft.jpg") && ok;
    ok = write_jpeg(draw_text(), dir + "/text.jpg") && ok;
    return ok ? 0 : 1;
}
