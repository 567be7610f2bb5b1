// The frame target read back and averaged down, for the PNG frames and the video's pictures
// alike, through one copy of the whole target.
#include "tools/capture/supersample.h"

#include "host/frame_target.h"

#include <vector>

static std::vector<uint8_t> whole_target;  // the frame target as RGB, top row first

// Reads the frame target and averages it into picture; see supersample.h.
void read_target_supersampled(int n, uint8_t* picture, size_t picture_row_bytes)
{
    const size_t target_row = size_t(frame_target_width()) * 3;
    whole_target.resize(target_row * frame_target_height());
    frame_target_read_rgb(whole_target.data());
    box_filter_rgb(whole_target.data(), frame_target_width(), frame_target_height(), target_row, n, picture,
                   picture_row_bytes);
}
