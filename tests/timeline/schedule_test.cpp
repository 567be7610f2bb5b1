// The schedule against doubles that record every call it makes, in order.
#include "scenes/scenes.h"
#include "sound/sound.h"
#include "timeline/timeline.h"

#include <GL/gl.h>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct Call {
    std::string what;
    float t;  // local time passed, 0 where the call takes none
};
// Shared by all the doubles below. It grows until someone clears it, so each pass that is to be
// judged alone starts with calls.clear().
static std::vector<Call> calls;

static void record(const char* what, float t = 0.0f)
{
    calls.push_back(Call{what, t});
}

// These definitions and the functions below take the place of the scene, sound and drawing code,
// so the schedule runs without a window, a sound device or pictures.
float* current_spectrum;
const float camera_keys[1] = {};
Mt19937 sprite_rng;
Mt19937 scatter_rng;
bool sprite_rng_seeded;
bool scatter_rng_seeded;
void reset_scenes()
{
    record("reset_scenes");
}
void reset_drawing_state()
{
    record("reset_drawing");
}
bool sound_restart_music()
{
    record("restart_music");
    return true;
}
// Drops its text and records nothing, so tracing never shows up in the expected lists.
void trace_step(const char*, ...) {}
void scene_opening_bar(float t)
{
    record("bar", t);
}
void scene_logo_zoom(float t)
{
    record("zoom", t);
}
void scene_logo_hold(float t)
{
    record("hold", t);
}
void scene_logo_exit(float t)
{
    record("logo_exit", t);
}
void scene_spiral_fog(float t)
{
    record("fog", t);
}
void scene_spiral_star(float t)
{
    record("star", t);
}
void scene_spectrum_sprites()
{
    record("sprites");
}
void scene_scatter(float t)
{
    record("scatter", t);
}
void scene_scroller(float t)
{
    record("scroller", t);
}

// Only its address counts: a unique non-null handle that sound_unit_set_active can recognise. It
// is never used as a real SoundUnit.
static int unit_token;
SoundUnit* sound_spectrum_unit()
{
    return reinterpret_cast<SoundUnit*>(&unit_token);
}
void sound_unit_set_active(SoundUnit* unit, bool active)
{
    EXPECT_EQ(unit, sound_spectrum_unit());
    record(active ? "spectrum_on" : "spectrum_off");
}
// Takes the place of the library's glClear, so no context is needed and the clear gets its place
// in the order of calls. GLAPIENTRY keeps the calling convention the header declares.
void GLAPIENTRY glClear(GLbitfield mask)
{
    EXPECT_EQ(mask, static_cast<GLbitfield>(GL_COLOR_BUFFER_BIT));
    record("clear");
}

// Thrown so that restore_and_exit does not return: the pass stops at that point, as it would when
// the program ends, and pass_at catches it.
struct ShowEnded {};
void restore_and_exit()
{
    record("exit");
    throw ShowEnded{};
}

// Runs one pass at the given clock and returns what it did.
static std::vector<Call> pass_at(uint32_t position_ms, bool analysis_on = false)
{
    // The log, the analysis flag and the clock are all set before the run, so a pass does not
    // depend on the one before. With the flag off by default, each pass inside the analysis window
    // records spectrum_on anew.
    calls.clear();
    spectrum_active = analysis_on;
    set_show_clock(position_ms);
    try {
        run_schedule();
    } catch (const ShowEnded&) {
    }
    // A copy, so the result outlives the next pass, which clears the log.
    return calls;
}

// An expected call: the scene, the cue's shift and advance in seconds.
struct Want {
    const char* what;
    float shift;
    float advance;
};

