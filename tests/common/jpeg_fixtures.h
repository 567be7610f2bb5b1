// Test JPEGs: pixels compressed by TurboJPEG, and edits of a file's headers that make a
// valid picture into a broken or unusual one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The pixels (rows top first, in a TurboJPEG pixel format) as a JPEG file; a test failure
// when TurboJPEG refuses them.
std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& pixels, int width, int height, int pixel_format,
                                 int subsampling, int quality, int flags);

// Offset of the first start-of-frame marker (FF C0 or FF C2); 0 and a test failure when
// there is none.
size_t frame_marker_at(const std::vector<uint8_t>& jpeg);

// The JPEG with its frame header claiming another size, or another sample precision.
std::vector<uint8_t> with_claimed_size(std::vector<uint8_t> jpeg, int width, int height);
std::vector<uint8_t> with_precision(std::vector<uint8_t> jpeg, int bits);

// The JPEG with the code counts of its first Huffman table all 255: 4080 codes claimed
// where a table holds at most 256.
std::vector<uint8_t> with_bogus_huffman_table(std::vector<uint8_t> jpeg);
