// Figures for the sound layer, not a test: sound_bench <file.mp3>
// Prints the open and play times, decoding cost per second of music, the cost of one
// spectrum refresh, and then streams the whole file through SDL's disk driver into
// /dev/null as fast as it goes, to show the peak memory does not grow with the song.
#include "sound/sound.h"
#include "support/log.h"

#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

static double wall_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static double cpu_ms()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static long peak_rss_kb()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sound_bench <file.mp3>\n");
        return 2;
    }
    const char* path = argv[1];

    // Decoding alone, the whole file.
    Mp3Decoder* decoder = mp3_open(path);
    if (!decoder) {
        fprintf(stderr, "sound_bench: %s: %s\n", path, failure_reason());
        return 1;
    }
    double song_s = mp3_length_frames(decoder) / 44100.0;
    static float chunk[2 * 4096];
    double cpu_before = cpu_ms();
    while (mp3_read(decoder, chunk, 4096) > 0) {
    }
    double decode_cpu_ms = cpu_ms() - cpu_before;
    mp3_close(decoder);

    // Spectrum refreshes at one position: the copy, window and FFT, no decoding.
    sound_use_offline_clock();
    sound_init(44100, 4, 0);
    SoundStream* stream = sound_stream_open(path, sound_mode_accurate, 0, 0);
    sound_stream_play(0, stream);
    sound_unit_set_active(sound_spectrum_unit(), true);
    sound_set_offline_position_ms(1000);
    sound_stream_time_ms(stream);
    const int refreshes = 20000;
    double refresh_before = cpu_ms();
    for (int i = 0; i < refreshes; i++)
        sound_stream_time_ms(stream);
    double refresh_us = (cpu_ms() - refresh_before) * 1000 / refreshes;
    sound_shutdown();

    // Through the device: open to playing, then the whole song at full speed.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    sound_init(44100, 4, 0);
    double open_before = wall_ms();
    stream = sound_stream_open(path, sound_mode_accurate, 0, 0);
    double open_ms = wall_ms() - open_before;
    double play_before = wall_ms();
    sound_stream_play(0, stream);
    double play_ms = wall_ms() - play_before;
    sound_unit_set_active(sound_spectrum_unit(), true);
    double stream_cpu_before = cpu_ms();
    while (sound_stream_time_ms(stream) < song_s * 1000 + 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double stream_cpu_ms = cpu_ms() - stream_cpu_before;
    sound_shutdown();

    printf("%s: %.1f s of music\n", path, song_s);
    printf("open (header scan) %.2f ms, play %.2f ms\n", open_ms, play_ms);
    printf("decoding: %.2f ms CPU per second of music\n", decode_cpu_ms / song_s);
    printf("spectrum refresh: %.1f us CPU\n", refresh_us);
    printf("streamed through the device with the analysis on: %.2f ms CPU per second of music\n",
           stream_cpu_ms / song_s);
    printf("peak RSS %ld kB\n", peak_rss_kb());
    return 0;
}
