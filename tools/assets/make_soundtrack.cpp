// make_soundtrack: synthesises the show's soundtrack and writes it as an MP3 file.
//
// Usage: make_soundtrack OUT.mp3
//
// Everything is drawn here from oscillators, filtered noise and envelopes: no recorded
// sound is used. 120 beats per minute, so every cue of the show (whole and half
// seconds) falls on a beat; beat b starts at b * 0.5 s and bars start on odd seconds.
// The output is 133 s of 44100 Hz stereo, 192 kbit/s constant bit rate, with an Info
// tag in the first frame. The noise generators have fixed seeds and the arithmetic is
// the same on every run, so the file comes out byte for byte the same.
//
// Glossary
//   sample  one float of one channel, nominally in [-1, 1]
//   frame   one sample per channel (stereo: two)
//   rate    frames per second, 44100
//   beat    0.5 s; bar 4 beats; chord changes every bar (A minor, F, D minor, E sus4)

#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

static const int rate_hz = 44100;
static const double song_s = 133.0;
static const double beat_s = 0.5;
static const double pi = 3.14159265358979323846;

// A stereo bus: the dry bus (drums and stabs), the music bus (ducked after each kick),
// and the effect sends.
struct Bus {
    std::vector<float> l, r;
};

static Bus dry_bus, music_bus, reverb_send, delay_send;
static std::vector<float> duck_gain;  // per frame, applied to music_bus; dips after kicks

static uint32_t noise_state = 0x1234567u;

// Uniform noise in [-1, 1) from a fixed-seed xorshift generator.
static float noise()
{
    noise_state ^= noise_state << 13;
    noise_state ^= noise_state >> 17;
    noise_state ^= noise_state << 5;
    return (float)((double)noise_state / 2147483648.0 - 1.0);
}

static double midi_hz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

static long frame_of(double time_s)
{
    return std::lround(time_s * rate_hz);
}

static void bus_add(Bus* bus, long frame, float left, float right)
{
    if (frame < 0 || frame >= (long)bus->l.size())
        return;
    bus->l[frame] += left;
    bus->r[frame] += right;
}

// Constant-power pan: -1 left, 0 centre, 1 right.
static void pan_gains(float pan, float* left, float* right)
{
    double a = (pan + 1.0) * pi * 0.25;
    *left = (float)std::cos(a) * 1.41421356f;
    *right = (float)std::sin(a) * 1.41421356f;
}

// Topology-preserving state-variable filter (two integrators).
struct Svf {
    double ic1, ic2;
};

static void svf_run(Svf* f, double in, double cutoff_hz, double q, double* lp, double* bp, double* hp)
{
    if (cutoff_hz > rate_hz * 0.45)
        cutoff_hz = rate_hz * 0.45;
    double g = std::tan(pi * cutoff_hz / rate_hz);
    double k = 1.0 / q;
    double a1 = 1.0 / (1.0 + g * (g + k));
    double v3 = in - f->ic2;
    double v1 = a1 * f->ic1 + g * a1 * v3;
    double v2 = f->ic2 + g * v1;
    f->ic1 = 2.0 * v1 - f->ic1;
    f->ic2 = 2.0 * v2 - f->ic2;
    *lp = v2;
    *bp = v1;
    *hp = in - k * v1 - v2;
}

static double svf_low(Svf* f, double in, double cutoff_hz, double q)
{
    double lp, bp, hp;
    svf_run(f, in, cutoff_hz, q, &lp, &bp, &hp);
    return lp;
}

static double svf_band(Svf* f, double in, double cutoff_hz, double q)
{
    double lp, bp, hp;
    svf_run(f, in, cutoff_hz, q, &lp, &bp, &hp);
    return bp;
}

static double svf_high(Svf* f, double in, double cutoff_hz, double q)
{
    double lp, bp, hp;
    svf_run(f, in, cutoff_hz, q, &lp, &bp, &hp);
    return hp;
}

// Band-limited step correction for the saw below (phase in [0, 1), step dt per frame).
static double poly_blep(double phase, double dt)
{
    if (phase < dt) {
        double x = phase / dt;
        return x + x - x * x - 1.0;
    }
    if (phase > 1.0 - dt) {
        double x = (phase - 1.0) / dt;
        return x * x + x + x + 1.0;
    }
    return 0.0;
}

static double saw(double phase, double dt)
{
    return 2.0 * phase - 1.0 - poly_blep(phase, dt);
}

static double wrap(double phase)
{
    return phase - std::floor(phase);
}

// Attack, hold until gate_s, then exponential release with time constant release_s.
static double gate_env(double t, double attack_s, double gate_s, double release_s)
{
    if (t < 0)
        return 0;
    if (t < attack_s)
        return t / attack_s;
    if (t < gate_s)
        return 1.0;
    return std::exp(-(t - gate_s) / release_s);
}

// ---- drums -------------------------------------------------------------------------

static std::vector<double> kick_times_s;

