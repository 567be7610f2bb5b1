// measure_soundtrack: how the soundtrack drives the show's spectrum analysis.
//
// Usage: measure_soundtrack FILE.mp3 [LOG]
//        measure_soundtrack --spectrum-log LOG
//
// With an MP3 file it decodes the whole song and runs the show's own analysis
// (sound_spectrum_of) once per 60 Hz frame over the last 1024 stereo frames before the
// position; level k is centred at k * 44100 / 1024 Hz. LOG, when given, receives one line per pass: pass, position in
// ms, 512 levels (the same layout the capture tool writes). With --spectrum-log it reads
// such a log instead. Either way it prints what the scenes see: how often level 10 is
// above 0.2 and in what runs, and how levels 160 to 199 spread over 60-76 s.

#include "sound/sound.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const int window_frames = sound_spectrum_window_frames;
static const int level_count = sound_spectrum_levels;
static const int rate_hz = sound_rate_hz;

// One analysis pass: position and the 512 levels.
struct Pass {
    unsigned clock_ms;
    std::vector<float> levels;
};

// Decodes the whole file to stereo frames (L R interleaved).
static bool decode_mp3(const char* path, std::vector<float>* stereo)
{
    if (mpg123_init() != MPG123_OK)
        return false;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh)
        return false;
    mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate_hz, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(mh, path) != MPG123_OK) {
        fprintf(stderr, "measure: %s: %s\n", path, mpg123_strerror(mh));
        mpg123_delete(mh);
        return false;
    }
    std::vector<float> buffer(16384);
    for (;;) {
        size_t got = 0;
        int rc = mpg123_read(mh, (unsigned char*)buffer.data(), buffer.size() * sizeof(float), &got);
        size_t samples = got / sizeof(float);
        stereo->insert(stereo->end(), buffer.begin(), buffer.begin() + (samples & ~size_t(1)));
        if (rc == MPG123_DONE)
            break;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
            fprintf(stderr, "measure: %s: %s\n", path, mpg123_strerror(mh));
            break;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return true;
}

// One pass per 60 Hz frame over the whole song, each through the show's analysis of the
// window ending at the pass's position; frames before the song read as silence.
static void analyse(const std::vector<float>& stereo, std::vector<Pass>* passes)
{
    long frame_count = (long)stereo.size() / 2;
    std::vector<float> in(2 * window_frames);
    long song_ms = frame_count * 1000 / rate_hz;
    for (long pass = 0;; pass++) {
        unsigned clock_ms = (unsigned)(pass * 1000 / 60);
        if ((long)clock_ms > song_ms)
            break;
        long end = (long)clock_ms * rate_hz / 1000;
        for (int n = 0; n < window_frames; n++) {
            long i = end - window_frames + n;
            bool inside = i >= 0 && i < frame_count;
            in[2 * n] = inside ? stereo[2 * i] : 0.0f;
            in[2 * n + 1] = inside ? stereo[2 * i + 1] : 0.0f;
        }
        Pass p;
        p.clock_ms = clock_ms;
        p.levels.resize(level_count);
        sound_spectrum_of(in.data(), p.levels.data());
        passes->push_back(p);
    }
}

static bool read_log(const char* path, std::vector<Pass>* passes)
{
    FILE* file = fopen(path, "r");
    if (!file) {
        fprintf(stderr, "measure: %s: cannot open\n", path);
        return false;
    }
    for (;;) {
        long pass;
        unsigned clock_ms;
        if (fscanf(file, "%ld %u", &pass, &clock_ms) != 2)
            break;
        Pass p;
        p.clock_ms = clock_ms;
        p.levels.resize(level_count);
        for (int k = 0; k < level_count; k++) {
            if (fscanf(file, "%f", &p.levels[k]) != 1) {
                fclose(file);
                fprintf(stderr, "measure: %s: short line at pass %ld\n", path, pass);
                return false;
            }
        }
        passes->push_back(p);
    }
    fclose(file);
    return true;
}

static void write_log(const char* path, const std::vector<Pass>& passes)
{
    FILE* file = fopen(path, "w");
    if (!file) {
        fprintf(stderr, "measure: %s: cannot write\n", path);
        return;
    }
    for (size_t i = 0; i < passes.size(); i++) {
        fprintf(file, "%zu %u", i, passes[i].clock_ms);
        for (float level : passes[i].levels)
            fprintf(file, " %.6g", level);
        fputc('\n', file);
    }
    fclose(file);
}