static void expect_calls(uint32_t position_ms, const std::vector<Want>& want)
{
    SCOPED_TRACE(testing::Message() << "clock_ms " << position_ms);
    std::vector<Call> got = pass_at(position_ms);
    // Leaves only this helper when the sizes differ, which protects the indexing below; the caller
    // goes on with its next clock value.
    ASSERT_EQ(got.size(), want.size());
    // The same single-precision steps the show clock is expected to take, so the local times can
    // be compared for equality.
    float seconds = static_cast<float>(position_ms) * 0.001f;
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(want[i].what);
        EXPECT_EQ(got[i].what, want[i].what);
        // These calls carry no time and are recorded with 0, so only their names and places are
        // compared.
        bool timed = got[i].what != "sprites" && got[i].what != "clear" && got[i].what != "exit"
            && got[i].what != "spectrum_on" && got[i].what != "spectrum_off";
        if (!timed)
            continue;
        // Shifts and advances are whole or half seconds, so the single-precision steps are
        // exact and the result is the decimal arithmetic on the float clock.
        float want_t = (seconds - want[i].shift) + want[i].advance;
        EXPECT_EQ(got[i].t, want_t);
        // A second opinion in double precision from the milliseconds, in case the float formula
        // above shares a mistake with the schedule.
        EXPECT_NEAR(got[i].t, position_ms / 1000.0 - want[i].shift + want[i].advance, 1e-3);
        EXPECT_GT(got[i].t, want[i].advance);  // never negative, never below the advance
    }
}

// The number in a name is the cue's shift in whole seconds, except that star129 shifts by 129.5.
// With an advance the scene starts further in: fog130 at 130.2 s gets 0.2 + 73 = 73.2.
static const Want bar{"bar", 0, 0}, zoom{"zoom", 1, 0}, hold{"hold", 2, 0}, logo_exit{"logo_exit", 6, 0};
static const Want on{"spectrum_on", 0, 0}, sprites{"sprites", 0, 0}, clear{"clear", 0, 0};
static const Want fog11{"fog", 11, 0}, fog71{"fog", 71, 0}, fog130{"fog", 130, 73};
static const Want star41{"star", 41, 0}, star65{"star", 65, 0}, star111{"star", 111, 0};
static const Want star129{"star", 129.5f, 10};
static const Want scatter72{"scatter", 72, 0}, scatter105{"scatter", 105, 0};
static const Want scatter114{"scatter", 114, 0}, scatter129{"scatter", 129, 10};
static const Want scroller{"scroller", 100, 0}, ends{"exit", 0, 0};

TEST(Schedule, EveryStretchRunsItsCuesInOrder)
{
    struct Stretch {
        // 64 bits because the last upper bound is 2^32, one more than the clock can hold. The
        // values tried are lower + 1, the middle and upper - 1, so the largest is 4294967295 and
        // still fits the cast.
        uint64_t lower_ms, upper_ms;  // both exclusive
        std::vector<Want> want;
    };
    // The lists give the order of the calls, not of the start times: scatter129 begins half a
    // second before star129 but is called after it, and clear comes before both.
    const Stretch stretches[] = {
        {0, 1000, {bar}},
        {1000, 2000, {zoom}},
        {2000, 6000, {hold}},
        {6000, 8000, {logo_exit}},
        {8000, 10000, {}},
        {10000, 11000, {on}},
        {11000, 20000, {on, fog11}},
        {20000, 41000, {fog11}},
        {41000, 46000, {fog11, star41}},
        {46000, 60000, {fog11}},
        {60000, 65000, {fog11, sprites}},
        {65000, 71000, {sprites, star65}},
        {71000, 72000, {sprites, fog71}},
        {72000, 76000, {sprites, fog71, scatter72}},
        {76000, 100000, {fog71, scatter72}},
        {100000, 105000, {scatter72, scroller}},
        {105000, 110000, {scatter72, scroller, scatter105}},
        {110000, 111000, {scroller, scatter105}},
        {111000, 114000, {scroller, star111}},
        {114000, 121000, {scroller, scatter114}},
        {121000, 125000, {scroller}},
        {125000, 128000, {}},
        {128000, 129000, {clear}},
        {129000, 129500, {clear, scatter129}},
        {129500, 130000, {clear, star129, scatter129}},
        {130000, 130500, {clear, star129, fog130, scatter129}},
        {130500, 131000, {clear, scatter129}},
        {131000, 200000, {ends}},
        {200000, 4294967296ull, {}},
    };
    for (const Stretch& s : stretches) {
        uint64_t mid = (s.lower_ms + s.upper_ms) / 2;
        for (uint64_t c : {s.lower_ms + 1, mid, s.upper_ms - 1})
            expect_calls(static_cast<uint32_t>(c), s.want);
    }
}