static void kick(double at_s, float gain)
{
    kick_times_s.push_back(at_s);
    long start = frame_of(at_s);
    double phase = 0;
    Svf click = {0, 0};
    int length = (int)(0.45 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double f = 46.0 + 120.0 * std::exp(-t / 0.025) + 40.0 * std::exp(-t / 0.004);
        phase = wrap(phase + f / rate_hz);
        double body = std::sin(2 * pi * phase) * std::exp(-t / 0.22) * std::min(1.0, t / 0.001);
        double c = svf_low(&click, noise(), 3000, 0.7) * std::exp(-t / 0.003) * 0.6;
        double v = std::tanh(1.6 * (body + c)) * gain;
        bus_add(&dry_bus, start + i, (float)v, (float)v);
    }
}

static void clap(double at_s, float gain)
{
    long start = frame_of(at_s);
    Svf band = {0, 0}, high = {0, 0};
    int length = (int)(0.35 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double env = 0;
        for (int burst = 0; burst < 3; burst++) {
            double tb = t - burst * 0.011;
            if (tb >= 0 && tb < 0.011)
                env = std::max(env, std::exp(-tb / 0.004));
        }
        if (t >= 0.022)
            env = std::max(env, std::exp(-(t - 0.022) / 0.09));
        double n = noise();
        double v = svf_band(&band, n, 1300, 0.9) + 0.4 * svf_high(&high, n, 3500, 0.7);
        v *= env * gain;
        bus_add(&dry_bus, start + i, (float)v, (float)v);
        bus_add(&reverb_send, start + i, (float)(v * 0.35), (float)(v * 0.35));
    }
}

static void snare(double at_s, float gain)
{
    long start = frame_of(at_s);
    Svf high = {0, 0};
    double phase = 0;
    int length = (int)(0.3 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        phase = wrap(phase + (180.0 + 60.0 * std::exp(-t / 0.01)) / rate_hz);
        double tone = std::sin(2 * pi * phase) * std::exp(-t / 0.05);
        double rattle = svf_high(&high, noise(), 1800, 0.7) * std::exp(-t / 0.09);
        double v = (0.6 * tone + 0.8 * rattle) * gain;
        bus_add(&dry_bus, start + i, (float)v, (float)v);
        bus_add(&reverb_send, start + i, (float)(v * 0.25), (float)(v * 0.25));
    }
}

