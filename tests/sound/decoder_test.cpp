// The MP3 decoder: every kind of layer III file comes out as 44.1 kHz stereo of the right
// length; anything else is refused with one line.
#include "sound/sound.h"
#include "support/log.h"
#include "tests/sound/sound_fixtures.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <functional>
#include <random>

// RMS of one channel of stereo frames, over the middle half (away from the codec's edges).
static double channel_rms(const std::vector<float>& frames, int channel)
{
    size_t frame_count = frames.size() / 2;
    double sum = 0;
    size_t used = 0;
    for (size_t i = frame_count / 4; i < frame_count * 3 / 4; i++, used++)
        sum += (double)frames[2 * i + channel] * frames[2 * i + channel];
    return std::sqrt(sum / std::max<size_t>(used, 1));
}

// A 1 kHz sine at 0.5 on the left and, for stereo sources, 0.25 on the right.
static Pcm test_tone(int rate_hz, int channels, int64_t frame_count)
{
    Pcm pcm = sine_pcm(rate_hz, channels, frame_count, 1000.0, 0.5);
    if (channels == 2)
        for (int64_t i = 0; i < frame_count; i++)
            pcm.samples[2 * i + 1] *= 0.5f;
    return pcm;
}

TEST(Mp3Decoder, EveryLayerThreeKindComesOutAs44kStereo)
{
    struct Case {
        const char* name;
        int rate_hz;
        int channels;
        int64_t frame_count;
        const char* lame_options;
        int64_t want_frames;       // at 44100 Hz
        int64_t tolerance_frames;  // the resampler's rounding at the ends
    };
    const Case cases[] = {
        {"44.1 kHz stereo CBR with LAME tag", 44100, 2, 44877, "-b 192", 44877, 0},
        {"44.1 kHz stereo VBR", 44100, 2, 44877, "-V 2", 44877, 0},
        {"22.05 kHz mono, MPEG-2", 22050, 1, 22383, "-b 64 -m m", 2 * 22383, 2},
        {"11.025 kHz mono, MPEG-2.5", 11025, 1, 11125, "-b 32 -m m", 4 * 11125, 4},
        {"48 kHz stereo", 48000, 2, 48000, "-b 192", 44100, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            make_mp3(std::string(c.name) + ".mp3", test_tone(c.rate_hz, c.channels, c.frame_count), c.lame_options);
        Mp3Decoder* decoder = mp3_open(path.c_str());
        ASSERT_NE(decoder, nullptr) << failure_reason();
        int64_t scanned_frames = mp3_length_frames(decoder);
        mp3_close(decoder);
        EXPECT_NEAR(scanned_frames, c.want_frames, c.tolerance_frames);

        std::vector<float> frames = decode_all(path);
        EXPECT_EQ((int64_t)frames.size() / 2, scanned_frames) << "decoded length differs from the scan";
        EXPECT_NEAR(channel_rms(frames, 0), 0.5 / std::sqrt(2.0), 0.02);
        double want_right = c.channels == 2 ? 0.25 : 0.5;
        EXPECT_NEAR(channel_rms(frames, 1), want_right / std::sqrt(2.0), 0.02);
        if (c.channels == 1) {
            bool same = true;
            for (size_t i = 0; i < frames.size(); i += 2)
                same = same && frames[i] == frames[i + 1];
            EXPECT_TRUE(same) << "a mono source plays the same on both sides";
        }
        for (float sample : frames)
            ASSERT_LE(std::fabs(sample), 1.0f);
    }
}

// Every frame of a decoder, from where it stands to the end.
static std::vector<float> read_to_end(Mp3Decoder* decoder)
{
    std::vector<float> frames;
    float chunk[2 * 4096];
    for (int64_t got; (got = mp3_read(decoder, chunk, 4096)) > 0;)
        frames.insert(frames.end(), chunk, chunk + 2 * got);
    return frames;
}

TEST(Mp3Decoder, RewoundAfterTheEndItDecodesTheSameSamplesAsWhenOpened)
{
    // A looping show plays its music again from the first frame: sample for sample what
    // the first run heard, whatever the file's tag, rate or channels.
    struct Case {
        const char* name;
        int rate_hz;
        int channels;
        const char* lame_options;
    };
    const Case cases[] = {
        {"rewind 44.1 kHz mono with LAME tag", 44100, 1, "-b 128"},
        {"rewind 44.1 kHz stereo VBR", 44100, 2, "-V 2"},
        {"rewind 22.05 kHz mono", 22050, 1, "-b 64 -m m"},
        {"rewind 44.1 kHz stereo without a tag", 44100, 2, "-b 192 -t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            make_mp3(std::string(c.name) + ".mp3", test_tone(c.rate_hz, c.channels, 3 * c.rate_hz / 2), c.lame_options);
        // The show rewinds the stream as it first plays it, before reading anything.
        Mp3Decoder* decoder = mp3_open(path.c_str());
        ASSERT_NE(decoder, nullptr) << failure_reason();
        ASSERT_TRUE(mp3_rewind(decoder));
        std::vector<float> first = read_to_end(decoder);
        ASSERT_GT(first.size(), 2u * 44100);
        for (int again = 0; again < 2; again++) {
            ASSERT_TRUE(mp3_rewind(decoder));
            std::vector<float> next = read_to_end(decoder);
            ASSERT_EQ(next.size(), first.size());
            EXPECT_TRUE(next == first) << "run " << again + 2;
        }
        // Rewound halfway through, too.
        ASSERT_TRUE(mp3_rewind(decoder));
        float chunk[2 * 1000];
        ASSERT_EQ(mp3_read(decoder, chunk, 1000), 1000);
        ASSERT_TRUE(mp3_rewind(decoder));
        EXPECT_TRUE(read_to_end(decoder) == first);
        mp3_close(decoder);
    }
}

// An ID3v2.3 tag of payload_bytes, filled with bytes that look like MPEG frame headers.
static std::string id3v2_tag(size_t payload_bytes)
{
    std::string frame_body = std::string("owner") + '\0';
    while (frame_body.size() < payload_bytes)
        frame_body += "\xFF\xFB\x90\x64";
    std::string frame = "PRIV";
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += (char)(frame_body.size() >> shift);
    frame += std::string(2, '\0') + frame_body;
    std::string tag = "ID3";
    tag += '\3';
    tag += '\0';
    tag += '\0';
    // The tag size is "synchsafe": 7 bits per byte.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += (char)((frame.size() >> shift) & 0x7f);
    return tag + frame;
}

TEST(Mp3Decoder, LargeTagsLeaveThePcmAlone)
{
    std::string plain = make_mp3("plain.mp3", test_tone(44100, 2, 44100), "-b 128");
    std::string id3v1 = "TAG" + std::string(125, ' ');
    std::string tagged = write_file("tagged.mp3", id3v2_tag(200000) + read_file(plain) + id3v1);

    std::vector<float> want = decode_all(plain);
    std::vector<float> got = decode_all(tagged);
    ASSERT_EQ(want.size(), (size_t)2 * 44100);
    EXPECT_TRUE(got == want) << "decoded " << got.size() / 2 << " frames, want " << want.size() / 2;
}

TEST(Mp3Decoder, CutOffFileDecodesWhatIsThere)
{
    std::string plain = make_mp3("whole.mp3", test_tone(44100, 2, 88200), "-b 128");
    std::string bytes = read_file(plain);
    // Cut in the middle of a frame, a little past half the file.
    std::string cut = write_file("cut.mp3", bytes.substr(0, bytes.size() * 6 / 10 + 77));

    std::vector<float> whole = decode_all(plain);
    std::vector<float> part = decode_all(cut);
    ASSERT_EQ(whole.size(), (size_t)2 * 88200);
    EXPECT_GT(part.size(), whole.size() / 2);
    EXPECT_LT(part.size(), whole.size() * 7 / 10);
    // What is there is the start of the song. libmpg123 drops the LAME tag's trim when the
    // frame count no longer matches it, so the encoder's delay (at most two MP3 frames of
    // 1152) is left in front.
    auto same_from = [&](int delay_frames) {
        for (size_t i = 10000; i < 20000; i++)
            if (part[2 * (i + delay_frames)] != whole[2 * i])
                return false;
        return true;
    };
    int delay_frames = 0;
    while (delay_frames <= 2 * 1152 && !same_from(delay_frames))
        delay_frames++;
    EXPECT_LE(delay_frames, 2 * 1152) << "the cut-off file is not the start of the song";
}

// Length of an MP3 in stereo frames at 44100 Hz as libmpg123 counts it over every frame of
// the file, set up as the decoder is (gapless, 44.1 kHz stereo float out).
static int64_t counted_length_frames(const std::string& path)
{
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    off_t length = -1;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK && mpg123_scan(handle) == MPG123_OK)
        length = mpg123_length(handle);
    mpg123_delete(handle);
    return length;
}

TEST(Mp3Decoder, LengthFromTheTagOrTheCountIsTheCountOfEveryFrame)
{
    // Opening reads the length from a LAME/Xing tag only when the tag's byte count matches
    // the file; every other file is counted. Either way it is the full count.
    std::string tagged = make_mp3("tag source.mp3", test_tone(44100, 2, 66150), "-b 128");
    std::string tagged_bytes = read_file(tagged);
    std::string other = read_file(make_mp3("other.mp3", test_tone(44100, 2, 30000), "-b 128"));
    struct Case {
        const char* name;
        std::function<std::string()> make_file;
        bool intact;  // every frame is whole: decoding gives exactly the length
    };
    const Case cases[] = {
        {"LAME tag, CBR", [&] { return tagged; }, true},
        {"Xing tag, VBR", [] { return make_mp3("vbr.mp3", test_tone(44100, 2, 50000), "-V 2"); }, true},
        {"LAME tag, 48 kHz resampled", [] { return make_mp3("48k.mp3", test_tone(48000, 2, 48000), "-b 192"); }, true},
        {"no tag", [] { return make_mp3("untagged.mp3", test_tone(44100, 2, 50000), "-t -b 128"); }, true},
        {"no tag, 22.05 kHz mono",
         [] { return make_mp3("untagged mono.mp3", test_tone(22050, 1, 30000), "-t -b 64 -m m"); }, true},
        {"LAME tag inside ID3v2 and ID3v1 tags",
         [&] { return write_file("id3.mp3", id3v2_tag(5000) + tagged_bytes + "TAG" + std::string(125, ' ')); }, true},
        {"LAME tag, file cut off",
         [&] { return write_file("cut tag.mp3", tagged_bytes.substr(0, tagged_bytes.size() / 2 + 77)); }, false},
        {"LAME tag, another song's frames appended", [&] { return write_file("appended.mp3", tagged_bytes + other); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.make_file();
        int64_t want = counted_length_frames(path);
        ASSERT_GT(want, 0);
        Mp3Decoder* decoder = mp3_open(path.c_str());
        ASSERT_NE(decoder, nullptr) << failure_reason();
        EXPECT_EQ(mp3_length_frames(decoder), want);
        mp3_close(decoder);
        if (c.intact) {
            EXPECT_EQ((int64_t)decode_all(path).size() / 2, want);
        }
    }
}

TEST(Mp3Decoder, NonMp3InputIsRefusedWithOneLine)
{
    struct Case {
        const char* name;
        std::function<std::string()> make_file;
        const char* want_reason;
    };
    const Case cases[] = {
        {"WAV file", [] { return write_wav("tone.wav", test_tone(44100, 2, 44100)); }, "not an MP3 file"},
        {"layer II file",
         [] {
             std::string wav = write_wav("layer2.wav", test_tone(44100, 2, 44100));
             std::string mp2 = fixture_path("layer2.mp3");
             std::string command = "ffmpeg -v quiet -y -i '" + wav + "' -c:a mp2 -f mp2 '" + mp2 + "'";
             return std::system(command.c_str()) == 0 ? mp2 : std::string("ffmpeg failed");
         },
         "not an MP3 file (layer II)"},
        {"text",
         [] {
             std::string text;
             for (int i = 0; i < 300; i++)
                 text += "Line " + std::to_string(i) + " of a text file that is no music at all.\n";
             return write_file("notes.mp3", text);
         },
         "not an MP3 file"},
        {"random bytes",
         [] {
             std::mt19937 rng(99);
             std::string bytes(65536, '\0');
             for (char& byte : bytes)
                 byte = (char)rng();
             return write_file("random.mp3", bytes);
         },
         "not an MP3 file"},
        {"empty file", [] { return write_file("empty.mp3", ""); }, "empty file"},
        {"missing file", [] { return fixture_path("missing.mp3"); }, "cannot open (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.make_file();
        testing::internal::CaptureStderr();
        SoundStream* stream = sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(line_count(log), 1) << log;
        EXPECT_EQ(log.rfind("sound: " + path + ": ", 0), 0u) << log;
        EXPECT_NE(log.find(c.want_reason), std::string::npos) << log;
    }
    sound_shutdown();
}
