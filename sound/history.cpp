// The ring of played frames the spectrum is computed from.
#include "sound/sound_parts.h"

#include <algorithm>

static float ring[history_frames][2];  // output frame f at index f % history_frames
static int64_t end_frame;              // frames appended since the last clear

// Forgets every frame.
void history_clear()
{
    end_frame = 0;
}

// Appends frames at the end of the ring.
void history_append(const float* frames, int64_t frame_count)
{
    for (int64_t i = 0; i < frame_count; i++) {
        float* slot = ring[(end_frame + i) % history_frames];
        slot[0] = frames[2 * i];
        slot[1] = frames[2 * i + 1];
    }
    end_frame += frame_count;
}

// Frames appended since the last clear.
int64_t history_end_frame()
{
    return end_frame;
}

// Copies a span of played frames, silence where a frame is not kept.
void history_read(int64_t first_frame, int64_t frame_count, float* frames)
{
    int64_t oldest_kept = std::max<int64_t>(0, end_frame - history_frames);
    for (int64_t i = 0; i < frame_count; i++) {
        int64_t frame = first_frame + i;
        bool kept = frame >= oldest_kept && frame < end_frame;
        frames[2 * i] = kept ? ring[frame % history_frames][0] : 0.0f;
        frames[2 * i + 1] = kept ? ring[frame % history_frames][1] : 0.0f;
    }
}
