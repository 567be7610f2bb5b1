// YUV 4:2:0 from RGB in single precision, which keeps every value within a thousandth of
// a level of the exact one before rounding. The loops go row by row over plain arrays so
// that the compiler runs them on vector registers (floats there cost less than 32-bit
// integer products, which SSE2 lacks); each pair of rows is read once, for the luma of
// both rows and the column sums that the chroma is made from.
#include "tools/capture/yuv_convert.h"

#include <cstring>
#include <vector>

// BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B, Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748;
// limited range puts Y on 16..235 and Cb, Cr on 16..240 around 128.
static constexpr double luma_r = 0.2126, luma_g = 0.7152, luma_b = 0.0722;

// Luma of 8-bit R, G, B: 16 + 219 / 255 * (0.2126 R + 0.7152 G + 0.0722 B), rounded by
// adding a half and truncating (every value is positive).
static constexpr double luma_scale = 219.0 / 255;
static constexpr float y_r = float(luma_scale * luma_r), y_g = float(luma_scale * luma_g),
                       y_b = float(luma_scale * luma_b);
static constexpr float y_offset = 16.5f;

// Chroma of sums of 8 weighted pixels (1:2:1 across, two rows): 128 + 224 / 255 * the
// difference over its divisor, the division by 8 in the coefficients.
static constexpr double blue_scale = 224.0 / 255 / 1.8556 / 8, red_scale = 224.0 / 255 / 1.5748 / 8;
static constexpr float u_r = float(-blue_scale * luma_r), u_g = float(-blue_scale * luma_g),
                       u_b = float(blue_scale * (1 - luma_b));
static constexpr float v_r = float(red_scale * (1 - luma_r)), v_g = float(-red_scale * luma_g),
                       v_b = float(-red_scale * luma_b);
static constexpr float chroma_offset = 128.5f;

size_t yuv420_frame_bytes(int frame_w, int frame_h)
{
    return size_t(frame_w) * frame_h * 3 / 2;
}

// The luma of one row of n pixels.
template <int pixel_bytes> static void luma_row(const uint8_t* __restrict pixels, int n, uint8_t* __restrict luma)
{
    for (int i = 0; i < n; i++) {
        const uint8_t* p = pixels + i * pixel_bytes;
        luma[i] = uint8_t(int(y_r * p[0] + y_g * p[1] + y_b * p[2] + y_offset));
    }
}

// The luma of one row of n pixels, and the row as the column sums of its pair, the other
// row of which lies outside the picture (black).
template <int pixel_bytes>
static void single_row(const uint8_t* __restrict pixels, int n, uint8_t* __restrict luma, float* __restrict r,
                       float* __restrict g, float* __restrict b)
{
    luma_row<pixel_bytes>(pixels, n, luma);
    for (int i = 0; i < n; i++) {
        const uint8_t* p = pixels + i * pixel_bytes;
        r[i] = p[0];
        g[i] = p[1];
        b[i] = p[2];
    }
}

// The luma of a pair of rows of n pixels and their column sums, each pixel read once.
template <int pixel_bytes>
static void row_pair(const uint8_t* __restrict upper, const uint8_t* __restrict lower, int n,
                     uint8_t* __restrict upper_luma, uint8_t* __restrict lower_luma, float* __restrict r,
                     float* __restrict g, float* __restrict b)
{
    for (int i = 0; i < n; i++) {
        const uint8_t* p = upper + i * pixel_bytes;
        const uint8_t* q = lower + i * pixel_bytes;
        upper_luma[i] = uint8_t(int(y_r * p[0] + y_g * p[1] + y_b * p[2] + y_offset));
        lower_luma[i] = uint8_t(int(y_r * q[0] + y_g * q[1] + y_b * q[2] + y_offset));
        r[i] = float(p[0] + q[0]);
        g[i] = float(p[1] + q[1]);
        b[i] = float(p[2] + q[2]);
    }
}

