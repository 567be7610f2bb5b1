// The position clock over recorded callback times.
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
        {"the buffer playing subtracted, interpolated up to what was handed",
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
        sound_clock_start(&clock, c.silent, 1024, 0, 10.0);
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
    sound_clock_start(&clock, false, 1024, 0, 0.0);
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

// A device taking 1024-frame buffers on time from 0 s on, its callbacks noted up to now_s.
struct SteadyDevice {
    double next_callback_s = 0.0;
    int64_t frames_handed = 0;

    void run_until(SoundClock* clock, double now_s)
    {
        while (next_callback_s <= now_s) {
            frames_handed += 1024;
            sound_clock_note_callback(clock, frames_handed, next_callback_s);
            next_callback_s += 1024.0 / 44100.0;
        }
    }
};

// Position at now_s of a clock started at 0 s with the given latency, on a steady device.
static int64_t steady_position(int64_t latency_frames, double now_s)
{
    SoundClock clock{};
    sound_clock_start(&clock, false, 1024, latency_frames, 0.0);
    SteadyDevice device;
    device.run_until(&clock, now_s);
    return sound_clock_heard_frames(&clock, now_s);
}

TEST(SoundClock, ALatencyMovesThePositionBackByExactlyThatMuch)
{
    const int64_t latencies_frames[] = {1, 441, 1024, 2048, 4410};
    // Query times between callbacks, on a callback and long after play.
    const double times_s[] = {0.5, 1.0 + 1024.0 / 44100.0, 1.01, 7.3};
    for (int64_t latency : latencies_frames)
        for (double now_s : times_s) {
            SCOPED_TRACE(testing::Message() << latency << " frames at " << now_s << " s");
            EXPECT_EQ(steady_position(latency, now_s), steady_position(0, now_s) - latency);
        }
    // A silent clock has no device and no latency: real time since play.
    SoundClock silent{};
    sound_clock_start(&silent, true, 1024, 2048, 0.0);
    EXPECT_EQ(sound_clock_heard_frames(&silent, 1.0), 44100);
}

TEST(SoundClock, ChangesOfLatencyAndPictureDelaySlewNeverStepNeverGoBack)
{
    struct Case {
        const char* name;
        int64_t latency_before, latency_after;  // frames
        double delay_before_s, delay_after_s;   // picture delay noted before and after the change
    };
    const Case cases[] = {
        {"latency grows by two buffers", 0, 2048, 0.0, 0.0}, {"latency shrinks", 2048, 1024, 0.0, 0.0},
        {"picture delay grows", 1024, 1024, 0.010, 0.050},   {"picture delay falls to nothing", 1024, 1024, 0.200, 0.0},
        {"both move the same way", 0, 4410, 0.100, 0.0},
    };
    const double query_step_s = 0.010;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundClock clock{};
        sound_clock_start(&clock, false, 1024, c.latency_before, 0.0);
        SteadyDevice device;
        // Settle on the first figures: one delay measurement gives the estimate at once.
        sound_clock_note_picture_delay(&clock, c.delay_before_s);
        double now_s = 0.0;
        for (; now_s < 5.0; now_s += query_step_s) {
            device.run_until(&clock, now_s);
            sound_clock_heard_frames(&clock, now_s);
        }
        double before_shift = c.delay_before_s * 44100 - c.latency_before;
        ASSERT_NEAR(clock.shift_frames, before_shift, 1e-6);

        sound_clock_set_latency(&clock, c.latency_after);
        // Enough measurements for the running estimate to come within 0.1 frame.
        for (int i = 0; i < 120; i++)
            sound_clock_note_picture_delay(&clock, c.delay_after_s);
        double after_shift = c.delay_after_s * 44100 - c.latency_after;
        int64_t previous_frames = sound_clock_heard_frames(&clock, now_s);
        double previous_shift = clock.shift_frames;
        double settled_s = -1;
        const double changed_s = now_s;
        for (now_s += query_step_s; now_s < 15.0; now_s += query_step_s) {
            device.run_until(&clock, now_s);
            int64_t frames = sound_clock_heard_frames(&clock, now_s);
            double step = clock.shift_frames - previous_shift;
            // 5% of 10 ms is 22.05 frames.
            ASSERT_LE(std::fabs(step), 0.05 * query_step_s * 44100 + 1e-6) << "at " << now_s << " s";
            ASSERT_GE(frames, previous_frames) << "at " << now_s << " s";
            if (settled_s < 0 && std::fabs(clock.shift_frames - after_shift) < 0.1)
                settled_s = now_s;
            previous_shift = clock.shift_frames;
            previous_frames = frames;
        }
        ASSERT_GT(settled_s, 0) << "never reached the new shift";
        // At 5% it takes 20 s of real time per second of shift.
        double want_s = changed_s + 20.0 * std::fabs(after_shift - before_shift) / 44100;
        EXPECT_NEAR(settled_s, want_s, 0.03);
    }
}