// Windows are open at both ends, so where one cue hands over to the next neither runs: at 1000 the
// bar is over and the zoom has not begun. At 11000 the analysis still switches on, because its
// window reaches from 10000 to 20000.
TEST(Schedule, ExactlyOnABoundOnlyWindowsHoldingItRun)
{
    struct Case {
        uint32_t clock_ms;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {0, {}},
        {1000, {}},
        {2000, {}},
        {6000, {}},
        {8000, {}},
        {10000, {}},
        {11000, {on}},
        {20000, {fog11}},
        {41000, {fog11}},
        {46000, {fog11}},
        {60000, {fog11}},
        {65000, {sprites}},
        {71000, {sprites}},
        {72000, {sprites, fog71}},
        {76000, {fog71, scatter72}},
        {100000, {scatter72}},
        {105000, {scatter72, scroller}},
        {110000, {scroller, scatter105}},
        {111000, {scroller}},
        {114000, {scroller}},
        {121000, {scroller}},
        {125000, {}},
        {128000, {}},
        {129000, {clear}},
        {129500, {clear, scatter129}},
        {130000, {clear, star129, scatter129}},
        {130500, {clear, scatter129}},
        {131000, {}},
        {131001, {ends}},
        {199999, {ends}},
        {200000, {}},
        {4294967295u, {}},
    };
    for (const Case& c : cases)
        expect_calls(c.clock_ms, c.want);
}

TEST(Schedule, ClosingFlashOrderAndLocalTimes)
{
    // Worked out by hand: 130.2 - 129.5 + 10 = 10.7 for the star, 130.2 - 130 + 73 = 73.2 for the
    // fog and 130.2 - 129 + 10 = 11.2 for the scatter.
    std::vector<Call> got = pass_at(130200);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].what, "clear");
    EXPECT_EQ(got[1].what, "star");
    EXPECT_NEAR(got[1].t, 10.7, 1e-3);
    EXPECT_EQ(got[2].what, "fog");
    EXPECT_NEAR(got[2].t, 73.2, 1e-3);
    EXPECT_EQ(got[3].what, "scatter");
    EXPECT_NEAR(got[3].t, 11.2, 1e-3);
}

TEST(Schedule, AnalysisSwitchesOnOnceAndOffAtTheEnd)
{
    // Set once, outside the loop, and run_schedule is called directly: pass_at would turn the flag
    // off before each pass and the analysis would switch on again and again.
    spectrum_active = false;
    int switched_on = 0;
    // Steps of 16 ms like a running show. The first clock inside the window is 10008, and the
    // passes after it must find the flag already set.
    for (uint32_t c = 9000; c < 21000; c += 16) {
        calls.clear();
        set_show_clock(c);
        run_schedule();
        for (const Call& call : calls)
            switched_on += call.what == "spectrum_on";
    }
    EXPECT_EQ(switched_on, 1);
    // The last pass is at 20984, beyond the window, so leaving the window does not switch the
    // analysis off.
    EXPECT_TRUE(spectrum_active);

    // The analysis goes off in the pass that ends the show, just before the end.
    std::vector<Call> got = pass_at(131001, true);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].what, "spectrum_off");
    EXPECT_EQ(got[1].what, "exit");
    EXPECT_FALSE(spectrum_active);
    EXPECT_EQ(pass_at(200000, true).size(), 0u);  // beyond 200 s nothing, not even the switch
}