// Square-wave cluster of the classic metallic hat, summed with noise.
static double metal(double t)
{
    static const double freqs_hz[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double s = 0;
    for (double f : freqs_hz)
        s += (wrap(t * f * 1.7) < 0.5) ? 1.0 : -1.0;
    return s / 6.0;
}

static void hat(double at_s, float gain, double decay_s, float pan)
{
    long start = frame_of(at_s);
    Svf h1 = {0, 0}, h2 = {0, 0};
    float gl, gr;
    pan_gains(pan, &gl, &gr);
    int length = (int)(decay_s * 7 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double x = 0.6 * noise() + 0.5 * metal(t);
        double v = svf_high(&h2, svf_high(&h1, x, 7000, 0.7), 7000, 0.7);
        v *= std::exp(-t / decay_s) * std::min(1.0, t / 0.0008) * gain;
        bus_add(&dry_bus, start + i, (float)v * gl, (float)v * gr);
    }
}

// Shaker: a soft-edged burst of noise centred near 8 kHz.
static void shaker(double at_s, float gain, float pan)
{
    long start = frame_of(at_s);
    Svf b1 = {0, 0}, b2 = {0, 0};
    float gl, gr;
    pan_gains(pan, &gl, &gr);
    int length = (int)(0.16 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double env = t < 0.012 ? t / 0.012 : std::exp(-(t - 0.012) / 0.07);
        double v = svf_band(&b2, svf_band(&b1, noise(), 7700, 2.5), 7700, 2.5) / 6.25 * env * gain * 3.2;
        bus_add(&dry_bus, start + i, (float)v * gl, (float)v * gr);
    }
}

static void crash(double at_s, float gain, double decay_s)
{
    long start = frame_of(at_s);
    Svf hl = {0, 0}, hr = {0, 0};
    int length = (int)(decay_s * 5 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double env = std::exp(-t / decay_s) * std::min(1.0, t / 0.002);
        double m = 0.35 * metal(t * 1.13);
        double l = svf_high(&hl, noise() + m, 4000, 0.6) * env * gain;
        double r = svf_high(&hr, noise() + m, 4000, 0.6) * env * gain;
        bus_add(&dry_bus, start + i, (float)l, (float)r);
        bus_add(&reverb_send, start + i, (float)(l * 0.3), (float)(r * 0.3));
    }
}

static void tom(double at_s, float gain, double pitch_hz, float pan)
{
    long start = frame_of(at_s);
    double phase = 0;
    float gl, gr;
    pan_gains(pan, &gl, &gr);
    int length = (int)(0.5 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        phase = wrap(phase + pitch_hz * (1.0 + 0.6 * std::exp(-t / 0.03)) / rate_hz);
        double v = std::sin(2 * pi * phase) * std::exp(-t / 0.16) * gain;
        v += noise() * std::exp(-t / 0.004) * gain * 0.2;
        bus_add(&dry_bus, start + i, (float)v * gl, (float)v * gr);
        bus_add(&reverb_send, start + i, (float)(v * gl * 0.2), (float)(v * gr * 0.2));
    }
}

// Hand drum: short pitched knock, kept above 600 Hz.
static void bongo(double at_s, float gain, double pitch_hz, float pan)
{
    long start = frame_of(at_s);
    double phase = 0;
    float gl, gr;
    pan_gains(pan, &gl, &gr);
    int length = (int)(0.18 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        phase = wrap(phase + pitch_hz * (1.0 + 0.25 * std::exp(-t / 0.01)) / rate_hz);
        double v = std::sin(2 * pi * phase) * std::exp(-t / 0.045) * gain;
        bus_add(&dry_bus, start + i, (float)v * gl, (float)v * gr);
    }
}

// Deep sine drop under the big hits.
static void boom(double at_s, float gain, double decay_s)
{
    long start = frame_of(at_s);
    double phase = 0;
    int length = (int)(decay_s * 5 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        phase = wrap(phase + (38.0 + 40.0 * std::exp(-t / 0.08)) / rate_hz);
        double v = std::sin(2 * pi * phase) * std::exp(-t / decay_s) * std::min(1.0, t / 0.002) * gain;
        bus_add(&dry_bus, start + i, (float)v, (float)v);
    }
}

// Noise swept upwards through a band-pass, growing louder until to_s.
static void riser(double from_s, double to_s, float gain)
{
    long start = frame_of(from_s);
    Svf fl = {0, 0}, fr = {0, 0};
    int length = (int)((to_s - from_s) * rate_hz);
    for (int i = 0; i < length; i++) {
        double x = (double)i / length;
        double cutoff = 400.0 * std::pow(20.0, x);
        double env = x * x * gain;
        double l = svf_band(&fl, noise(), cutoff, 2.0) * env;
        double r = svf_band(&fr, noise(), cutoff, 2.0) * env;
        bus_add(&dry_bus, start + i, (float)l, (float)r);
        bus_add(&reverb_send, start + i, (float)(l * 0.4), (float)(r * 0.4));
    }
}

// ---- tonal voices --------------------------------------------------------------------

static void bass(double at_s, double gate_s, double note, float gain)
{
    long start = frame_of(at_s);
    double f = midi_hz(note);
    double dt = f / rate_hz;
    double phase = 0;
    Svf lp = {0, 0};
    int length = (int)((gate_s + 0.08) * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        phase = wrap(phase + dt);
        double cutoff = 220.0 + 900.0 * std::exp(-t / 0.06);
        double v = svf_low(&lp, saw(phase, dt), cutoff, 1.4) * 0.8 + 0.55 * std::sin(2 * pi * phase);
        v *= gate_env(t, 0.003, gate_s, 0.02) * gain;
        bus_add(&music_bus, start + i, (float)v, (float)v);
    }
}

// Chord stab. Every chord of the song holds A4 (440 Hz); it sounds as a strong, nearly
// pure tone so that the stabs stand out in the analysis band around 431 Hz, while the
// other chord notes are soft filtered saws well away from it.
static void stab(double at_s, double gate_s, const int* notes, int note_count, float gain)
{
    long start = frame_of(at_s);
    int length = (int)((gate_s + 0.15) * rate_hz);
    std::vector<double> phases(note_count, 0.0);
    std::vector<Svf> filters(note_count, Svf{0, 0});
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double env = gate_env(t, 0.004, gate_s, 0.018);
        double l = 0, r = 0;
        for (int n = 0; n < note_count; n++) {
            double f = midi_hz(notes[n]);
            phases[n] = wrap(phases[n] + f / rate_hz);
            double v;
            if (notes[n] == 69) {
                v = std::sin(2 * pi * phases[n]) + 0.12 * std::sin(4 * pi * phases[n]);
            } else {
                v = 0.2 * svf_low(&filters[n], saw(phases[n], f / rate_hz), 1400 + 2500 * std::exp(-t / 0.05), 0.8);
            }
            float gl, gr;
            pan_gains((n % 2 ? 0.35f : -0.35f) * (notes[n] != 69), &gl, &gr);
            l += v * gl;
            r += v * gr;
        }
        l *= env * gain;
        r *= env * gain;
        bus_add(&dry_bus, start + i, (float)l, (float)r);
        bus_add(&delay_send, start + i, (float)(l * 0.08), (float)(r * 0.08));
    }
}

