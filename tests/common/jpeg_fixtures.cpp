// Test JPEGs made by TurboJPEG and edited in their headers.
#include "tests/common/jpeg_fixtures.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

// Compresses the pixels with TurboJPEG.
std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& pixels, int width, int height, int pixel_format,
                                 int subsampling, int quality, int flags)
{
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    int result = tjCompress2(encoder, pixels.data(), width, 0, height, pixel_format, &jpeg, &jpeg_size, subsampling,
                             quality, flags);
    EXPECT_EQ(result, 0) << tjGetErrorStr2(encoder);
    std::vector<uint8_t> bytes(jpeg, jpeg + jpeg_size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

// Offset of the first start-of-frame marker; 0 (and a failure) when there is none.
size_t frame_marker_at(const std::vector<uint8_t>& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); i++)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2))
            return i;
    ADD_FAILURE() << "no start-of-frame segment";
    return 0;
}

// The JPEG with its frame header claiming another size.
std::vector<uint8_t> with_claimed_size(std::vector<uint8_t> jpeg, int width, int height)
{
    size_t sof = frame_marker_at(jpeg);
    // FF Cn, length (2), precision (1), height (2), width (2)
    jpeg[sof + 5] = uint8_t(height >> 8);
    jpeg[sof + 6] = uint8_t(height);
    jpeg[sof + 7] = uint8_t(width >> 8);
    jpeg[sof + 8] = uint8_t(width);
    return jpeg;
}

// The JPEG with its frame header claiming another sample precision.
std::vector<uint8_t> with_precision(std::vector<uint8_t> jpeg, int bits)
{
    jpeg[frame_marker_at(jpeg) + 4] = uint8_t(bits);
    return jpeg;
}

// The JPEG with impossible code counts in its first Huffman table.
std::vector<uint8_t> with_bogus_huffman_table(std::vector<uint8_t> jpeg)
{
    for (size_t i = 2; i + 21 < jpeg.size(); i++) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc4) {
            // FF C4, length (2), class and id (1), then 16 counts of codes by length
            for (size_t k = 0; k < 16; k++)
                jpeg[i + 5 + k] = 0xff;
            return jpeg;
        }
    }
    ADD_FAILURE() << "no Huffman table segment";
    return jpeg;
}
