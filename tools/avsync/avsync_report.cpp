// The arithmetic of tools/avsync/avsync.sh: the tone-burst track, and the offsets between
// what was heard and what was shown.
//
//   avsync_report track OUT.wav OUT.raw SECONDS
//       A tone burst every 500 ms from 0.5 s on, as 16-bit WAV (to encode) and raw stereo
//       float (for the reference player).
//   avsync_report validate TRACK.raw REF_TIMES REC.raw REC_TIMES
//       Heard times of the reference player's bursts by the recorder minus the times the
//       server gave the player for them.
//   avsync_report run TRACE REC.raw REC_TIMES OFFSETS_OUT
//       One run of the show: offset heard - shown for every burst, written to OFFSETS_OUT
//       with the run's components on a first "#" line, and summed up on stdout.
//   avsync_report table LABEL OFFSETS...
//       One table row per driver from the runs' offset files.
//
// All times are CLOCK_MONOTONIC; offsets are in ms, positive when the sound comes after
// the picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

constexpr int rate_hz = 44100;
constexpr int64_t burst_period_frames = rate_hz / 2;
constexpr int64_t burst_frames = rate_hz * 40 / 1000;
constexpr double burst_hz = 1000.0;
constexpr float burst_amplitude = 0.8f;
// An onset is the first sample above this after at least onset_quiet_frames below it; a
// quarter of the burst's amplitude stays clear of the encoder's pre-echo and is reached
// 50 us into the burst.
constexpr float onset_threshold = 0.2f;
constexpr int64_t onset_quiet_frames = rate_hz / 10;
// A heard burst is matched to a shown one at most this far away: half the burst period.
constexpr double match_window_ms = 240.0;
// How long after a late callback the sound is taken as disturbed: the server's buffer
// (about two device buffers) refilled, with room to spare.
constexpr double stall_window_ms = 300.0;

static double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? NAN : sum / values.size();
}

static double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

static double sd(const std::vector<double>& values)
{
    if (values.size() < 2)
        return NAN;
    double m = mean(values), sum = 0;
    for (double v : values)
        sum += (v - m) * (v - m);
    return std::sqrt(sum / (values.size() - 1));
}

static std::vector<float> read_left_channel(const char* path)
{
    std::vector<float> left;
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "avsync_report: cannot read %s\n", path);
        exit(1);
    }
    float frame[2];
    while (fread(frame, sizeof frame, 1, file) == 1)
        left.push_back(frame[0]);
    fclose(file);
    return left;
}

// Frames where a burst starts.
static std::vector<int64_t> find_onsets(const std::vector<float>& samples)
{
    std::vector<int64_t> onsets;
    int64_t last_loud = -onset_quiet_frames;
    for (int64_t i = 0; i < (int64_t)samples.size(); i++) {
        if (std::fabs(samples[i]) < onset_threshold)
            continue;
        if (i - last_loud >= onset_quiet_frames)
            onsets.push_back(i);
        last_loud = i;
    }
    return onsets;
}

// A stream's timing samples: when each was taken, against the stream time then.
struct StreamTiming {
    std::vector<std::pair<double, double>> samples;  // (stream_us, now_us - stream_us)
    double spread_us;                                // p90 - p10 of now_us - stream_us
};

static StreamTiming read_timing(const char* path)
{
    StreamTiming timing;
    std::ifstream in(path);
    double now_us, stream_us;
    while (in >> now_us >> stream_us)
        timing.samples.push_back({stream_us, now_us - stream_us});
    if (timing.samples.empty()) {
        fprintf(stderr, "avsync_report: no timing samples in %s\n", path);
        exit(1);
    }
    std::sort(timing.samples.begin(), timing.samples.end());
    std::vector<double> epochs;
    for (const auto& sample : timing.samples)
        epochs.push_back(sample.second);
    std::sort(epochs.begin(), epochs.end());
    timing.spread_us = epochs[epochs.size() * 9 / 10] - epochs[epochs.size() / 10];
    return timing;
}

// Monotonic ms at which stream frame `frame` played: from the timing samples taken nearest
// that stream time (the median of 9), so a stall or an underrun elsewhere in the stream
// does not move it. NAN where those samples disagree by more than 2 ms: the stream stalled
// right there.
static double stream_frame_ms(const StreamTiming& timing, int64_t frame)
{
    double frame_us = frame * 1e6 / rate_hz;
    const auto& samples = timing.samples;
    size_t at =
        std::lower_bound(samples.begin(), samples.end(), std::make_pair(frame_us, -(double)INFINITY)) - samples.begin();
    size_t first = at < 4 ? 0 : std::min(at - 4, samples.size() > 9 ? samples.size() - 9 : 0);
    std::vector<double> epochs;
    for (size_t i = first; i < std::min(samples.size(), first + 9); i++)
        epochs.push_back(samples[i].second);
    auto [low, high] = std::minmax_element(epochs.begin(), epochs.end());
    if (*high - *low > 2000)
        return NAN;
    return (median(epochs) + frame_us) / 1000;
}