// Pad: three detuned saws per note under a slow low-pass, wide in stereo.
static void pad(double at_s, double length_s, const int* notes, int note_count, float gain, double bright_hz)
{
    long start = frame_of(at_s);
    int length = (int)((length_s + 1.2) * rate_hz);
    static const double detune[3] = {-0.11, 0.0, 0.12};
    std::vector<double> phases(note_count * 3, 0.0);
    for (int k = 0; k < note_count * 3; k++)
        phases[k] = wrap(0.37 * k);
    Svf fl = {0, 0}, fr = {0, 0};
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double env = gate_env(t, 0.6, length_s, 0.4);
        double l = 0, r = 0;
        for (int n = 0; n < note_count; n++) {
            for (int d = 0; d < 3; d++) {
                double dt = midi_hz(notes[n] + detune[d]) / rate_hz;
                double& p = phases[n * 3 + d];
                p = wrap(p + dt);
                double v = saw(p, dt);
                if (d == 0)
                    l += v;
                else if (d == 2)
                    r += v;
                else {
                    l += 0.5 * v;
                    r += 0.5 * v;
                }
            }
        }
        double cutoff = bright_hz * (1.0 + 0.2 * std::sin(2 * pi * t * 0.25));
        l = svf_low(&fl, l, cutoff, 0.7) * env * gain;
        r = svf_low(&fr, r, cutoff, 0.7) * env * gain;
        bus_add(&music_bus, start + i, (float)l, (float)r);
        bus_add(&reverb_send, start + i, (float)(l * 0.5), (float)(r * 0.5));
    }
}

// Lead: two detuned pulses through an enveloped low-pass, vibrato after the attack.
static void lead(double at_s, double gate_s, double note, float gain, float delay_amount)
{
    long start = frame_of(at_s);
    int length = (int)((gate_s + 0.25) * rate_hz);
    double p1 = 0, p2 = 0.5;
    Svf lp = {0, 0};
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        double vib = t > 0.18 ? 0.15 * std::sin(2 * pi * 5.5 * t) * std::min(1.0, (t - 0.18) / 0.3) : 0.0;
        double dt1 = midi_hz(note + vib) / rate_hz;
        double dt2 = midi_hz(note + vib + 0.08) / rate_hz;
        p1 = wrap(p1 + dt1);
        p2 = wrap(p2 + dt2);
        double pulse1 = saw(p1, dt1) - saw(wrap(p1 + 0.35), dt1);
        double pulse2 = saw(p2, dt2) - saw(wrap(p2 + 0.5), dt2);
        double v = svf_low(&lp, 0.5 * (pulse1 + pulse2), 1800 + 3500 * std::exp(-t / 0.15), 1.1);
        v *= gate_env(t, 0.008, gate_s, 0.07) * gain;
        bus_add(&music_bus, start + i, (float)v, (float)v);
        bus_add(&delay_send, start + i, (float)v * delay_amount, (float)v * delay_amount);
        bus_add(&reverb_send, start + i, (float)(v * 0.25), (float)(v * 0.25));
    }
}

// Bell: two-operator FM with a falling index.
static void bell(double at_s, double note, float gain, float pan)
{
    long start = frame_of(at_s);
    double f = midi_hz(note);
    float gl, gr;
    pan_gains(pan, &gl, &gr);
    double pc = 0, pm = 0;
    int length = (int)(2.0 * rate_hz);
    for (int i = 0; i < length; i++) {
        double t = (double)i / rate_hz;
        pm = wrap(pm + 3.5 * f / rate_hz);
        pc = wrap(pc + f / rate_hz);
        double index = 2.5 * std::exp(-t / 0.25);
        double v = std::sin(2 * pi * pc + index * std::sin(2 * pi * pm));
        v *= std::exp(-t / 0.55) * std::min(1.0, t / 0.002) * gain;
        bus_add(&music_bus, start + i, (float)v * gl, (float)v * gr);
        bus_add(&delay_send, start + i, (float)(v * gl * 0.3), (float)(v * gr * 0.3));
        bus_add(&reverb_send, start + i, (float)(v * gl * 0.4), (float)(v * gr * 0.4));
    }
}

// ---- arrangement ---------------------------------------------------------------------

// Chords, one per bar, cycling. Each stab chord holds A4 (midi 69).
static const int stab_chords[4][3] = {{64, 69, 72}, {65, 69, 72}, {65, 69, 74}, {64, 69, 71}};
// Pads keep away from the stab band: no notes between G4 and B4.
static const int pad_chords[4][5] = {
    {45, 57, 60, 64, 76}, {41, 53, 60, 65, 72}, {38, 50, 57, 62, 65}, {40, 52, 57, 59, 64}};
static const int bass_roots[4] = {33, 29, 38, 28};
// Level of the groove's stabs: with the master gain, their A4 reads about 0.3 in the
// analysis band while the stab sounds, against a 0.2 threshold.
static const float stab_level = 0.74f;

static double beat_time(int beat)
{
    return beat * beat_s;
}

// Position of a beat inside its bar (bars start on odd seconds), and its chord.
static int bar_beat(int beat)
{
    return ((beat - 2) % 4 + 4) % 4;
}

static int chord_of(int beat)
{
    return (((beat - 2) / 4) % 4 + 4) % 4;
}

enum {
    layer_kick = 1,
    layer_clap = 2,
    layer_hats = 4,
    layer_bass = 8,
    layer_stabs = 16,
    layer_pad = 32,
    layer_shakers = 64,
    layer_arp = 128,
    layer_ride = 256,
};

