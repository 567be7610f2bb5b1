// Supersampling for the capture: an exact integer box filter, so that the frames stay
// the same bytes on every machine.
#include "tools/capture/supersample.h"

#include <algorithm>
#include <vector>

// Averages n x n blocks of src into dst, rounding each channel to nearest.
void box_filter_rgb(const uint8_t* src, int src_w, int src_h, size_t src_row_bytes, int n, uint8_t* dst,
                    size_t dst_row_bytes)
{
    const int dst_w = src_w / n, dst_h = src_h / n;
    const uint32_t block = uint32_t(n * n);
    std::vector<uint32_t> sums(size_t(dst_w) * 3);  // one output row's channel sums
    for (int y = 0; y < dst_h; y++) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = 0; row < n; row++) {
            const uint8_t* s = src + (size_t(y) * n + row) * src_row_bytes;
            for (int x = 0; x < dst_w; x++) {
                for (int k = 0; k < n; k++, s += 3) {
                    sums[x * 3] += s[0];
                    sums[x * 3 + 1] += s[1];
                    sums[x * 3 + 2] += s[2];
                }
            }
        }
        uint8_t* d = dst + size_t(y) * dst_row_bytes;
        for (size_t i = 0; i < sums.size(); i++)
            d[i] = uint8_t((sums[i] + block / 2) / block);
    }
}