static int make_track(const char* wav_path, const char* raw_path, double seconds)
{
    int64_t frame_count = (int64_t)(seconds * rate_hz);
    std::vector<float> frames(2 * frame_count, 0.0f);
    for (int64_t start = burst_period_frames; start + burst_frames < frame_count; start += burst_period_frames)
        for (int64_t i = 0; i < burst_frames; i++) {
            // Starts at full amplitude on a rising zero crossing; the last 5 ms fade out.
            double fade = std::min(1.0, (burst_frames - i) / (0.005 * rate_hz));
            float sample = (float)(burst_amplitude * fade * std::sin(2 * M_PI * burst_hz * i / rate_hz));
            frames[2 * (start + i)] = frames[2 * (start + i) + 1] = sample;
        }
    FILE* raw = fopen(raw_path, "wb");
    FILE* wav = fopen(wav_path, "wb");
    if (!raw || !wav) {
        fprintf(stderr, "avsync_report: cannot write %s or %s\n", wav_path, raw_path);
        return 1;
    }
    fwrite(frames.data(), sizeof(float), frames.size(), raw);
    fclose(raw);
    uint32_t data_bytes = (uint32_t)(frame_count * 4);
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, wav); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, wav); };
    fwrite("RIFF", 1, 4, wav);
    u32(36 + data_bytes);
    fwrite("WAVEfmt ", 1, 8, wav);
    u32(16), u16(1), u16(2), u32(rate_hz), u32(rate_hz * 4), u16(4), u16(16);
    fwrite("data", 1, 4, wav);
    u32(data_bytes);
    for (float sample : frames)
        u16((uint16_t)(int16_t)std::lround(sample * 32767.0f));
    fclose(wav);
    return 0;
}

// Pairs each of want_ms with the nearest of have_ms within the match window; have - want.
static std::vector<double> match(const std::vector<double>& want_ms, const std::vector<double>& have_ms)
{
    std::vector<double> differences;
    for (double want : want_ms) {
        double best = INFINITY;
        for (double have : have_ms)
            if (std::fabs(have - want) < std::fabs(best))
                best = have - want;
        if (std::fabs(best) <= match_window_ms)
            differences.push_back(best);
    }
    return differences;
}

static int validate(const char* track_path, const char* ref_times, const char* rec_path, const char* rec_times)
{
    StreamTiming reference = read_timing(ref_times);
    StreamTiming recorder = read_timing(rec_times);
    std::vector<double> played_ms, heard_ms;
    size_t bursts = 0;
    for (int64_t onset : find_onsets(read_left_channel(track_path))) {
        bursts++;
        double played = stream_frame_ms(reference, onset);
        if (!std::isnan(played))
            played_ms.push_back(played);
    }
    for (int64_t onset : find_onsets(read_left_channel(rec_path))) {
        double heard = stream_frame_ms(recorder, onset);
        if (!std::isnan(heard))
            heard_ms.push_back(heard);
    }
    std::vector<double> errors = match(played_ms, heard_ms);
    printf("recorder - reference player: mean %+.2f ms, median %+.2f ms, sd %.2f ms, %zu of %zu bursts where "
           "both streams ran steadily (timing spread: recorder %.2f ms, player %.2f ms)\n",
           mean(errors), median(errors), sd(errors), errors.size(), bursts, recorder.spread_us / 1000,
           reference.spread_us / 1000);
    return errors.empty() ? 1 : 0;
}

struct Frame {
    uint32_t clock_ms;  // the clock the frame was drawn with
    double read_ms;     // when the show read that clock
    double shown_ms;    // when the swap showing it returned
};

struct Callback {
    double start_ms;
    int64_t frames_before;  // music frames before it; -1 for a write to the show's own stream
};

