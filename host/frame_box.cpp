// Where the show's 4:3 picture goes in an output of any size, and at what scale. One rule
// for the window, the capture tool's frames and videos, and any other host.
#include "host/host.h"

#include <algorithm>
#include <cmath>

// The largest 4:3 box of an output of output_w x output_h pixels, centred, and its scale.
FrameBox frame_box_for_output(int output_w, int output_h)
{
    FrameBox box{0, 0, 0, 0, 0};
    if (output_w <= 0 || output_h <= 0)
        return box;
    box.scale = std::min(double(output_w) / design_width, double(output_h) / design_height);
    box.w = int(std::lround(design_width * box.scale));
    box.h = int(std::lround(design_height * box.scale));
    box.x = (output_w - box.w) / 2;
    box.y = (output_h - box.h) / 2;
    return box;
}
