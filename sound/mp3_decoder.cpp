// The MP3 decoder: libmpg123 set to give stereo float frames at 44100 Hz whatever the file.
#include "sound/sound.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

struct Mp3Decoder {
    mpg123_handle* handle;
    int64_t length_frames;  // stereo frames at 44100 Hz, from the header scan
    bool ended;             // the last read met the end of the file or damage
};

static const char* layer_names[] = {"", "layer I", "layer II", "layer III"};

// More frames (at the file's own rate) a byte than any layer III file holds: the densest,
// MPEG 2 at 8 kbit/s and 24000 Hz, packs 576 frames in 24 bytes.
static const off_t max_frames_per_byte = 64;

// Opens an MP3 file and scans its headers for the exact length; see sound.h.
Mp3Decoder* mp3_open(const char* path, char* reason, size_t reason_size)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        snprintf(reason, reason_size, "cannot open (%s)", strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        snprintf(reason, reason_size, "not a regular file");
        return nullptr;
    }
    if (info.st_size == 0) {
        snprintf(reason, reason_size, "empty file");
        return nullptr;
    }
    // Harmless since libmpg123 1.27, needed before.
    static bool library_ready = mpg123_init() == MPG123_OK;
    if (!library_ready) {
        snprintf(reason, reason_size, "the MP3 library did not start");
        return nullptr;
    }

    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    Mp3Decoder* decoder = nullptr;
    long rate_hz = 0;
    int channels = 0, encoding = 0;
    mpg123_frameinfo frame{};
    off_t length = 0;
    off_t claimed_frames = 0;  // at the file's own rate
    if (!handle) {
        snprintf(reason, reason_size, "%s", mpg123_plain_strerror(error));
        return nullptr;
    }
    // Gapless: the encoder's delay and padding (LAME tag) are cut, so the PCM has the
    // length of what was encoded. Quiet: reasons come back to us, not onto stderr.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    // libmpg123 converts a length claimed in the headers (Info frame count, TLEN) to 44100 Hz
    // frame by frame, so a false claim of billions of frames in a file of a few hundred
    // bytes costs it minutes. Read the claim first at the file's own rate, where it costs
    // nothing; when the file is too small to hold it, or it cannot be read, open the file
    // without it: the scan counts the frames anyway, only a gapless end is not cut.
    mpg123_format_all(handle);
    if (mpg123_open(handle, path) != MPG123_OK) {
        snprintf(reason, reason_size, "not an MP3 file (%s)", mpg123_strerror(handle));
        goto refused;
    }
    claimed_frames = mpg123_length(handle);
    mpg123_close(handle);
    if (claimed_frames <= 0 || claimed_frames > max_frames_per_byte * info.st_size)
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_IGNORE_STREAMLENGTH, 0);
    // Only one output format allowed: other rates are resampled, mono is doubled.
    mpg123_format_none(handle);
    mpg123_format(handle, sound_rate_hz, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle, path) != MPG123_OK || mpg123_scan(handle) != MPG123_OK) {
        snprintf(reason, reason_size, "not an MP3 file (%s)", mpg123_strerror(handle));
        goto refused;
    }
    if (mpg123_getformat(handle, &rate_hz, &channels, &encoding) != MPG123_OK ||
        mpg123_info(handle, &frame) != MPG123_OK) {
        snprintf(reason, reason_size, "not an MP3 file (no MPEG audio frame found)");
        goto refused;
    }
    // libmpg123 plays layers I and II too, and finds "frames" in other data; the show
    // takes layer III only.
    if (frame.layer != 3) {
        snprintf(reason, reason_size, "not an MP3 file (%s)",
                 frame.layer >= 1 && frame.layer <= 2 ? layer_names[frame.layer] : "unknown layer");
        goto refused;
    }
    if (rate_hz != sound_rate_hz || channels != 2 || encoding != MPG123_ENC_FLOAT_32) {
        snprintf(reason, reason_size, "cannot be decoded to 44100 Hz stereo (%ld Hz, %d channels)",
                 frame.rate, frame.mode == MPG123_M_MONO ? 1 : 2);
        goto refused;
    }
    length = mpg123_length(handle);
    if (length <= 0) {
        snprintf(reason, reason_size, "not an MP3 file (no audio)");
        goto refused;
    }
    decoder = new Mp3Decoder{handle, (int64_t)length, false};
    return decoder;

refused:
    mpg123_delete(handle);
    return nullptr;
}

// Length of the whole file in stereo frames at 44100 Hz, from the header scan.
int64_t mp3_length_frames(const Mp3Decoder* decoder)
{
    return decoder->length_frames;
}

// Decodes up to frame_count frames into frames (L R interleaved), clamped to [-1, 1].
int64_t mp3_read(Mp3Decoder* decoder, float* frames, int64_t frame_count)
{
    const size_t frame_bytes = 2 * sizeof(float);
    int64_t got_frames = 0;
    while (got_frames < frame_count && !decoder->ended) {
        size_t done_bytes = 0;
        int result = mpg123_read(decoder->handle, frames + 2 * got_frames,
                                 (size_t)(frame_count - got_frames) * frame_bytes, &done_bytes);
        got_frames += (int64_t)(done_bytes / frame_bytes);
        if (result == MPG123_NEW_FORMAT || (result == MPG123_OK && done_bytes > 0))
            continue;
        // MPG123_DONE, a damaged or cut-off file: what was decoded stays, the rest is silence.
        decoder->ended = true;
    }
    // The synthesis filter can overshoot full scale a little.
    for (int64_t i = 0; i < 2 * got_frames; i++)
        frames[i] = std::min(1.0f, std::max(-1.0f, frames[i]));
    return got_frames;
}

// Starts decoding again from the first frame.
bool mp3_rewind(Mp3Decoder* decoder)
{
    decoder->ended = false;
    return mpg123_seek(decoder->handle, 0, SEEK_SET) == 0;
}

// Closes the file and frees the decoder.
void mp3_close(Mp3Decoder* decoder)
{
    if (!decoder)
        return;
    mpg123_delete(decoder->handle);
    delete decoder;
}
