// A library preloaded into the show by tools/avsync/avsync.sh. It writes one trace line per
// event to the file named by AVSYNC_TRACE, every time in CLOCK_MONOTONIC microseconds:
//   open RATE_HZ BUFFER_FRAMES       the audio device SDL opened, or the show's own pulse
//                                    stream (its minimum request) or PipeWire stream (the
//                                    quantum it asks for)
//   callback T_US FRAMES_BEFORE FRAMES  an audio callback starts (audio thread)
//   write T_US FRAMES                the show writes to its pulse or PipeWire stream
//                                    (silence before the music included)
//   latency T_US MS                  the show asked its pulse or PipeWire stream what is
//                                    heard: frames written but not yet heard, by the
//                                    server's account
//   read T_US CLOCK_MS               the first event drain after a swap, right after the
//                                    show read its clock; CLOCK_MS is the show's clock_ms
//   swap T_BEGIN_US T_DONE_US        SDL_GL_SwapWindow called and returned
// AVSYNC_CLOCK_OFFSET is the address of clock_ms in the executable, relative to its load
// address (from nm). AVSYNC_PASS_DELAY_MS sleeps that long before every swap, to make a
// pass slower. AVSYNC_REFRESH_HZ makes every swap wait for the next retrace of a display
// of that refresh rate, as a swap with vertical sync does (Xvfb has none).
#include <SDL.h>
#include <dlfcn.h>
#include <pipewire/keys.h>
#include <pipewire/properties.h>
#include <pipewire/stream.h>
#include <pulse/stream.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

static int trace_fd = -1;
static const uint32_t* show_clock_ms;
static double pass_delay_ms;
static double refresh_hz;
static bool swapped_since_read = true;
static SDL_AudioCallback show_callback;
static int bytes_per_frame = 8;
static int64_t frames_handed;  // stereo frames handed to the show's callback so far

static int64_t monotonic_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

__attribute__((format(printf, 1, 2))) static void trace(const char* format, ...)
{
    if (trace_fd < 0)
        return;
    char line[160];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One write per line on an O_APPEND file: lines from the two threads never interleave.
    if (length > 0 && write(trace_fd, line, (size_t)length) < 0)
        trace_fd = -1;
}

static int note_main_program(dl_phdr_info* info, size_t, void* base)
{
    // The first object listed is the executable itself.
    *(uintptr_t*)base = info->dlpi_addr;
    return 1;
}

__attribute__((constructor)) static void start_trace()
{
    const char* path = getenv("AVSYNC_TRACE");
    if (path)
        trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
    if (const char* offset = getenv("AVSYNC_CLOCK_OFFSET")) {
        uintptr_t base = 0;
        dl_iterate_phdr(note_main_program, &base);
        show_clock_ms = (const uint32_t*)(base + strtoull(offset, nullptr, 16));
    }
    if (const char* delay = getenv("AVSYNC_PASS_DELAY_MS"))
        pass_delay_ms = atof(delay);
    if (const char* refresh = getenv("AVSYNC_REFRESH_HZ"))
        refresh_hz = atof(refresh);
}

template <typename Function> static Function next_symbol(Function, const char* name)
{
    return (Function)dlsym(RTLD_NEXT, name);
}

static void traced_callback(void* userdata, Uint8* bytes, int byte_count)
{
    int64_t frames = byte_count / bytes_per_frame;
    trace("callback %lld %lld %lld\n", (long long)monotonic_us(), (long long)frames_handed, (long long)frames);
    frames_handed += frames;
    show_callback(userdata, bytes, byte_count);
}

// Opens the device with the show's callback wrapped, so every callback is traced.
extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* name, int iscapture, const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int allowed_changes)
{
    static auto real = next_symbol(&SDL_OpenAudioDevice, "SDL_OpenAudioDevice");
    SDL_AudioSpec wrapped = *desired;
    show_callback = desired->callback;
    if (show_callback)
        wrapped.callback = traced_callback;
    SDL_AudioSpec got{};
    SDL_AudioDeviceID device = real(name, iscapture, &wrapped, &got, allowed_changes);
    if (device != 0) {
        bytes_per_frame = got.channels * (int)(SDL_AUDIO_BITSIZE(got.format) / 8);
        trace("open %d %d\n", got.freq, got.samples);
    }
    if (obtained)
        *obtained = got;
    return device;
}

// The show's own pulse stream: its minimum request stands for SDL's buffer.
extern "C" int pa_stream_connect_playback(pa_stream* stream, const char* device, const pa_buffer_attr* attr,
                                          pa_stream_flags_t flags, const pa_cvolume* volume, pa_stream* sync)
{
    static auto real = next_symbol(&pa_stream_connect_playback, "pa_stream_connect_playback");
    if (attr)
        trace("open 44100 %u\n", attr->minreq / 8);
    return real(stream, device, attr, flags, volume, sync);
}

