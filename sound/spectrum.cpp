// The spectrum: 1024 stereo frames to 512 levels.
#include "sound/sound.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

// Pi to double precision, the value of glibc's M_PI, which not every C library defines.
static const double pi = 3.14159265358979323846;

// The FFT plan and the window, made on first use.
struct SpectrumPlan {
    kiss_fftr_cfg fft;
    float window[sound_spectrum_window_frames];
    float window_sum;  // summed in single precision, in index order
};

static SpectrumPlan make_plan()
{
    SpectrumPlan plan;
    plan.fft = kiss_fftr_alloc(sound_spectrum_window_frames, 0, nullptr, nullptr);
    // Periodic Hann window: a sine centred on a band leaks nothing into the others.
    plan.window_sum = 0;
    for (int i = 0; i < sound_spectrum_window_frames; i++) {
        // Computed in double, used in single precision like the FFT.
        plan.window[i] = (float)(0.5 - 0.5 * std::cos(2 * pi * i / sound_spectrum_window_frames));
        plan.window_sum += plan.window[i];
    }
    return plan;
}

// Levels of 1024 stereo frames; see sound.h.
void sound_spectrum_of(const float* frames, float* levels)
{
    static const SpectrumPlan plan = make_plan();
    float mono[sound_spectrum_window_frames];
    for (int i = 0; i < sound_spectrum_window_frames; i++)
        mono[i] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f * plan.window[i];
    kiss_fft_cpx bins[sound_spectrum_window_frames / 2 + 1];
    kiss_fftr(plan.fft, mono, bins);
    // A sine of amplitude a centred on band k gives |X_k| = a * sum(w) / 2.
    for (int k = 0; k < sound_spectrum_levels; k++) {
        float level = 2.0f * std::hypot(bins[k].r, bins[k].i) / plan.window_sum;
        levels[k] = std::min(1.0f, std::max(0.0f, level));
    }
}
