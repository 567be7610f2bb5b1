// make_icon: draws the show's icon (the design of tools/install/quillonbrasket.svg) at the
// sizes desktops and Windows use and writes it as PNG files and one Windows icon.
//
// Usage: make_icon OUT_DIR
//   writes quillonbrasket-N.png for N in 16 24 32 48 64 128 256 and quillonbrasket.ico,
//   which holds those seven PNG files as its entries.
//
// The design is laid out on a 256x256 square, as in the SVG: a black square with rounded
// corners, a dark violet band across its middle, two orange and magenta curves (each two
// quadratic Bezier pieces, the second reflecting the first's control point, stroked 10
// wide with round caps) and a white bar at 85 % over them. Each pixel is the average of a
// grid of samples, each sample's shapes given a coverage from its distance to their edges
// over one sample's width, so every size is antialiased alike. The same build gives the
// same bytes on every run: nothing depends on the time, the machine or the order of
// threads, and libspng writes no time chunk.

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const double design_size = 256;  // the SVG's viewBox side, in design units

struct Point {
    double x, y;
};

// A colour with its alpha, components in [0, 1], not premultiplied.
struct Paint {
    double r, g, b, a;
};

// One stroked curve: its polyline in design units and its paint.
struct Stroke {
    std::vector<Point> line;
    Paint paint;
};

static const double stroke_half_width = 5;  // stroke-width 10
// Pieces of polyline per Bezier piece: the curves span about 100 units, where 48 chords
// stay within 0.05 units of the curve, far below a sample at any size written here.
static const int chords_per_piece = 48;

static Paint paint_from_hex(uint32_t rgb, double alpha)
{
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}

// Appends the quadratic Bezier from `from` through control `control` to `to` as chords,
// leaving out its first point (the previous piece's last).
static void add_quadratic(std::vector<Point>* line, Point from, Point control, Point to)
{
    for (int i = 1; i <= chords_per_piece; i++) {
        double t = double(i) / chords_per_piece;
        double u = 1 - t;
        line->push_back({u * u * from.x + 2 * u * t * control.x + t * t * to.x,
                         u * u * from.y + 2 * u * t * control.y + t * t * to.y});
    }
}

// "M start Q control middle T end": the second piece's control point is the first's
// reflected through the middle point.
static Stroke smooth_curve(Point start, Point control, Point middle, Point end, Paint paint)
{
    Stroke stroke{{start}, paint};
    add_quadratic(&stroke.line, start, control, middle);
    Point reflected{2 * middle.x - control.x, 2 * middle.y - control.y};
    add_quadratic(&stroke.line, middle, reflected, end);
    return stroke;
}

static double distance_to_segment(Point p, Point a, Point b)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Coverage of a shape at a sample whose signed distance to the shape's edge is `inside`
// (positive inside), with a sample `sample_size` wide: a linear ramp across one sample.
static double coverage(double inside, double sample_size)
{
    return std::clamp(inside / sample_size + 0.5, 0.0, 1.0);
}

// Signed distance inside an axis-aligned box with corners rounded by `radius`.
static double inside_rounded_box(Point p, double x0, double y0, double x1, double y1, double radius)
{
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double qx = std::fabs(p.x - cx) - ((x1 - x0) / 2 - radius);
    double qy = std::fabs(p.y - cy) - ((y1 - y0) / 2 - radius);
    double outside = std::sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(qy, 0.0) * std::max(qy, 0.0))
        + std::min(std::max(qx, qy), 0.0);
    return radius - outside;
}

// Premultiplied colour of a sample being painted, shapes laid over it in the SVG's order.
struct Sample {
    double r = 0, g = 0, b = 0, a = 0;
};

static void paint_over(Sample* s, Paint paint, double cover)
{
    double alpha = paint.a * cover;
    s->r = paint.r * alpha + s->r * (1 - alpha);
    s->g = paint.g * alpha + s->g * (1 - alpha);
    s->b = paint.b * alpha + s->b * (1 - alpha);
    s->a = alpha + s->a * (1 - alpha);
}

static std::vector<Stroke> design_strokes()
{
    return {smooth_curve({40, 168}, {96, 40}, {128, 128}, {216, 88}, paint_from_hex(0xff6a00, 1)),
            smooth_curve({40, 128}, {96, 200}, {144, 112}, {216, 152}, paint_from_hex(0xe040fb, 1))};
}

static Sample paint_sample(Point p, double sample_size, const std::vector<Stroke>& strokes)
{
    Sample s;
    paint_over(&s, paint_from_hex(0x000000, 1), coverage(inside_rounded_box(p, 0, 0, 256, 256, 32), sample_size));
    paint_over(&s, paint_from_hex(0x1a0f2e, 1), coverage(inside_rounded_box(p, 0, 56, 256, 200, 0), sample_size));
    for (const Stroke& stroke : strokes) {
        double nearest = 1e9;
        for (size_t i = 1; i < stroke.line.size(); i++)
            nearest = std::min(nearest, distance_to_segment(p, stroke.line[i - 1], stroke.line[i]));
        paint_over(&s, stroke.paint, coverage(stroke_half_width - nearest, sample_size));
    }
    paint_over(&s, paint_from_hex(0xffffff, 0.85), coverage(inside_rounded_box(p, 40, 120, 160, 136, 0), sample_size));
    return s;
}