// Every write to the show's pulse stream, as a callback of SDL's device would be noted.
static int64_t frames_written;  // stereo frames written to the show's pulse stream

extern "C" int pa_stream_write(pa_stream* stream, const void* data, size_t byte_count, pa_free_cb_t free_cb,
                               int64_t offset, pa_seek_mode_t seek)
{
    static auto real = next_symbol(&pa_stream_write, "pa_stream_write");
    int64_t frames = (int64_t)(byte_count / 8);
    trace("write %lld %lld\n", (long long)monotonic_us(), (long long)frames);
    int result = real(stream, data, byte_count, free_cb, offset, seek);
    if (result == 0)
        frames_written += frames;
    return result;
}

// The show's query of what is heard: the server's latency as the show meets it.
extern "C" int pa_stream_get_time(pa_stream* stream, pa_usec_t* heard_us)
{
    static auto real = next_symbol(&pa_stream_get_time, "pa_stream_get_time");
    int result = real(stream, heard_us);
    if (result == 0)
        trace("latency %lld %.3f\n", (long long)monotonic_us(), frames_written * 1000.0 / 44100 - *heard_us / 1000.0);
    return result;
}

// The show's own PipeWire stream: the quantum it asks the graph for stands for SDL's buffer.
extern "C" int pw_stream_connect(pw_stream* stream, spa_direction direction, uint32_t target_id, pw_stream_flags flags,
                                 const spa_pod** params, uint32_t param_count)
{
    static auto real = next_symbol(&pw_stream_connect, "pw_stream_connect");
    const char* latency = pw_properties_get(pw_stream_get_properties(stream), PW_KEY_NODE_LATENCY);
    unsigned frames = 0, rate_hz = 0;
    if (latency && sscanf(latency, "%u/%u", &frames, &rate_hz) == 2)
        trace("open %u %u\n", rate_hz, frames);
    return real(stream, direction, target_id, flags, params, param_count);
}

// Every buffer the show hands the graph; its size field counts frames.
extern "C" int pw_stream_queue_buffer(pw_stream* stream, pw_buffer* buffer)
{
    static auto real = next_symbol(&pw_stream_queue_buffer, "pw_stream_queue_buffer");
    trace("write %lld %lld\n", (long long)monotonic_us(), (long long)buffer->size);
    return real(stream, buffer);
}

// The show's query of the graph's timing: queued, in the resampler and on the way to the
// device as of the report, less what has played since.
extern "C" int pw_stream_get_time_n(pw_stream* stream, pw_time* time, size_t size)
{
    static auto real = next_symbol(&pw_stream_get_time_n, "pw_stream_get_time_n");
    int result = real(stream, time, size);
    if (result == 0 && time->now > 0 && time->rate.denom > 0) {
        int64_t now_us = monotonic_us();
        double delay_ms = time->delay * 1000.0 * time->rate.num / time->rate.denom;
        double since_ms = (now_us - time->now / 1000) / 1000.0;
        trace("latency %lld %.3f\n", (long long)now_us,
              (time->queued + time->buffered) * 1000.0 / 44100 + delay_ms - since_ms);
    }
    return result;
}

// The show drains its events right after it reads its clock: note the clock there.
extern "C" int SDL_PollEvent(SDL_Event* event)
{
    static auto real = next_symbol(&SDL_PollEvent, "SDL_PollEvent");
    if (swapped_since_read && show_clock_ms) {
        swapped_since_read = false;
        trace("read %lld %u\n", (long long)monotonic_us(), *show_clock_ms);
    }
    return real(event);
}

static void sleep_until_us(int64_t wake_us)
{
    timespec wake{(time_t)(wake_us / 1000000), (long)(wake_us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
}

// Swaps, after the artificial delay and at the next retrace, and notes when the swap was
// asked for and done.
extern "C" void SDL_GL_SwapWindow(SDL_Window* window)
{
    static auto real = next_symbol(&SDL_GL_SwapWindow, "SDL_GL_SwapWindow");
    int64_t begin_us = monotonic_us();
    if (pass_delay_ms > 0)
        sleep_until_us(begin_us + (int64_t)(pass_delay_ms * 1000));
    if (refresh_hz > 0) {
        int64_t period_us = (int64_t)(1e6 / refresh_hz);
        sleep_until_us((monotonic_us() / period_us + 1) * period_us);
    }
    real(window);
    trace("swap %lld %lld\n", (long long)begin_us, (long long)monotonic_us());
    swapped_since_read = true;
}