// One beat of the groove with the given layers.
static void groove_beat(int beat, unsigned layers)
{
    double t = beat_time(beat);
    int bb = bar_beat(beat);
    int chord = chord_of(beat);
    // Softer kick under the shakers, so the limiter leaves the stabs alone there.
    if (layers & layer_kick)
        kick(t, (layers & layer_shakers) ? 0.45f : 0.6f);
    if ((layers & layer_clap) && (bb == 1 || bb == 3))
        clap(t, 0.5f);
    if (layers & layer_hats) {
        hat(t + 0.25, 0.22f, 0.035, 0.25f);
        hat(t + 0.125, 0.07f, 0.018, -0.3f);
        hat(t + 0.375, 0.07f, 0.018, -0.3f);
    }
    if (layers & layer_bass) {
        int root = bass_roots[chord];
        bass(t + 0.25, 0.2, root + 12, 0.32f);
        if (bb == 3)
            bass(t + 0.375, 0.09, root + 24, 0.18f);
    }
    if (layers & layer_stabs)
        stab(t, 0.17, stab_chords[chord], 3, stab_level);
    if ((layers & layer_pad) && bb == 0)
        pad(t, 1.9, pad_chords[chord], 5, 0.045f, 1500);
    if (layers & layer_shakers) {
        static const float accent[4] = {0.5f, 1.0f, 2.4f, 1.0f};
        for (int s = 0; s < 4; s++)
            shaker(t + s * 0.125, accent[s], s % 2 ? 0.4f : -0.4f);
        hat(t + 0.25, 0.3f, 0.12, 0.6f);
        bongo(t + 0.375, 0.16f, bb % 2 ? 880.0 : 660.0, -0.5f);
        if (bb == 2)
            bongo(t + 0.125, 0.12f, 990.0, 0.5f);
    }
    if (layers & layer_ride)
        hat(t, 0.12f, 0.25, -0.5f);
    if (layers & layer_arp) {
        static const int arp_step[4] = {0, 2, 1, 2};
        const int* c = stab_chords[chord];
        for (int s = 0; s < 4; s++) {
            int note = c[arp_step[(bb * 4 + s) % 4]] + 12;
            if (note == 81 && s % 2)
                note = 88;
            lead(t + s * 0.125, 0.07, note, 0.05f, 0.25f);
        }
    }
}

static void opening_hit()
{
    kick(0.0, 1.0f);
    boom(0.0, 0.7f, 0.5);
    crash(0.0, 0.5f, 0.6);
    stab(0.0, 0.3, stab_chords[0], 3, 0.35f);
}

// Logo: a bell motif over a soft pad, a falling sweep as the logo spins away.
static void intro()
{
    static const int motif[16] = {81, 88, 84, 88, 81, 88, 83, 86, 81, 88, 84, 91, 89, 88, 84, 83};
    for (int i = 0; i < 12 * 2; i++) {
        double t = 1.0 + i * 0.25;
        bell(t, motif[i % 16], i % 4 == 0 ? 0.11f : 0.07f, (i % 2) ? 0.4f : -0.4f);
    }
    pad(1.0, 3.8, pad_chords[0], 5, 0.03f, 900);
    pad(5.0, 2.8, pad_chords[1], 5, 0.03f, 900);
    for (int b = 2; b < 16; b += 2)
        hat(beat_time(b) + 0.25, 0.06f, 0.02, 0.3f);
    kick(2.0, 0.5f);
    crash(6.0, 0.2f, 0.5);
    for (int i = 0; i < 8; i++)
        bell(6.0 + i * 0.25, 93 - i * 2, 0.06f, i % 2 ? 0.5f : -0.5f);
}

// Build: bass pulse, an accelerating snare roll and a riser into the groove at 11 s.
static void build()
{
    for (int i = 0; i < 12; i++)
        bass(8.0 + i * 0.25, 0.12, 33 + (i >= 8 ? 12 : 0), 0.1f + 0.015f * i);
    for (int i = 0; i < 4; i++)
        snare(8.0 + i * 0.25, 0.12f + 0.02f * i);
    for (int i = 0; i < 8; i++)
        snare(9.0 + i * 0.125, 0.2f + 0.02f * i);
    for (int i = 0; i < 16; i++)
        snare(10.0 + i * 0.0625, 0.3f + 0.02f * i);
    riser(8.0, 11.0, 0.5f);
    pad(8.0, 2.8, pad_chords[3], 5, 0.035f, 1200);
}

// Fill at 41-46 s: toms and syncopated stabs, then a roll into the crash at 46 s.
static void fill()
{
    for (int beat = 82; beat < 88; beat++) {
        double t = beat_time(beat);
        int chord = chord_of(beat);
        kick(t, bar_beat(beat) == 0 ? 0.9f : 0.6f);
        stab(t, 0.17, stab_chords[chord], 3, stab_level);
        tom(t + 0.25, 0.35f, 180.0 - 10 * (beat - 82), (beat % 2) ? 0.5f : -0.5f);
        tom(t + 0.375, 0.3f, 120.0, 0.0f);
        hat(t + 0.25, 0.2f, 0.04, 0.3f);
        if (bar_beat(beat) % 2)
            clap(t, 0.45f);
    }
    for (int beat = 88; beat < 92; beat++) {
        double t = beat_time(beat);
        stab(t, 0.17, stab_chords[chord_of(beat)], 3, stab_level);
        kick(t, 0.7f);
        for (int s = 0; s < 4; s++)
            snare(t + s * 0.125, 0.2f + 0.03f * (beat - 88) + 0.01f * s);
    }
    riser(44.0, 46.0, 0.4f);
    crash(46.0, 0.4f, 0.8);
}