TEST(SoundClock, StopsWhereTheDeviceStalled)
{
    // The device takes buffers for 3 s, then none: the position stops at everything handed
    // less the latency, plus the picture delay, and stays there.
    struct Case {
        int64_t latency_frames;
        double picture_delay_s;
    };
    const Case cases[] = {{0, 0.0}, {1024, 0.0}, {1024, 0.0203}, {2048, 0.1003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency_frames << " frames, " << c.picture_delay_s << " s");
        SoundClock clock{};
        sound_clock_start(&clock, false, 1024, c.latency_frames, 0.0);
        sound_clock_note_picture_delay(&clock, c.picture_delay_s);
        SteadyDevice device;
        double now_s = 0.0;
        for (; now_s < 3.0; now_s += 0.010) {
            device.run_until(&clock, now_s);
            sound_clock_heard_frames(&clock, now_s);
        }
        int64_t want = device.frames_handed - c.latency_frames + (int64_t)std::floor(c.picture_delay_s * 44100);
        for (double later_s : {now_s + 0.1, now_s + 1.0, now_s + 60.0}) {
            EXPECT_EQ(sound_clock_heard_frames(&clock, later_s), want) << "at " << later_s << " s";
        }
    }
}

TEST(SoundClock, ServerTimedFollowsWhatTheServerSaysIsHeard)
{
    // A server report when heard_frames is given; else a query expecting want_frames.
    constexpr int64_t query = INT64_MIN;
    struct Event {
        int64_t frames_handed;
        int64_t heard_frames;  // query: ask for the position
        int64_t want_frames;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // clang-format off
    const Case cases[] = {
        {"the server's figure as it is", {{4096, 1000, 0}, {0, query, 1000}, {4096, 2500, 0}, {0, query, 2500}}},
        {"a report that goes back is held",
         {{4096, 2000, 0}, {0, query, 2000}, {4096, 1500, 0}, {0, query, 2000}, {5120, 2100, 0}, {0, query, 2100}}},
        {"never past what the server was given: the stall cap",
         {{2048, 3000, 0}, {0, query, 2048}, {2048, 9000, 0}, {0, query, 2048}, {8192, 9000, 0}, {0, query, 8192},
          {16384, 9100, 0}, {0, query, 9100}}},
        {"older audio still heard before the music: zero",
         {{2048, -1500, 0}, {0, query, 0}, {2048, 300, 0}, {0, query, 300}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundClock clock{};
        sound_clock_start_server_timed(&clock, 10.0);
        double now_s = 10.0;
        for (const Event& event : c.events) {
            now_s += 0.010;
            if (event.heard_frames != query) {
                sound_clock_note_server(&clock, event.frames_handed, event.heard_frames);
                continue;
            }
            EXPECT_EQ(sound_clock_heard_frames(&clock, now_s), event.want_frames) << "at " << now_s << " s";
        }
    }
}

TEST(SoundClock, ServerLatencyMovesThePositionByExactlyThatMuch)
{
    // The server has taken frames at real time since 0 s and reports them heard after its
    // latency: the position is real time less that latency, to the frame.
    const int64_t latencies_frames[] = {0, 1, 441, 2048, 3072, 4410};
    for (int64_t latency : latencies_frames) {
        SCOPED_TRACE(testing::Message() << latency << " frames");
        SoundClock clock{};
        sound_clock_start_server_timed(&clock, 0.0);
        for (double now_s : {0.5, 1.01, 7.3}) {
            int64_t taken = (int64_t)std::floor(now_s * 44100);
            sound_clock_note_server(&clock, taken + 2048, taken - latency);
            EXPECT_EQ(sound_clock_heard_frames(&clock, now_s), taken - latency) << "at " << now_s << " s";
        }
    }
}

TEST(SoundClock, ServerTimedPictureDelaySlewsOnTopOfTheServersFigure)
{
    // Picture delay 50 ms (2205 frames) from the first pass: the shift climbs to it at 5%
    // of real time, 22.05 frames per 10 ms query, and the position never goes back.
    SoundClock clock{};
    sound_clock_start_server_timed(&clock, 0.0);
    sound_clock_note_picture_delay(&clock, 0.050);
    int64_t previous_frames = 0;
    double previous_shift = 0;
    double settled_s = -1;
    for (double now_s = 0.010; now_s < 3.0; now_s += 0.010) {
        int64_t heard = (int64_t)std::floor(now_s * 44100) - 3000;
        sound_clock_note_server(&clock, heard + 4096, heard);
        int64_t frames = sound_clock_heard_frames(&clock, now_s);
        ASSERT_LE(std::fabs(clock.shift_frames - previous_shift), 0.05 * 0.010 * 44100 + 1e-6) << "at " << now_s;
        ASSERT_GE(frames, previous_frames) << "at " << now_s << " s";
        EXPECT_EQ(frames, std::max<int64_t>(previous_frames, heard + (int64_t)std::floor(clock.shift_frames)));
        if (settled_s < 0 && std::fabs(clock.shift_frames - 2205) < 0.1)
            settled_s = now_s;
        previous_frames = frames;
        previous_shift = clock.shift_frames;
    }
    // 50 ms of shift at 5% takes 1 s.
    EXPECT_NEAR(settled_s, 1.0, 0.02);
}

TEST(SoundClock, ADeviceLostContinuesSilentFromTheLastPosition)
{
    // Both kinds of device clock, lost at 2 s: from there real time on from the last
    // position handed out, never below it, whatever the device said before.
    struct Case {
        const char* name;
        bool server_timed;
    };
    const Case cases[] = {{"server-timed", true}, {"callback-timed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundClock clock{};
        if (c.server_timed)
            sound_clock_start_server_timed(&clock, 0.0);
        else
            sound_clock_start(&clock, false, 1024, 1024, 0.0);
        SteadyDevice device;
        for (double now_s = 0.0; now_s < 2.0; now_s += 0.010) {
            if (c.server_timed)
                sound_clock_note_server(&clock, (int64_t)(now_s * 44100) + 2048, (int64_t)(now_s * 44100) - 1000);
            else
                device.run_until(&clock, now_s);
            sound_clock_heard_frames(&clock, now_s);
        }
        int64_t last = sound_clock_heard_frames(&clock, 2.0);
        ASSERT_GT(last, 40000);
        sound_clock_continue_silent(&clock, 2.0);
        EXPECT_TRUE(sound_clock_runs_silent(&clock));
        EXPECT_EQ(sound_clock_heard_frames(&clock, 2.0), last);
        struct Later {
            double at_s;
            int64_t want_frames;
        };
        for (Later later : {Later{2.25, last + 11025}, Later{3.0, last + 44100}, Later{62.0, last + 60 * 44100}}) {
            int64_t frames = sound_clock_heard_frames(&clock, later.at_s);
            EXPECT_LE(std::llabs(frames - later.want_frames), 1) << "at " << later.at_s << " s";
        }
    }
}

TEST(SoundClock, PipeWirePositionFromTheGraphsReport)
{
    // 10000 frames written; the graph reported at 5 s. Heard: written less what is still
    // queued, in the resampler, in the graph's current quantum and on the way to the
    // device, played on since the report.
    constexpr int64_t report_ns = 5000000000;
    struct Case {
        const char* name;
        PipeWireTiming timing;
        int64_t query_ns;
        int64_t want_frames;
    };
    const Case cases[] = {
        {"all taken, no delay, asked at the report", {report_ns, 1, 44100, 0, 0, 0, 0}, report_ns, 10000},
        {"queued frames are not heard", {report_ns, 1, 44100, 0, 2048, 0, 0}, report_ns, 7952},
        {"nor those in the resampler", {report_ns, 1, 44100, 0, 2048, 37, 0}, report_ns, 7915},
        {"nor the quantum the graph just took", {report_ns, 1, 44100, 0, 2048, 0, 1024}, report_ns, 6928},
        {"the delay to the device at the stream's rate", {report_ns, 1, 44100, 1024, 2048, 0, 0}, report_ns, 6928},
        {"a delay in a graph at 48 kHz", {report_ns, 1, 48000, 480, 0, 0, 0}, report_ns, 10000 - 441},
        {"a delay in ns", {report_ns, 1, 1000000000, 10000000, 0, 0, 0}, report_ns, 10000 - 441},
        {"played on since the report", {report_ns, 1, 44100, 1024, 2048, 0, 0}, report_ns + 10000000, 6928 + 441},
        {"a query before the report counts from it", {report_ns, 1, 44100, 0, 0, 0, 0}, report_ns - 10000000, 10000},
        {"no report yet: nothing heard", {0, 1, 44100, 1024, 2048, 0, 0}, report_ns, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipewire_heard_frames(&c.timing, 10000, c.query_ns), c.want_frames);
    }
}

TEST(SoundClock, PipeWireReportsDriveAClockThatNeverGoesBack)
{
    // Cycles of 1024 frames: each writes the next buffer and the graph reports. A new report
    // lands a few frames behind the previous one played on, and a quantum change adds delay:
    // the position holds rather than going back, and never passes what was written.
    SoundClock clock{};
    sound_clock_start_server_timed(&clock, 0.0);
    int64_t written = 0, previous = 0;
    for (int cycle = 1; cycle <= 200; cycle++) {
        written += 1024;
        int64_t delay = cycle < 100 ? 1024 : 2048;
        double report_s = cycle * 1024.0 / 44100 + (cycle % 3 == 0 ? 0.0002 : 0.0);
        PipeWireTiming timing{(int64_t)(report_s * 1e9), 1, 44100, delay, 1024, 0, 1024};
        for (double since_s : {0.0, 0.007, 0.03}) {
            int64_t query_ns = (int64_t)((report_s + since_s) * 1e9);
            sound_clock_note_server(&clock, written, pipewire_heard_frames(&timing, written, query_ns));
            int64_t frames = sound_clock_heard_frames(&clock, report_s + since_s);
            ASSERT_GE(frames, previous) << "cycle " << cycle;
            ASSERT_LE(frames, written) << "cycle " << cycle;
            previous = frames;
        }
    }
    // Steady at the end: written less one queued buffer, the quantum and the 2048-frame
    // delay, played on for 30 ms.
    EXPECT_EQ(previous, written - 1024 - 1024 - 2048 + (int64_t)std::floor(0.03 * 44100));
}

TEST(SoundClock, AnAudioDelayMovesThePositionByExactlyThatManyMs)
{
    // The same clock, device and picture delays with and without the viewer's offset: the
    // ms handed out differ by exactly the offset, whichever way it goes, at every query;
    // a position the offset would take below 0 is 0. Both kinds of device clock, with a
    // picture delay slewing in, so the offset rides on top of everything else.
    struct Clocks {
        const char* name;
        bool server_timed;
    };
    const int delays_ms[] = {1, 7, 100, 150, 250, 500, -1, -50, -500};
    for (Clocks kind : {Clocks{"callback-timed", false}, Clocks{"server-timed", true}})
        for (int delay_ms : delays_ms) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << delay_ms << " ms");
            SoundClock plain{}, offset{};
            for (SoundClock* clock : {&plain, &offset}) {
                if (kind.server_timed)
                    sound_clock_start_server_timed(clock, 0.0);
                else
                    sound_clock_start(clock, false, 1024, 1024, 0.0);
            }
            offset.audio_delay_ms = delay_ms;
            SteadyDevice plain_device, offset_device;
            int checked = 0;
            for (double now_s = 0.0; now_s < 3.0; now_s += 0.0167) {
                for (SoundClock* clock : {&plain, &offset}) {
                    if (kind.server_timed) {
                        int64_t heard = (int64_t)std::floor(now_s * 44100) - 2000;
                        sound_clock_note_server(clock, heard + 4096, std::max<int64_t>(0, heard));
                    } else {
                        (clock == &plain ? plain_device : offset_device).run_until(clock, now_s);
                    }
                    sound_clock_note_picture_delay(clock, 0.020 + 0.010 * std::sin(now_s * 7));
                }
                int64_t plain_ms = sound_clock_heard_ms(&plain, now_s);
                int64_t offset_ms = sound_clock_heard_ms(&offset, now_s);
                ASSERT_EQ(offset_ms, std::max<int64_t>(0, plain_ms - delay_ms)) << "at " << now_s << " s";
                checked += plain_ms - delay_ms > 0;
            }
            EXPECT_GT(checked, 100) << "the offset was seen above 0 at too few queries";
        }
}

TEST(SoundClock, AServerBackHearsTheMusicWhereTheSilentClockIsAndTheSlewTakesOnlyWhatItsQueueMoved)
{
    // A server-timed clock with a picture delay of 50 ms, lost at 2 s, silent until a server
    // plays a reopened stream steadily at 5 s with queued_s ahead of the next frame written.
    // The music starts at the frame sound_clock_resume_frame gives; the server plays that
    // frame heard_after_s later (its queue may have moved on meanwhile) and the clock hands
    // over once 20 ms of the music are heard. The position goes on without a step, the
    // correction is what the queue moved, and the slew takes it off at 5% of real time.
    struct Case {
        const char* name;
        double queued_s;
        double heard_after_s;
    };
    const Case cases[] = {
        {"a desktop's queue", 0.046, 0.046},
        {"a sink still rendering 2 s ahead", 2.0, 2.0},
        {"the queue grew by 30 ms", 0.046, 0.076},
        {"the queue shrank by 40 ms", 2.0, 1.96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundClock clock{};
        sound_clock_start_server_timed(&clock, 0.0);
        sound_clock_note_picture_delay(&clock, 0.050);
        for (double now_s = 0.0; now_s < 2.0; now_s += 0.010) {
            int64_t heard = (int64_t)std::floor(now_s * 44100) - 2000;
            sound_clock_note_server(&clock, heard + 2048, heard);
            sound_clock_heard_frames(&clock, now_s);
        }
        sound_clock_continue_silent(&clock, 2.0);
        double start_s = 5.0;
        int64_t silent_at_start = sound_clock_heard_frames(&clock, start_s);
        // The layer lets go of the lost output; one opened again settles and is handed the music.
        for (SoundClockEvent event :
             {sound_clock_let_go, sound_clock_reopened, sound_clock_server_steady, sound_clock_music_handed})
            ASSERT_TRUE(sound_clock_take(&clock, event));
        int64_t queued = (int64_t)std::llround(c.queued_s * 44100);
        int64_t base = sound_clock_resume_frame(&clock, queued);
        // The silent clock, less the picture delay, where the server will be once it plays it.
        EXPECT_EQ(base, silent_at_start + queued - 2205);
        clock.base_frames = base;

        double heard_s = start_s + c.heard_after_s;  // the server plays the music's first frame
        int64_t previous = silent_at_start;
        double previous_s = start_s;
        bool handed = false;
        double slewed_s = -1;
        for (double now_s = start_s + 0.010; now_s < heard_s + 3.0; now_s += 0.010) {
            int64_t heard = (int64_t)std::floor((now_s - heard_s) * 44100);
            if (!handed && heard >= 882) {
                sound_clock_resume_server_timed(&clock, heard + 2048, heard, now_s);
                handed = true;
                EXPECT_FALSE(sound_clock_runs_silent(&clock));
                EXPECT_NEAR(clock.resume_correction_frames, (c.heard_after_s - c.queued_s) * 44100, 2);
            } else if (handed) {
                sound_clock_note_server(&clock, heard + 2048, heard);
            }
            int64_t frames = sound_clock_heard_frames(&clock, now_s);
            ASSERT_GE(frames, previous) << "went back at " << now_s;
            // Real time, give or take the 5% slew, and never a step.
            ASSERT_LE(frames - previous, (now_s - previous_s) * 44100 * 1.05 + 2) << "jumped at " << now_s;
            if (handed && slewed_s < 0 && std::fabs(clock.shift_frames - 2205) < 0.5)
                slewed_s = now_s;
            previous = frames;
            previous_s = now_s;
        }
        ASSERT_TRUE(handed);
        // The slew is done within the correction's time at 5%, and from then on the position
        // is what the server plays plus the picture delay.
        double correction_s = std::fabs(c.heard_after_s - c.queued_s);
        EXPECT_LE(slewed_s - heard_s, 0.02 + correction_s / 0.05 + 0.02);
        double end_s = heard_s + 3.0;
        int64_t heard = (int64_t)std::floor((end_s - heard_s) * 44100);
        sound_clock_note_server(&clock, heard + 2048, heard);
        EXPECT_NEAR(sound_clock_heard_frames(&clock, end_s), base + heard + 2205, 2);
    }
}

static const char* const state_names[sound_clock_state_count] = {"stopped", "pulled",   "server-timed", "silent",
                                                                 "lost",    "settling", "settled",      "handing back"};
static const char* const event_names[sound_clock_event_count] = {"play silent",   "play pulled",  "play server",
                                                                 "output lost",   "let go",       "reopened",
                                                                 "server steady", "music handed", "music heard"};

TEST(SoundClockState, EveryStateChangeIsOneOfTheseAndEveryOtherEventKeepsTheState)
{
    // Play starts the clock afresh from any state; the rest is the road of a sound server
    // lost mid-show and heard again, which a loss can cut short anywhere.
    struct Change {
        SoundClockState from;
        SoundClockEvent event;
        SoundClockState to;
    };
    const Change changes[] = {
        {sound_clock_pulled, sound_clock_output_lost, sound_clock_lost},
        {sound_clock_server_timed, sound_clock_output_lost, sound_clock_lost},
        {sound_clock_settling, sound_clock_output_lost, sound_clock_lost},
        {sound_clock_settled, sound_clock_output_lost, sound_clock_lost},
        {sound_clock_handing_back, sound_clock_output_lost, sound_clock_lost},
        {sound_clock_lost, sound_clock_let_go, sound_clock_silent},
        {sound_clock_silent, sound_clock_reopened, sound_clock_settling},
        {sound_clock_settling, sound_clock_server_steady, sound_clock_settled},
        {sound_clock_settled, sound_clock_music_handed, sound_clock_handing_back},
        {sound_clock_handing_back, sound_clock_music_heard, sound_clock_server_timed},
    };
    const SoundClockState played[] = {sound_clock_silent, sound_clock_pulled, sound_clock_server_timed};
    for (int s = 0; s < sound_clock_state_count; s++)
        for (int e = 0; e < sound_clock_event_count; e++) {
            SoundClockState from = (SoundClockState)s;
            SoundClockEvent event = (SoundClockEvent)e;
            SCOPED_TRACE(testing::Message() << event_names[e] << " when " << state_names[s]);
            SoundClockState want = from;
            if (event <= sound_clock_play_server)
                want = played[event];
            for (const Change& change : changes)
                if (change.from == from && change.event == event)
                    want = change.to;
            EXPECT_EQ(sound_clock_next_state(from, event), want);
            SoundClock clock{};
            clock.state = from;
            EXPECT_EQ(sound_clock_take(&clock, event), want != from);
            EXPECT_EQ(clock.state, want);
        }
}

TEST(SoundClockState, EachStateTimesThePositionItsOwnWay)
{
    // One clock started on a device at 0 s with 1024-frame buffers and no latency, 4096
    // frames handed by a callback at 1 s, the server reporting 2000 heard: asked at 1 s in
    // each state, the position is the device's (4096 less the buffer playing), the
    // server's, real time since play, or 0 before play.
    struct Case {
        SoundClockState state;
        int64_t want_frames;
        bool runs_silent;
        bool music_pulled;
    };
    const Case cases[] = {
        {sound_clock_stopped, 0, false, false},        {sound_clock_pulled, 3072, false, true},
        {sound_clock_server_timed, 2000, false, true}, {sound_clock_silent, 44100, true, false},
        {sound_clock_lost, 44100, true, false},        {sound_clock_settling, 44100, true, false},
        {sound_clock_settled, 44100, true, false},     {sound_clock_handing_back, 44100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(state_names[c.state]);
        SoundClock clock{};
        sound_clock_start(&clock, false, 1024, 0, 0.0);
        sound_clock_note_callback(&clock, 4096, 1.0);
        clock.server_heard_frames = 2000;
        clock.state = c.state;
        EXPECT_EQ(sound_clock_runs_silent(&clock), c.runs_silent);
        EXPECT_EQ(sound_clock_music_pulled(&clock), c.music_pulled);
        EXPECT_EQ(sound_clock_heard_frames(&clock, 1.0), c.want_frames);
    }
}

TEST(SoundClockState, TheClocksCallsMoveItByTheirEvents)
{
    // Each call that changes the state does so as its event does, from every state.
    struct Call {
        const char* name;
        SoundClockEvent event;
        void (*call)(SoundClock* clock);
    };
    const Call calls[] = {
        {"start silent", sound_clock_play_silent,
         [](SoundClock* clock) { sound_clock_start(clock, true, 1024, 0, 3.0); }},
        {"start on a device", sound_clock_play_pulled,
         [](SoundClock* clock) { sound_clock_start(clock, false, 1024, 0, 3.0); }},
        {"start server-timed", sound_clock_play_server,
         [](SoundClock* clock) { sound_clock_start_server_timed(clock, 3.0); }},
        {"continue silent", sound_clock_output_lost,
         [](SoundClock* clock) { sound_clock_continue_silent(clock, 3.0); }},
        {"resume server-timed", sound_clock_music_heard,
         [](SoundClock* clock) { sound_clock_resume_server_timed(clock, 4096, 2048, 3.0); }},
    };
    for (const Call& call : calls)
        for (int s = 0; s < sound_clock_state_count; s++) {
            SCOPED_TRACE(testing::Message() << call.name << " when " << state_names[s]);
            SoundClock clock{};
            clock.state = (SoundClockState)s;
            call.call(&clock);
            EXPECT_EQ(clock.state, sound_clock_next_state((SoundClockState)s, call.event));
        }
}

TEST(SoundClockState, AClockLostWhileResumingGoesOnSilentAsItWas)
{
    // Resuming, the clock already runs at real time since play: losing the reopened output
    // keeps that time, wherever the last position handed out was. A timed clock lost goes
    // on from its last position instead.
    struct Case {
        SoundClockState state;
        int64_t want_frames_at_3s;
    };
    const Case cases[] = {
        {sound_clock_settling, 3 * 44100},
        {sound_clock_settled, 3 * 44100},
        {sound_clock_handing_back, 3 * 44100},
        {sound_clock_pulled, 2 * 44100 - 1024 + 44100 / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(state_names[c.state]);
        SoundClock clock{};
        sound_clock_start(&clock, c.state != sound_clock_pulled, 1024, 0, 0.0);
        sound_clock_note_callback(&clock, 2 * 44100, 2.0);
        clock.state = c.state;
        sound_clock_heard_frames(&clock, 2.0);
        sound_clock_continue_silent(&clock, 2.5);
        EXPECT_EQ(clock.state, sound_clock_lost);
        EXPECT_LE(std::llabs(sound_clock_heard_frames(&clock, 3.0) - c.want_frames_at_3s), 1);
    }
}
