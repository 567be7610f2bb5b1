// The MP3 decoder: libmpg123 set to give stereo float frames at 44100 Hz whatever the file.
#include "sound/sound.h"

#include "support/log.h"
#include "platform/process.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct Mp3Decoder {
    mpg123_handle* handle;
    std::string path;       // read again by the length scan
    bool claim_ignored;     // opened without the length the headers claim
    int64_t length_frames;  // stereo frames at 44100 Hz; -1 until the scan has counted them
    bool ended;             // the last read met the end of the file or damage
    bool at_start;          // nothing read since the file was opened
};

static const char* layer_names[] = {"", "layer I", "layer II", "layer III"};

// More frames (at the file's own rate) a byte than any layer III file holds: the densest,
// MPEG 2 at 8 kbit/s and 24000 Hz, packs 576 frames in 24 bytes.
static const off_t max_frames_per_byte = 64;

static uint32_t big_endian_32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

static uint32_t little_endian_32(const uint8_t* bytes)
{
    return uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[1]) << 8 | bytes[0];
}

static bool read_at(int fd, off_t offset, uint8_t* bytes, size_t size)
{
    return read_file_at(fd, offset, bytes, size);
}

// The frame count of the Xing or Info tag that LAME (and encoders built on it) writes into
// the first frame, when that tag settles the file's length: it counts frames and bytes, and
// its byte count is exactly the audio between the tags at either end of the file, so the
// file was neither cut off nor added to since. 0 otherwise: no such tag, a CRC-protected
// first frame, or any mismatch; the frames must then be counted. Reads a few hundred bytes.
static uint32_t tag_frame_count(const char* path, off_t file_size)
{
    int fd = open_file_for_reading(path);
    if (fd < 0)
        return 0;
    uint32_t frames = 0;
    off_t audio_start = 0;
    off_t audio_end = file_size;
    uint8_t id3[10];
    uint8_t first[4 + 32 + 16];  // frame header, the largest side information, the tag's start
    uint8_t tail[32];
    if (read_at(fd, 0, id3, sizeof id3) && memcmp(id3, "ID3", 3) == 0) {
        // ID3v2: a 10-byte header, the body size in 7 bits a byte, an optional footer.
        audio_start = 10
            + (off_t(id3[6] & 0x7f) << 21 | off_t(id3[7] & 0x7f) << 14 | off_t(id3[8] & 0x7f) << 7
               | off_t(id3[9] & 0x7f));
        if (id3[5] & 0x10)
            audio_start += 10;
    }
    // ID3v1 (128 bytes from "TAG") and an APEv2 footer (its size counts the footer but not
    // the header, flagged in bit 31) end the file after the audio.
    if (audio_end - audio_start >= 128 && read_at(fd, audio_end - 128, tail, 3) && memcmp(tail, "TAG", 3) == 0)
        audio_end -= 128;
    if (audio_end - audio_start >= 32 && read_at(fd, audio_end - 32, tail, 32) && memcmp(tail, "APETAGEX", 8) == 0)
        audio_end -= off_t(little_endian_32(tail + 12)) + (little_endian_32(tail + 20) & 0x80000000u ? 32 : 0);
    if (read_at(fd, audio_start, first, sizeof first)) {
        uint32_t header = big_endian_32(first);
        int version = header >> 19 & 3;  // 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5, 1 reserved
        int layer = header >> 17 & 3;    // 1 is layer III
        bool crc = (header >> 16 & 1) == 0;
        bool mono = (header >> 6 & 3) == 3;
        // The tag follows the side information, whose size depends on version and channels.
        int side_bytes = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const uint8_t* tag = first + 4 + side_bytes;
        bool tagged = (header & 0xffe00000u) == 0xffe00000u && version != 1 && layer == 1 && !crc
            && (memcmp(tag, "Xing", 4) == 0 || memcmp(tag, "Info", 4) == 0);
        // Flag 1: a frame count follows; flag 2: then a byte count.
        if (tagged && (big_endian_32(tag + 4) & 3) == 3 && off_t(big_endian_32(tag + 12)) == audio_end - audio_start)
            frames = big_endian_32(tag + 8);
    }
    close(fd);
    return frames;
}