// Melody over the melodic part, from 101 s: {beat offset, beats, note}.
struct MelodyNote {
    double at_beats, length_beats;
    int note;
};

static const MelodyNote melody[] = {
    {0, 2, 76},  {2, 1, 81},  {3, 1, 84},  {4, 1.5, 84}, {5.5, 0.5, 81}, {6, 2, 77},    {8, 2, 86},
    {10, 1, 89}, {11, 1, 88}, {12, 3, 88}, {15, 1, 83},  {16, 1, 84},    {17, 1, 83},   {18, 2, 81},
    {20, 1, 81}, {21, 1, 84}, {22, 2, 89}, {24, 1, 89},  {25, 1, 88},    {26, 1, 86},   {27, 1, 81},
    {28, 2, 83}, {30, 2, 80}, {32, 2, 76}, {34, 1, 81},  {35, 1, 84},    {36, 1.5, 84}, {37.5, 0.5, 81},
    {38, 2, 77}, {40, 2, 86}, {42, 1, 89}, {43, 1, 91},  {44, 2, 88},    {46, 1, 84},   {47, 1, 83},
};

static void melodic_part()
{
    crash(100.0, 0.35f, 0.9);
    for (int beat = 200; beat < 242; beat++) {
        double t = beat_time(beat);
        int bb = bar_beat(beat);
        int chord = chord_of(beat);
        if (bb == 0)
            pad(t, 1.95, pad_chords[chord], 5, 0.055f, 2200);
        if (bb == 0 || bb == 2)
            kick(t, 0.7f);
        if (bb == 1 || bb == 3)
            clap(t, 0.3f);
        hat(t + 0.25, 0.12f, 0.03, 0.3f);
        bass(t, 0.4, bass_roots[chord] + 12, 0.25f);
        bell(t + 0.25, stab_chords[chord][bb % 3] + 12, 0.04f, bb % 2 ? 0.6f : -0.6f);
    }
    for (const MelodyNote& m : melody) {
        double at = 101.0 + m.at_beats * beat_s;
        lead(at, m.length_beats * beat_s - 0.05, m.note, 0.13f, 0.3f);
    }
    // 121-125 s: the last chord rings out under the end of the tune.
    pad(121.0, 3.2, pad_chords[0], 5, 0.05f, 1500);
    lead(125.0 - 2.0, 1.6, 81, 0.08f, 0.45f);
    // 125-128 s: near silence, a faint air of noise and one distant bell.
    riser(125.0, 128.0, 0.02f);
    bell(126.0, 93, 0.015f, 0.3f);
}

// Closing flash: hits at 128, 129, 129.5, 130, 130.5 s and the final crash at 131 s.
static void finale()
{
    static const double hits_s[5] = {128.0, 129.0, 129.5, 130.0, 130.5};
    for (int i = 0; i < 5; i++) {
        kick(hits_s[i], 1.0f);
        crash(hits_s[i], i == 0 ? 0.5f : 0.25f, 0.35);
        stab(hits_s[i], 0.2, stab_chords[i % 4], 3, 0.3f);
        tom(hits_s[i] + 0.25, 0.3f, 160.0 - 20 * i, i % 2 ? 0.5f : -0.5f);
    }
    boom(128.0, 0.6f, 0.6);
    for (int i = 0; i < 8; i++)
        snare(130.5 + i * 0.0625, 0.15f + 0.03f * i);
    kick(131.0, 1.0f);
    boom(131.0, 0.8f, 0.7);
    crash(131.0, 0.55f, 0.7);
    stab(131.0, 0.5, stab_chords[0], 3, 0.3f);
    pad(131.0, 0.6, pad_chords[0], 5, 0.06f, 2500);
}

static void arrange()
{
    opening_hit();
    intro();
    build();
    crash(11.0, 0.45f, 0.8);
    unsigned main_layers = layer_kick | layer_clap | layer_hats | layer_bass | layer_stabs | layer_pad;
    for (int beat = 22; beat < 82; beat++)
        groove_beat(beat, main_layers);
    fill();
    for (int beat = 92; beat < 120; beat++) {
        unsigned layers = main_layers;
        if (beat >= 116)
            layers &= ~(unsigned)layer_clap;
        groove_beat(beat, layers);
    }
    for (int beat = 116; beat < 120; beat++)
        snare(beat_time(beat) + 0.25, 0.2f + 0.04f * (beat - 116));
    // 60-76 s: the high percussion comes to the front, the hats give way to shakers.
    crash(60.0, 0.3f, 0.6);
    unsigned high_layers = (main_layers & ~(unsigned)layer_hats) | layer_shakers;
    for (int beat = 120; beat < 142; beat++)
        groove_beat(beat, high_layers);
    for (int beat = 142; beat < 152; beat++)
        groove_beat(beat, high_layers & ~(unsigned)layer_clap);
    for (int beat = 148; beat < 152; beat++)
        snare(beat_time(beat) + 0.25, 0.2f + 0.04f * (beat - 148));
    // 71-100 s: the fuller groove with the arpeggio and the ride.
    crash(71.0, 0.45f, 0.8);
    unsigned full_layers = main_layers | layer_arp | layer_ride;
    for (int beat = 142; beat < 152; beat++)
        groove_beat(beat, layer_arp);
    for (int beat = 152; beat < 200; beat++)
        groove_beat(beat, full_layers);
    riser(98.0, 100.0, 0.3f);
    melodic_part();
    finale();
}

