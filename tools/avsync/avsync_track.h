// What the A/V sync tool's sound server programs share: the raw track they play.
#pragma once

#include <cstdio>
#include <vector>

// A raw track of stereo float frames, read to its end: the samples, interleaved.
inline std::vector<float> read_stereo_track(FILE* file)
{
    std::vector<float> samples;
    float frame[2];
    while (fread(frame, sizeof frame, 1, file) == 1)
        samples.insert(samples.end(), frame, frame + 2);
    return samples;
}