static uint8_t to_byte(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// Draws the icon `size` pixels square: RGBA rows, top row first, alpha not premultiplied.
static std::vector<uint8_t> draw_icon(int size)
{
    // At least about 1024 samples across the picture, so a 16-pixel icon gets 64x64 a pixel.
    int grid = std::max(4, (1024 + size - 1) / size);
    double pixel_size = design_size / size;
    double sample_size = pixel_size / grid;
    std::vector<Stroke> strokes = design_strokes();
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            Sample sum;
            for (int j = 0; j < grid; j++) {
                for (int i = 0; i < grid; i++) {
                    Point p{(x + (i + 0.5) / grid) * pixel_size, (y + (j + 0.5) / grid) * pixel_size};
                    Sample s = paint_sample(p, sample_size, strokes);
                    sum.r += s.r;
                    sum.g += s.g;
                    sum.b += s.b;
                    sum.a += s.a;
                }
            }
            double n = double(grid) * grid;
            double a = sum.a / n;
            uint8_t* out = &rgba[(size_t(y) * size + x) * 4];
            out[0] = a > 0 ? to_byte(sum.r / n / a) : 0;
            out[1] = a > 0 ? to_byte(sum.g / n / a) : 0;
            out[2] = a > 0 ? to_byte(sum.b / n / a) : 0;
            out[3] = to_byte(a);
        }
    }
    return rgba;
}

// Encodes RGBA rows as a PNG file in memory. Empty with the reason in *error on failure.
static std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, int size, std::string* error)
{
    std::vector<uint8_t> png;
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!context) {
        *error = "out of memory";
        return png;
    }
    spng_ihdr header = {};
    header.width = uint32_t(size);
    header.height = uint32_t(size);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int code = spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    if (!code)
        code = spng_set_ihdr(context, &header);
    if (!code)
        code = spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, 9);
    if (!code)
        code = spng_encode_image(context, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (!code) {
        size_t length = 0;
        void* buffer = spng_get_png_buffer(context, &length, &code);
        if (buffer) {
            png.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
            free(buffer);
        }
    }
    if (code)
        *error = spng_strerror(code);
    spng_ctx_free(context);
    return png;
}

static void put_le16(std::vector<uint8_t>* out, uint32_t v)
{
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

static void put_le32(std::vector<uint8_t>* out, uint32_t v)
{
    put_le16(out, v & 0xffff);
    put_le16(out, v >> 16);
}

// A Windows icon file holding PNG images: the 6-byte header, one 16-byte entry per image
// (a side of 256 is written as 0), then the PNG files one after the other.
static std::vector<uint8_t> icon_file(const std::vector<int>& sizes, const std::vector<std::vector<uint8_t>>& pngs)
{
    std::vector<uint8_t> ico;
    put_le16(&ico, 0);  // reserved
    put_le16(&ico, 1);  // an icon, not a cursor
    put_le16(&ico, uint32_t(sizes.size()));
    uint32_t offset = uint32_t(6 + 16 * sizes.size());
    for (size_t i = 0; i < sizes.size(); i++) {
        ico.push_back(uint8_t(sizes[i] >= 256 ? 0 : sizes[i]));  // width
        ico.push_back(uint8_t(sizes[i] >= 256 ? 0 : sizes[i]));  // height
        ico.push_back(0);                                        // no palette
        ico.push_back(0);                                        // reserved
        put_le16(&ico, 1);                                       // colour planes
        put_le16(&ico, 32);                                      // bits per pixel
        put_le32(&ico, uint32_t(pngs[i].size()));
        put_le32(&ico, offset);
        offset += uint32_t(pngs[i].size());
    }
    for (const std::vector<uint8_t>& png : pngs)
        ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

// Writes bytes to path. False with the reason on stderr.
static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        fprintf(stderr, "make_icon: %s: cannot write: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int write_errno = errno;
    if (fclose(file) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok)
        fprintf(stderr, "make_icon: %s: cannot write: %s\n", path.c_str(), strerror(write_errno));
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_icon OUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
    std::vector<std::vector<uint8_t>> pngs;
    for (int size : sizes) {
        std::string error;
        std::vector<uint8_t> png = encode_png(draw_icon(size), size, &error);
        if (png.empty()) {
            fprintf(stderr, "make_icon: cannot encode the %d-pixel icon: %s\n", size, error.c_str());
            return 1;
        }
        if (!write_file(dir + "/quillonbrasket-" + std::to_string(size) + ".png", png))
            return 1;
        pngs.push_back(png);
    }
    return write_file(dir + "/quillonbrasket.ico", icon_file(sizes, pngs)) ? 0 : 1;
}
