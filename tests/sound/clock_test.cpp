// The position clock over recorded callback times.
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SoundClock, FollowsTheCallbacks)
{
    // A callback event when frames_handed >= 0; else a query expecting want_frames.
    struct Event {
        double at_s;
        int64_t frames_handed;
        int64_t want_frames;
    };
    constexpr int64_t query = -1;
    struct Case {
        const char* name;
        bool silent;
        std::vector<Event> events;
    };
    // Buffers of 1024 frames; play at 10 s. 0.0078125 s is 344.53 frames, 0.25 s 11025.
    const Case cases[] = {
        {"latency of one buffer subtracted, interpolated up to what was handed",
         false,
         {{10.0, query, 0},
          {10.0, 1024, 0},
          {10.0, query, 0},
          {10.0078125, query, 344},
          {10.25, query, 1024},
          {10.25, 2048, 0},
          {10.25, query, 1024},
          {10.2578125, query, 1024 + 344}}},
        {"a burst of callbacks moves it forward only",
         false,
         {{10.0, 1024, 0},
          {10.0078125, query, 344},
          {10.015625, 2048, 0},
          {10.015625, 3072, 0},
          {10.015625, 4096, 0},
          {10.015625, query, 3072},
          {10.0234375, query, 3072 + 344}}},
        {"never backwards: a short buffer after the clock ran ahead",
         false,
         {{10.0, 1024, 0},
          {10.0234375, query, 1024},
          {10.0234375, 1536, 0},
          {10.0234375, query, 1024},
          {10.03125, query, 1024},
          {10.0390625, query, 512 + 689}}},
        {"silent: real time since play",
         true,
         {{10.0, query, 0}, {10.25, query, 11025}, {11.0, query, 44100}, {30.5, query, 904050}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundClock clock{};
        EXPECT_EQ(sound_clock_heard_frames(&clock, 10.0), 0) << "before play";
        sound_clock_start(&clock, c.silent, 1024, 10.0);
        int64_t last_frames = 0;
        for (const Event& event : c.events) {
            SCOPED_TRACE(testing::Message() << "at " << event.at_s << " s");
            if (event.frames_handed >= 0) {
                sound_clock_note_callback(&clock, event.frames_handed, event.at_s);
                continue;
            }
            int64_t frames = sound_clock_heard_frames(&clock, event.at_s);
            EXPECT_EQ(frames, event.want_frames);
            EXPECT_GE(frames, last_frames);
            last_frames = frames;
        }
    }
}

TEST(SoundClock, SteadyCallbacksGiveRealTimeSinceTheFirst)
{
    // Callbacks every 1024 frames of real time, sampled at an unrelated rate of 60 Hz: the
    // position is real time since the first callback (whose buffer is the latency) and
    // never goes back.
    SoundClock clock{};
    sound_clock_start(&clock, false, 1024, 0.0);
    const double buffer_s = 1024.0 / 44100.0;
    int64_t frames_handed = 0;
    double next_callback_s = 0.0;
    int64_t last_frames = 0;
    for (int frame = 0; frame < 600; frame++) {
        double now_s = frame / 60.0;
        while (next_callback_s <= now_s) {
            frames_handed += 1024;
            sound_clock_note_callback(&clock, frames_handed, next_callback_s);
            next_callback_s += buffer_s;
        }
        int64_t frames = sound_clock_heard_frames(&clock, now_s);
        double real_frames = now_s * 44100.0;
        ASSERT_GE(frames, last_frames);
        ASSERT_NEAR((double)frames, real_frames, 2.0) << "at " << now_s << " s";
        last_frames = frames;
    }
}