// Level 10 above 0.2 between two positions: share of passes, runs, and how closely the
// runs start on a beat (beats every 500 ms).
static void report_band10(const std::vector<Pass>& passes, unsigned from_ms, unsigned to_ms)
{
    int total = 0, above = 0, runs = 0, short_runs = 0, on_beat_starts = 0;
    bool previous = false;
    for (const Pass& p : passes) {
        if (p.clock_ms <= from_ms || p.clock_ms >= to_ms)
            continue;
        bool on = (double)p.levels[10] > 0.2;
        total++;
        if (on)
            above++;
        if (on && !previous) {
            runs++;
            unsigned phase_ms = p.clock_ms % 500;
            if (phase_ms < 60 || phase_ms > 440)
                on_beat_starts++;
        }
        previous = on;
    }
    // Runs of one or two passes count as flicker.
    int length = 0;
    previous = false;
    for (const Pass& p : passes) {
        if (p.clock_ms <= from_ms || p.clock_ms >= to_ms)
            continue;
        bool on = (double)p.levels[10] > 0.2;
        if (on)
            length++;
        if (!on && previous && length <= 2)
            short_runs++;
        if (!on)
            length = 0;
        previous = on;
    }
    printf("band 10 > 0.2, %u-%u s: %d of %d passes (%.1f %%), %d runs (%.1f passes each), "
           "%d runs of 1-2 passes, %.0f %% of runs start within 60 ms of a beat\n",
           from_ms / 1000, to_ms / 1000, above, total, 100.0 * above / std::max(total, 1), runs,
           (double)above / std::max(runs, 1), short_runs, 100.0 * on_beat_starts / std::max(runs, 1));
}

// Levels 160-199 between two positions: spread, share inside [0.005, 0.1], and the mean
// level by position within the beat.
static void report_high_bands(const std::vector<Pass>& passes, unsigned from_ms, unsigned to_ms)
{
    std::vector<float> all;
    double phase_sum[4] = {0, 0, 0, 0};
    int phase_count[4] = {0, 0, 0, 0};
    for (const Pass& p : passes) {
        if (p.clock_ms <= from_ms || p.clock_ms >= to_ms)
            continue;
        double mean = 0;
        for (int k = 160; k < 200; k++) {
            all.push_back(p.levels[k]);
            mean += p.levels[k] / 40.0;
        }
        int phase = (p.clock_ms % 500) / 125;
        phase_sum[phase] += mean;
        phase_count[phase]++;
    }
    if (all.empty())
        return;
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all[(size_t)(q * (all.size() - 1))]; };
    size_t inside = 0;
    for (float v : all)
        inside += (v >= 0.005f && v <= 0.1f);
    printf("bands 160-199, %u-%u s: %.1f %% in [0.005, 0.1]; percentiles 5/25/50/75/95: "
           "%.4f %.4f %.4f %.4f %.4f; max %.4f\n",
           from_ms / 1000, to_ms / 1000, 100.0 * inside / all.size(), at(0.05), at(0.25), at(0.5), at(0.75), at(0.95),
           all.back());
    printf("  mean level by quarter of the beat: %.4f %.4f %.4f %.4f\n", phase_sum[0] / std::max(phase_count[0], 1),
           phase_sum[1] / std::max(phase_count[1], 1), phase_sum[2] / std::max(phase_count[2], 1),
           phase_sum[3] / std::max(phase_count[3], 1));
}

// Measures the song (or a spectrum log) and prints the figures the scenes depend on.
int main(int argc, char** argv)
{
    std::vector<Pass> passes;
    if (argc == 3 && strcmp(argv[1], "--spectrum-log") == 0) {
        if (!read_log(argv[2], &passes))
            return 1;
    } else if (argc == 2 || argc == 3) {
        std::vector<float> stereo;
        if (!decode_mp3(argv[1], &stereo))
            return 1;
        printf("decoded %.3f s\n", (double)(stereo.size() / 2) / rate_hz);
        analyse(stereo, &passes);
        if (argc == 3)
            write_log(argv[2], passes);
    } else {
        fprintf(stderr, "usage: measure_soundtrack FILE.mp3 [LOG] | --spectrum-log LOG\n");
        return 2;
    }
    report_band10(passes, 11000, 65000);
    report_band10(passes, 71000, 100000);
    report_band10(passes, 11000, 41000);
    report_band10(passes, 41000, 46000);
    report_band10(passes, 60000, 65000);
    report_high_bands(passes, 60000, 76000);
    return 0;
}