// U and V of n chroma samples from the column sums of a pair of rows; sums[k] holds
// column k - 1 (column -1 standing for the one left of the first).
static void chroma_row(const float* __restrict r, const float* __restrict g, const float* __restrict b, int n,
                       uint8_t* __restrict u, uint8_t* __restrict v)
{
    for (int i = 0; i < n; i++) {
        float rs = r[2 * i] + 2 * r[2 * i + 1] + r[2 * i + 2];
        float gs = g[2 * i] + 2 * g[2 * i + 1] + g[2 * i + 2];
        float bs = b[2 * i] + 2 * b[2 * i + 1] + b[2 * i + 2];
        u[i] = uint8_t(int(u_r * rs + u_g * gs + u_b * bs + chroma_offset));
        v[i] = uint8_t(int(v_r * rs + v_g * gs + v_b * bs + chroma_offset));
    }
}

template <int pixel_bytes>
static void convert(const PictureRows& picture, int frame_w, int frame_h, FrameBox box, uint8_t* yuv)
{
    uint8_t* y_plane = yuv;
    uint8_t* u_plane = yuv + size_t(frame_w) * frame_h;
    uint8_t* v_plane = u_plane + size_t(frame_w / 2) * (frame_h / 2);
    const int box_top = frame_h - box.y - box.h;  // the picture's first row, from the top
    // Column sums of a pair of rows over the whole width, plus column -1; zero where the
    // bars are.
    std::vector<float> sums(3 * size_t(frame_w + 2), 0.0f);
    float* r = sums.data();
    float* g = r + frame_w + 2;
    float* b = g + frame_w + 2;
    auto picture_row = [&](int row) { return picture.top + (row - box_top) * picture.step; };
    auto in_picture = [&](int row) { return row >= box_top && row < box_top + box.h; };
    for (int pair = 0; pair < frame_h / 2; pair++) {
        const int upper = 2 * pair, lower = upper + 1;
        uint8_t* upper_luma = y_plane + size_t(upper) * frame_w;
        uint8_t* lower_luma = upper_luma + frame_w;
        uint8_t* u = u_plane + size_t(pair) * (frame_w / 2);
        uint8_t* v = v_plane + size_t(pair) * (frame_w / 2);
        const bool upper_in = in_picture(upper), lower_in = in_picture(lower);
        for (int row : {upper, lower}) {
            uint8_t* luma = y_plane + size_t(row) * frame_w;
            if (!in_picture(row)) {
                memset(luma, 16, size_t(frame_w));
                continue;
            }
            memset(luma, 16, size_t(box.x));
            memset(luma + box.x + box.w, 16, size_t(frame_w - box.x - box.w));
        }
        float* at_r = r + 1 + box.x;
        float* at_g = g + 1 + box.x;
        float* at_b = b + 1 + box.x;
        if (upper_in && lower_in) {
            row_pair<pixel_bytes>(picture_row(upper), picture_row(lower), box.w, upper_luma + box.x, lower_luma + box.x,
                                  at_r, at_g, at_b);
        } else if (upper_in || lower_in) {
            // A row of the bars beside the picture's edge row counts as black.
            const int row = upper_in ? upper : lower;
            single_row<pixel_bytes>(picture_row(row), box.w, y_plane + size_t(row) * frame_w + box.x, at_r, at_g, at_b);
        } else {
            memset(u, 128, size_t(frame_w / 2));
            memset(v, 128, size_t(frame_w / 2));
            continue;
        }
        for (float* channel : {r, g, b})
            channel[0] = channel[1];
        chroma_row(r, g, b, frame_w / 2, u, v);
    }
}

void yuv_from_picture(const PictureRows& picture, int frame_w, int frame_h, FrameBox box, uint8_t* yuv)
{
    if (picture.pixel_bytes == 4)
        convert<4>(picture, frame_w, frame_h, box, yuv);
    else
        convert<3>(picture, frame_w, frame_h, box, yuv);
}