// ---- mixing ------------------------------------------------------------------------

// Dips the music bus after each kick so the kick comes through.
static void build_duck_gain(long frames)
{
    duck_gain.assign(frames, 1.0f);
    for (double at : kick_times_s) {
        long start = frame_of(at);
        for (long i = 0; i < (long)(0.3 * rate_hz) && start + i < frames; i++) {
            double t = (double)i / rate_hz;
            float g = (float)(1.0 - 0.55 * std::exp(-t / 0.09) * std::min(1.0, t / 0.004 + 0.3));
            duck_gain[start + i] = std::min(duck_gain[start + i], g);
        }
    }
}

// Comb-and-allpass reverb of the reverb send, added to out.
static void run_reverb(const Bus& send, Bus* out)
{
    static const int comb_frames[4] = {1557, 1617, 1491, 1422};
    static const int allpass_frames[2] = {556, 341};
    long frames = (long)send.l.size();
    for (int side = 0; side < 2; side++) {
        const std::vector<float>& in = side ? send.r : send.l;
        std::vector<float>& dst = side ? out->r : out->l;
        int spread = side ? 23 : 0;
        std::vector<std::vector<float>> combs(4), allpasses(2);
        std::vector<float> comb_store(4, 0.0f);
        for (int c = 0; c < 4; c++)
            combs[c].assign(comb_frames[c] + spread, 0.0f);
        for (int a = 0; a < 2; a++)
            allpasses[a].assign(allpass_frames[a] + spread, 0.0f);
        std::vector<int> ci(4, 0), ai(2, 0);
        for (long i = 0; i < frames; i++) {
            float x = in[i] * 0.015f;
            float y = 0;
            for (int c = 0; c < 4; c++) {
                float o = combs[c][ci[c]];
                comb_store[c] = o * 0.75f + comb_store[c] * 0.25f;
                combs[c][ci[c]] = x + comb_store[c] * 0.86f;
                ci[c] = (ci[c] + 1) % (int)combs[c].size();
                y += o;
            }
            for (int a = 0; a < 2; a++) {
                float b = allpasses[a][ai[a]];
                allpasses[a][ai[a]] = y + b * 0.5f;
                y = b - y;
                ai[a] = (ai[a] + 1) % (int)allpasses[a].size();
            }
            dst[i] += y * 3.0f;
        }
    }
}

// Ping-pong delay of three sixteenths, added to out.
static void run_delay(const Bus& send, Bus* out)
{
    long frames = (long)send.l.size();
    int delay_frames = (int)(0.375 * rate_hz);
    std::vector<float> line_l(delay_frames, 0.0f), line_r(delay_frames, 0.0f);
    Svf damp_l = {0, 0}, damp_r = {0, 0};
    int k = 0;
    for (long i = 0; i < frames; i++) {
        float dl = line_l[k], dr = line_r[k];
        line_l[k] = (float)svf_low(&damp_l, send.l[i] + send.r[i] + dr * 0.45, 5000, 0.7);
        line_r[k] = (float)svf_low(&damp_r, dl * 0.45, 5000, 0.7);
        k = (k + 1) % delay_frames;
        out->l[i] += dl;
        out->r[i] += dr;
    }
}

// Look-ahead peak limiter: the gain reaches its floor before each peak, then recovers.
static void limit(Bus* bus, float ceiling)
{
    long frames = (long)bus->l.size();
    const int ahead = (int)(0.005 * rate_hz);
    std::vector<float> need(frames), held(frames), smooth(frames);
    for (long i = 0; i < frames; i++) {
        float peak = std::max(std::fabs(bus->l[i]), std::fabs(bus->r[i]));
        need[i] = peak > ceiling ? ceiling / peak : 1.0f;
    }
    // Minimum of need over [i, i + ahead], by a monotonic queue of indices.
    std::vector<long> queue(frames + ahead + 1);
    long head = 0, tail = 0;
    for (long i = frames - 1; i >= 0; i--) {
        while (tail > head && need[queue[tail - 1]] >= need[i])
            tail--;
        queue[tail++] = i;
        while (queue[head] > i + ahead)
            head++;
        held[i] = need[queue[head]];
    }
    const double recover = 1.0 - std::exp(-1.0 / (0.08 * rate_hz));
    double g = 1.0;
    for (long i = 0; i < frames; i++) {
        g = std::min((double)held[i], g + (1.0 - g) * recover);
        smooth[i] = (float)g;
    }
    double sum = 0;
    for (long i = 0; i < frames; i++) {
        sum += smooth[i];
        if (i >= ahead)
            sum -= smooth[i - ahead];
        double gain = sum / std::min<long>(i + 1, ahead);
        bus->l[i] *= (float)gain;
        bus->r[i] *= (float)gain;
    }
}