static int analyse_run(const char* trace_path, const char* rec_path, const char* rec_times, const char* out_path)
{
    std::ifstream in(trace_path);
    std::string line;
    int buffer_frames = 0;
    std::vector<Frame> frames;
    std::vector<Callback> callbacks;        // SDL's callbacks, or writes to the show's own stream
    std::vector<double> server_latency_ms;  // the show's own stream's latency at each query
    bool have_read = false, have_previous = false;
    double read_us = 0, previous_read_us = 0;
    uint32_t read_clock = 0, previous_clock = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "open") {
            int rate;
            fields >> rate >> buffer_frames;
        } else if (kind == "callback") {
            double t_us;
            int64_t before, count;
            fields >> t_us >> before >> count;
            callbacks.push_back({t_us / 1000, before});
        } else if (kind == "write") {
            double t_us;
            fields >> t_us;
            callbacks.push_back({t_us / 1000, -1});
        } else if (kind == "latency") {
            double t_us, latency_ms;
            fields >> t_us >> latency_ms;
            server_latency_ms.push_back(latency_ms);
        } else if (kind == "read") {
            previous_read_us = read_us, previous_clock = read_clock, have_previous = have_read;
            fields >> read_us >> read_clock;
            have_read = true;
        } else if (kind == "swap") {
            double begin_us, done_us;
            fields >> begin_us >> done_us;
            // The frame this swap shows was drawn with the clock read one pass earlier.
            if (have_previous && previous_clock > 0)
                frames.push_back({previous_clock, previous_read_us / 1000, done_us / 1000});
        }
    }
    // Shown time of music position t_ms: between frames, as the clock moves from one to the next.
    std::vector<Frame> steps;
    for (const Frame& frame : frames)
        if (steps.empty() || frame.clock_ms > steps.back().clock_ms)
            steps.push_back(frame);
    // A frame that took far longer than usual from clock to screen was held up by a busy
    // machine (the X server or the renderer starved); bursts shown by it are left out too.
    std::vector<double> read_to_screen;
    for (const Frame& frame : frames)
        read_to_screen.push_back(frame.shown_ms - frame.read_ms);
    double slow_frame_ms = 1.5 * median(read_to_screen) + 5;
    auto slow = [&](const Frame& frame) { return frame.shown_ms - frame.read_ms > slow_frame_ms; };
    auto shown_at = [&](double t_ms, bool* held_up) -> double {
        for (size_t i = 0; i + 1 < steps.size(); i++)
            if (steps[i].clock_ms <= t_ms && t_ms < steps[i + 1].clock_ms) {
                *held_up = slow(steps[i]) || slow(steps[i + 1]);
                return steps[i].shown_ms
                    + (t_ms - steps[i].clock_ms) * (steps[i + 1].shown_ms - steps[i].shown_ms)
                    / (steps[i + 1].clock_ms - steps[i].clock_ms);
            }
        return NAN;
    };
    StreamTiming recorder = read_timing(rec_times);
    std::vector<double> heard_ms;
    for (int64_t onset : find_onsets(read_left_channel(rec_path))) {
        double heard = stream_frame_ms(recorder, onset);
        if (!std::isnan(heard))
            heard_ms.push_back(heard);
    }

    // A burst heard within stall_window_ms after the device waited more than two buffers for
    // a callback is left out: the thread feeding the device was starved (a busy machine), and
    // the sound reaches the ear late by however long that took, whatever the clock does.
    double buffer_ms = buffer_frames * 1000.0 / rate_hz;
    std::vector<double> stalls_ms;
    for (size_t i = 1; i < callbacks.size(); i++)
        if (callbacks[i].start_ms - callbacks[i - 1].start_ms > 2 * buffer_ms)
            stalls_ms.push_back(callbacks[i].start_ms);
    auto after_stall = [&](double heard) {
        for (double stall : stalls_ms)
            if (stall <= heard && heard - stall < stall_window_ms)
                return true;
        return false;
    };
    std::vector<double> offsets, burst_music_ms, burst_heard_ms;
    int left_out = 0;
    for (int64_t burst = burst_period_frames;; burst += burst_period_frames) {
        double music_ms = burst * 1000.0 / rate_hz;
        if (steps.empty() || music_ms > steps.back().clock_ms)
            break;
        bool held_up = false;
        double shown = shown_at(music_ms, &held_up);
        if (std::isnan(shown))
            continue;
        std::vector<double> matched = match({shown}, heard_ms);
        if (matched.empty())
            continue;
        if (held_up || after_stall(shown + matched[0])) {
            left_out++;
            continue;
        }
        offsets.push_back(matched[0]);
        burst_music_ms.push_back(music_ms);
        burst_heard_ms.push_back(shown + matched[0]);
    }
    if (offsets.empty()) {
        fprintf(stderr, "avsync_report: %s: no burst both shown and heard\n", trace_path);
        return 1;
    }
    // When a buffer's first frame is heard after its callback starts, with the heard time of
    // its music frame from the nearest burst heard.
    std::vector<double> callback_to_heard;
    for (const Callback& callback : callbacks) {
        if (callback.frames_before < 0)
            continue;
        double music_ms = callback.frames_before * 1000.0 / rate_hz;
        for (size_t i = 0; i < burst_music_ms.size(); i++)
            if (std::fabs(burst_music_ms[i] - music_ms) < 250 && !after_stall(callback.start_ms))
                callback_to_heard.push_back(burst_heard_ms[i] + music_ms - burst_music_ms[i] - callback.start_ms);
    }
    // The show's own pulse or PipeWire stream: the server's account of a write's way to the ear.
    if (!server_latency_ms.empty())
        callback_to_heard = server_latency_ms;
    double passes_per_s =
        frames.size() > 1 ? (frames.size() - 1) * 1000.0 / (frames.back().shown_ms - frames.front().shown_ms) : NAN;

    FILE* out = fopen(out_path, "w");
    if (!out) {
        fprintf(stderr, "avsync_report: cannot write %s\n", out_path);
        return 1;
    }
    fprintf(out, "# %.2f %.2f %.2f %.2f %d\n", buffer_ms, median(callback_to_heard), median(read_to_screen),
            passes_per_s, left_out);
    for (double offset : offsets)
        fprintf(out, "%.3f\n", offset);
    fclose(out);
    printf("  run: %zu bursts (%d left out: the machine starved the show), offset mean %+6.2f median %+6.2f sd %5.2f "
           "ms | buffer %.1f ms, callback->heard "
           "%.1f ms, read->screen %.1f ms, %.0f passes/s\n",
           offsets.size(), left_out, mean(offsets), median(offsets), sd(offsets), buffer_ms, median(callback_to_heard),
           median(read_to_screen), passes_per_s);
    return 0;
}