// libmpg123 reads the file through these, on a descriptor of the platform's own open (on
// Windows its UTF-16 path functions: libmpg123's own open takes the ANSI code page there).
static ssize_t read_descriptor(void* io, void* bytes, size_t size)
{
    return read(int(intptr_t(io)), bytes, size);
}

static off_t seek_descriptor(void* io, off_t offset, int whence)
{
    return lseek(int(intptr_t(io)), offset, whence);
}

static void close_descriptor(void* io)
{
    close(int(intptr_t(io)));
}

// A libmpg123 handle on path, gapless and quiet, set up for the show's output: stereo float
// at 44100 Hz only (other rates are resampled, mono is doubled), or with native_rate any
// format the file has. Without the file's claimed length when claim_ignored. False with
// the reason in failure_reason() when it cannot open.
static bool open_handle(const char* path, bool native_rate, bool claim_ignored, mpg123_handle** handle)
{
    int error = MPG123_OK;
    *handle = mpg123_new(nullptr, &error);
    if (!*handle) {
        set_failure_reason("%s", mpg123_plain_strerror(error));
        return false;
    }
    // Gapless: the encoder's delay and padding (LAME tag) are cut, so the PCM has the
    // length of what was encoded. Quiet: reasons come back to us, not onto stderr.
    mpg123_param(*handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (claim_ignored)
        mpg123_param(*handle, MPG123_ADD_FLAGS, MPG123_IGNORE_STREAMLENGTH, 0);
    if (native_rate) {
        mpg123_format_all(*handle);
    } else {
        mpg123_format_none(*handle);
        mpg123_format(*handle, sound_rate_hz, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    int fd = open_file_for_reading(path);
    if (fd < 0) {
        set_failure_reason("cannot open (%s)", strerror(errno));
        mpg123_delete(*handle);
        *handle = nullptr;
        return false;
    }
    // From here on the handle closes the descriptor, however the open ends.
    mpg123_replace_reader_handle(*handle, read_descriptor, seek_descriptor, close_descriptor);
    if (mpg123_open_handle(*handle, reinterpret_cast<void*>(intptr_t(fd))) != MPG123_OK) {
        set_failure_reason("not an MP3 file (%s)", mpg123_strerror(*handle));
        mpg123_delete(*handle);
        *handle = nullptr;
        return false;
    }
    return true;
}

// Length in stereo frames at 44100 Hz counted over the whole file, on a handle of its own
// so that the one decoding is not disturbed. -1 when the file cannot be scanned.
static int64_t scanned_length_frames(const char* path, bool claim_ignored)
{
    mpg123_handle* handle = nullptr;
    if (!open_handle(path, false, claim_ignored, &handle))
        return -1;
    off_t length = mpg123_scan(handle) == MPG123_OK ? mpg123_length(handle) : -1;
    mpg123_delete(handle);
    return length > 0 ? (int64_t)length : -1;
}

// Opens an MP3 file; the length comes from its tag where that is exact; see sound.h.
Mp3Decoder* mp3_open(const char* path)
{
    struct stat info;
    int fd = open_file_for_reading(path);
    // Windows refuses to open a folder at all; elsewhere fstat tells.
    if (fd < 0 && errno == EISDIR) {
        set_failure_reason("not a regular file");
        return nullptr;
    }
    if (fd < 0) {
        set_failure_reason("cannot open (%s)", strerror(errno));
        return nullptr;
    }
    bool stated = fstat(fd, &info) == 0;
    close(fd);
    if (!stated) {
        set_failure_reason("cannot open (%s)", strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        set_failure_reason("not a regular file");
        return nullptr;
    }
    if (info.st_size == 0) {
        set_failure_reason("empty file");
        return nullptr;
    }
    // The library's own open says only "File access error" whatever the reason.
    int readable = open_file_for_reading(path);
    if (readable < 0) {
        set_failure_reason("cannot open (%s)", strerror(errno));
        return nullptr;
    }
    close(readable);
    // Harmless since libmpg123 1.27, needed before.
    static bool library_ready = mpg123_init() == MPG123_OK;
    if (!library_ready) {
        set_failure_reason("the MP3 library did not start");
        return nullptr;
    }

    mpg123_handle* handle = nullptr;
    long rate_hz = 0;
    int channels = 0, encoding = 0;
    mpg123_frameinfo frame{};
    off_t length = 0;
    uint32_t tag_frames = 0;
    // libmpg123 converts a length claimed in the headers (Info frame count, TLEN) to 44100 Hz
    // frame by frame, so a false claim of billions of frames in a file of a few hundred
    // bytes costs it minutes. Read the claim first at the file's own rate, where it costs
    // nothing; when the file is too small to hold it, or it cannot be read, open the file
    // without it: the scan counts the frames anyway, only a gapless end is not cut.
    if (!open_handle(path, true, false, &handle))
        return nullptr;
    off_t claimed_frames = mpg123_length(handle);  // at the file's own rate
    mpg123_close(handle);
    mpg123_delete(handle);
    bool claim_ignored = claimed_frames <= 0 || claimed_frames > max_frames_per_byte * info.st_size;
    if (!open_handle(path, false, claim_ignored, &handle))
        return nullptr;
    if (mpg123_getformat(handle, &rate_hz, &channels, &encoding) != MPG123_OK
        || mpg123_info(handle, &frame) != MPG123_OK) {
        set_failure_reason("not an MP3 file (no MPEG audio frame found)");
        goto refused;
    }
    // libmpg123 plays layers I and II too, and finds "frames" in other data; the show
    // takes layer III only.
    if (frame.layer != 3) {
        set_failure_reason("not an MP3 file (%s)",
                           frame.layer >= 1 && frame.layer <= 2 ? layer_names[frame.layer] : "unknown layer");
        goto refused;
    }
    if (rate_hz != sound_rate_hz || channels != 2 || encoding != MPG123_ENC_FLOAT_32) {
        set_failure_reason("cannot be decoded to 44100 Hz stereo (%ld Hz, %d channels)", frame.rate,
                           frame.mode == MPG123_M_MONO ? 1 : 2);
        goto refused;
    }
    // The tag's count is the length when libmpg123 took the same count from it; otherwise
    // the frames are counted, but only when someone asks for the length: playing needs
    // none of it, and on a long file the count costs a read of every frame header.
    if (!claim_ignored)
        tag_frames = tag_frame_count(path, info.st_size);
    length = mpg123_length(handle);
    if (length <= 0) {
        set_failure_reason("not an MP3 file (no audio)");
        goto refused;
    }
    if (tag_frames == 0 || mpg123_framelength(handle) != off_t(tag_frames))
        length = -1;
    return new Mp3Decoder{handle, path, claim_ignored, (int64_t)length, false, true};

refused:
    mpg123_delete(handle);
    return nullptr;
}

// Length of the whole file in stereo frames at 44100 Hz; see sound.h.
int64_t mp3_length_frames(Mp3Decoder* decoder)
{
    if (decoder->length_frames < 0)
        decoder->length_frames = scanned_length_frames(decoder->path.c_str(), decoder->claim_ignored);
    return decoder->length_frames;
}

// Decodes up to frame_count frames into frames (L R interleaved), clamped to [-1, 1].
int64_t mp3_read(Mp3Decoder* decoder, float* frames, int64_t frame_count)
{
    const size_t frame_bytes = 2 * sizeof(float);
    int64_t got_frames = 0;
    decoder->at_start = false;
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

// Starts decoding again from the first frame. Once something was read, on a new handle: a
// seek to 0 keeps what the synthesis carried from the frames before it, and a mono file
// then decodes differently after its end than it did when opened. Where the file can no
// longer be opened, the old handle seeks.
bool mp3_rewind(Mp3Decoder* decoder)
{
    decoder->ended = false;
    mpg123_handle* fresh = nullptr;
    if (!decoder->at_start && open_handle(decoder->path.c_str(), false, decoder->claim_ignored, &fresh)) {
        mpg123_delete(decoder->handle);
        decoder->handle = fresh;
        decoder->at_start = true;
    }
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