static void clear_bus(Bus* bus, long frames)
{
    bus->l.assign(frames, 0.0f);
    bus->r.assign(frames, 0.0f);
}

// ---- encoding ----------------------------------------------------------------------

static void append_text_frame(std::vector<unsigned char>* tag, const char* id, const char* text)
{
    size_t size = strlen(text) + 1;  // encoding byte (0: ISO-8859-1) and the text
    tag->insert(tag->end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        tag->push_back((unsigned char)(size >> shift));
    tag->push_back(0);
    tag->push_back(0);
    tag->push_back(0);
    tag->insert(tag->end(), text, text + strlen(text));
}

// ID3v2.3 tag with the title and the artist only (the encoder's own tag would also
// name the encoder).
static std::vector<unsigned char> id3v2_tag()
{
    std::vector<unsigned char> frames;
    append_text_frame(&frames, "TIT2", "quillonbrasket");
    append_text_frame(&frames, "TPE1", "holmquaver");
    size_t size = frames.size();
    std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back((unsigned char)((size >> shift) & 0x7f));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

static bool write_mp3(const char* path, const Bus& master)
{
    lame_global_flags* gf = lame_init();
    if (!gf) {
        fprintf(stderr, "make_soundtrack: cannot start the encoder\n");
        return false;
    }
    lame_set_in_samplerate(gf, rate_hz);
    lame_set_out_samplerate(gf, rate_hz);
    lame_set_num_channels(gf, 2);
    lame_set_mode(gf, JOINT_STEREO);
    lame_set_brate(gf, 192);
    lame_set_VBR(gf, vbr_off);
    lame_set_quality(gf, 2);
    lame_set_bWriteVbrTag(gf, 1);
    lame_set_write_id3tag_automatic(gf, 0);
    if (lame_init_params(gf) < 0) {
        fprintf(stderr, "make_soundtrack: encoder refused the settings\n");
        lame_close(gf);
        return false;
    }
    std::vector<unsigned char> out = id3v2_tag();
    size_t info_at = out.size();

    const int chunk = 4608;
    std::vector<unsigned char> buffer(chunk * 5 / 4 + 7200);
    long frames = (long)master.l.size();
    for (long i = 0; i < frames; i += chunk) {
        int n = (int)std::min<long>(chunk, frames - i);
        int got = lame_encode_buffer_ieee_float(gf, &master.l[i], &master.r[i], n, buffer.data(), (int)buffer.size());
        if (got < 0) {
            fprintf(stderr, "make_soundtrack: encoder failed (%d)\n", got);
            lame_close(gf);
            return false;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    int got = lame_encode_flush(gf, buffer.data(), (int)buffer.size());
    if (got > 0)
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);

    // The Info frame was reserved right after the ID3v2 tag; fill it in now.
    unsigned char info[2880];
    size_t info_size = lame_get_lametag_frame(gf, info, sizeof info);
    if (info_size > 0 && info_at + info_size <= out.size())
        memcpy(&out[info_at], info, info_size);
    lame_close(gf);

    FILE* file = fopen(path, "wb");
    if (!file || fwrite(out.data(), 1, out.size(), file) != out.size() || fclose(file) != 0) {
        fprintf(stderr, "make_soundtrack: %s: cannot write\n", path);
        return false;
    }
    return true;
}

// Synthesises the soundtrack and writes it to the path given as the only argument.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_soundtrack OUT.mp3\n");
        return 2;
    }
    long frames = (long)(song_s * rate_hz);
    clear_bus(&dry_bus, frames);
    clear_bus(&music_bus, frames);
    clear_bus(&reverb_send, frames);
    clear_bus(&delay_send, frames);

    arrange();
    build_duck_gain(frames);

    Bus master;
    clear_bus(&master, frames);
    run_reverb(reverb_send, &master);
    run_delay(delay_send, &master);
    // Master gain sets the loudness (about -14 LUFS integrated); the limiter keeps the
    // sample peaks at 0.72 (-2.9 dBFS), which leaves room for the encoder's overshoot
    // below -1 dB true peak.
    const float master_gain = 0.41f;
    for (long i = 0; i < frames; i++) {
        master.l[i] = (master.l[i] + dry_bus.l[i] + music_bus.l[i] * duck_gain[i]) * master_gain;
        master.r[i] = (master.r[i] + dry_bus.r[i] + music_bus.r[i] * duck_gain[i]) * master_gain;
    }
    limit(&master, 0.72f);
    // Fade the last second to silence.
    for (long i = frames - rate_hz; i < frames; i++) {
        float g = (float)(frames - i) / rate_hz;
        master.l[i] *= g;
        master.r[i] *= g;
    }
    return write_mp3(argv[1], master) ? 0 : 1;
}
