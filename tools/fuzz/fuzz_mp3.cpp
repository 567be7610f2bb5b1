// Fuzz target for the MP3 decoder layer: the bytes become a file in memory (memfd) that
// mp3_open takes by its /proc path, exactly as the show opens ./data/f.mp3; then a few
// seconds are decoded, the decoder rewound and a little decoded again.
#include "sound/sound.h"
#include "support/log.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

// Decoded per input: at most this many stereo frames (2 s at 44100 Hz), in reads of
// read_frames, so a long stream costs the same as a short one.
static const int64_t max_decoded_frames = 2 * sound_rate_hz;
static const int64_t read_frames = 4096;

static int memory_file = -1;
static char memory_path[64];

// The in-memory file, made once and rewritten for every input.
static bool put_in_memory_file(const uint8_t* bytes, size_t size)
{
    if (memory_file < 0) {
        memory_file = memfd_create("fuzz.mp3", MFD_CLOEXEC);
        if (memory_file < 0)
            return false;
        snprintf(memory_path, sizeof memory_path, "/proc/self/fd/%d", memory_file);
    }
    if (ftruncate(memory_file, 0) != 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(memory_file, bytes + done, size - done, off_t(done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Frames read, each sample checked to lie in [-1, 1]; aborts on a broken promise.
static int64_t decode_some(Mp3Decoder* decoder, int64_t frame_limit)
{
    static float frames[2 * read_frames];
    int64_t total = 0;
    while (total < frame_limit) {
        int64_t want = frame_limit - total < read_frames ? frame_limit - total : read_frames;
        int64_t got = mp3_read(decoder, frames, want);
        if (got < 0 || got > want)
            abort();
        for (int64_t i = 0; i < 2 * got; i++)
            if (!(frames[i] >= -1.0f && frames[i] <= 1.0f))
                abort();
        total += got;
        if (got < want)
            break;
    }
    return total;
}

// A refusal has a reason; an opened stream has a length and decodes without breaking
// the decoder's promises, before and after a rewind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (!put_in_memory_file(bytes, size))
        abort();
    Mp3Decoder* decoder = mp3_open(memory_path);
    if (!decoder) {
        if (!failure_reason()[0])
            abort();
        return 0;
    }
    if (mp3_length_frames(decoder) <= 0)
        abort();
    decode_some(decoder, max_decoded_frames);
    if (mp3_rewind(decoder))
        decode_some(decoder, read_frames);
    mp3_close(decoder);
    return 0;
}