static int print_table(const char* label, int count, char** paths)
{
    std::vector<double> all, run_means, buffers, heard, screen, rates;
    int left_out = 0;
    for (int i = 0; i < count; i++) {
        std::ifstream in(paths[i]);
        std::string hash;
        double buffer_ms, heard_ms, screen_ms, passes;
        int run_left_out;
        if (!(in >> hash >> buffer_ms >> heard_ms >> screen_ms >> passes >> run_left_out))
            continue;
        left_out += run_left_out;
        buffers.push_back(buffer_ms), heard.push_back(heard_ms), screen.push_back(screen_ms), rates.push_back(passes);
        std::vector<double> offsets;
        double offset;
        while (in >> offset)
            offsets.push_back(offset);
        all.insert(all.end(), offsets.begin(), offsets.end());
        run_means.push_back(mean(offsets));
    }
    std::string per_run;
    char cell[32];
    for (double m : run_means) {
        snprintf(cell, sizeof cell, "%s%+.1f", per_run.empty() ? "" : " ", m);
        per_run += cell;
    }
    char bursts[32];
    snprintf(bursts, sizeof bursts, "%zu/%zu", all.size(), all.size() + left_out);
    printf("| %-21s | %-7s | %+6.1f | %+6.1f | %5.1f | %-34s | %4.1f | %9.1f | %12.1f | %8.0f |\n", label, bursts,
           mean(all), median(all), sd(all), per_run.c_str(), median(buffers), median(heard), median(screen),
           median(rates));
    return all.empty() ? 1 : 0;
}

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "track" && argc == 5)
        return make_track(argv[2], argv[3], atof(argv[4]));
    if (command == "validate" && argc == 6)
        return validate(argv[2], argv[3], argv[4], argv[5]);
    if (command == "run" && argc == 6)
        return analyse_run(argv[2], argv[3], argv[4], argv[5]);
    if (command == "table" && argc >= 3) {
        if (argc == 3) {
            printf("| %-21s | %-7s | %-6s | %-6s | %-5s | %-34s | %-4s | %-9s | %-12s | %-8s |\n", "driver", "bursts",
                   "mean", "median", "sd", "mean per run", "buf", "cb->heard", "read->screen", "passes/s");
            printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(23, '-').c_str(), std::string(9, '-').c_str(),
                   std::string(8, '-').c_str(), std::string(8, '-').c_str(), std::string(7, '-').c_str(),
                   std::string(36, '-').c_str(), std::string(6, '-').c_str(), std::string(11, '-').c_str(),
                   std::string(14, '-').c_str(), std::string(10, '-').c_str());
            return 0;
        }
        return print_table(argv[2], argc - 3, argv + 3);
    }
    fprintf(stderr,
            "usage: avsync_report track OUT.wav OUT.raw SECONDS\n"
            "       avsync_report validate TRACK.raw REF_TIMES REC.raw REC_TIMES\n"
            "       avsync_report run TRACE REC.raw REC_TIMES OFFSETS_OUT\n"
            "       avsync_report table LABEL [OFFSETS...]\n");
    return 2;
}