TEST(Schedule, LoopingShowStartsAgainAtItsEndInsteadOfEnding)
{
    // A global the other tests expect to be false, so it is put back at the end.
    show_loops = true;
    struct Case {
        uint32_t clock_ms;
        bool analysis_on;
        std::vector<std::string> want;
    };
    const std::vector<std::string> restart = {"reset_scenes", "reset_drawing", "restart_music"};
    std::vector<std::string> off_then_restart = restart;
    // With the analysis running, it is switched off before anything is reset.
    off_then_restart.insert(off_then_restart.begin(), "spectrum_off");
    const Case cases[] = {
        {131001, true, off_then_restart},
        {131001, false, restart},
        {199999, true, off_then_restart},
        // Before the end and far beyond it the loop changes nothing.
        {131000, true, {}},
        {130600, false, {"clear", "scatter"}},
        {200000, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock_ms);
        std::vector<Call> got = pass_at(c.clock_ms, c.analysis_on);
        std::vector<std::string> names;
        for (const Call& call : got)
            names.push_back(call.what);
        EXPECT_EQ(names, c.want);
        // Picks out the cases that start again: they have three or four calls, the others two at
        // most.
        if (c.want.size() >= restart.size()) {
            // The pass after a start-again reads a fresh clock: 0 until the next sample, and
            // the analysis off until its window comes round again.
            EXPECT_EQ(clock_ms, 0u);
            EXPECT_EQ(clock_s, 0.0f);
            EXPECT_FALSE(spectrum_active);
        }
    }
    // From clock 0 the next run goes through the same cues as the first.
    EXPECT_EQ(pass_at(500).size(), 1u);
    EXPECT_EQ(pass_at(15000)[0].what, "spectrum_on");
    show_loops = false;
}

TEST(Schedule, AnalysisStaysOffWhenNoClockFallsInItsWindow)
{
    spectrum_active = false;
    // Values just outside the window or exactly on its bounds, as if a long frame had jumped over
    // it. Later passes do not make up for the missed switch.
    for (uint32_t c : {9999u, 10000u, 20000u, 20001u, 60000u, 130000u}) {
        calls.clear();
        set_show_clock(c);
        run_schedule();
        for (const Call& call : calls)
            EXPECT_NE(call.what, "spectrum_on") << c;
    }
    EXPECT_FALSE(spectrum_active);
}

TEST(ShowClock, UnsignedConversionToSeconds)
{
    // The exact product of two floats fits a double; rounding it once to float gives the
    // single-precision product the clock must hold.
    auto single_product = [](uint32_t ms) {
        // Two 24-bit significands multiply to at most 48 bits, and a double holds 53, so only the
        // last cast rounds.
        return static_cast<float>(static_cast<double>(static_cast<float>(ms)) * static_cast<double>(0.001f));
    };
    struct Case {
        uint32_t position_ms;
        float want_s;
    };
    // 16777215 is 2^24 - 1, within the range where a float holds each whole number. 4294967295
    // rounds to 2^32 as a float, and the product lands on 4294967.5, as floats of that size are
    // half a second apart.
    const Case cases[] = {
        {0u, 0.0f},
        {1500u, single_product(1500u)},
        {16777215u, single_product(16777215u)},
        {2147483648u, single_product(2147483648u)},  // top bit set: positive, not negative
        {4294967295u, 4294967.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position_ms);
        set_show_clock(c.position_ms);
        EXPECT_EQ(clock_ms, c.position_ms);
        EXPECT_EQ(clock_s, c.want_s);
        // The tolerance is one millionth of the value, since float error grows with the clock; at
        // 0 the result must be exact.
        EXPECT_NEAR(clock_s, c.position_ms / 1000.0, c.position_ms / 1000.0 * 1e-6);
    }
}
