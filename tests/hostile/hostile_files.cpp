// Hostile inputs and the scratch folders shared by the hostile tests.
#include "tests/hostile/hostile_files.h"
#include "tests/common/jpeg_fixtures.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// A valid JPEG of a gradient, made by TurboJPEG.
std::vector<uint8_t> small_jpeg(int width, int height, int pixel_format)
{
    int size = tjPixelSize[pixel_format];
    std::vector<uint8_t> pixels(size_t(width) * height * size);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < size; c++)
                pixels[(size_t(y) * width + x) * size + c] = uint8_t((x * 255 / width + y * 97 + c * 60) & 0xff);
    return encode_jpeg(pixels, width, height, pixel_format, TJSAMP_420, 90, 0);
}

// Bytes from a generator with a fixed seed.
std::vector<uint8_t> random_bytes(uint32_t seed, size_t size)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(generator() >> 24);
    return bytes;
}

// The whole file; empty when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes as the whole file; a fatal failure when it cannot.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

static bool run_quietly(const std::string& command)
{
    return system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// The tone as ffmpeg makes it: 440 Hz at 1/8 of full scale for the given seconds.
static std::string tone_source(int seconds)
{
    return "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds);
}

// ID3v2.3 header of a tag whose body (frames and padding) is body_size bytes.
static std::vector<uint8_t> id3v2_header(uint32_t body_size)
{
    // The size is "synchsafe": 7 bits per byte, the top bit always clear.
    return {'I',
            'D',
            '3',
            3,
            0,
            0,
            uint8_t((body_size >> 21) & 0x7f),
            uint8_t((body_size >> 14) & 0x7f),
            uint8_t((body_size >> 7) & 0x7f),
            uint8_t(body_size & 0x7f)};
}

// Makes one fixture at temp; false when its tool failed.
static bool make_fixture(const std::string& name, const std::string& temp)
{
    const std::string out =
        " -f " + std::string(name.find(".wav") != std::string::npos ? "wav" : "mp3") + " '" + temp + "'";
    if (name == "tone_14s.mp3")
        return run_quietly(tone_source(14) + " -ac 2 -ar 44100 -codec:a libmp3lame -b:a 128k" + out);
    if (name == "tone_14s.wav")
        return run_quietly(tone_source(14) + " -ac 2 -ar 44100 -codec:a pcm_s16le" + out);
    if (name == "layer2.mp2")
        return run_quietly(tone_source(14) + " -ac 2 -ar 44100 -codec:a mp2 -b:a 128k -f mp2 '" + temp + "'");
    if (name == "mono_8000.mp3")
        return run_quietly(tone_source(14) + " -ac 1 -ar 8000 -codec:a libmp3lame -b:a 16k" + out);
    if (name == "ten_minutes.mp3")
        return run_quietly(tone_source(600) + " -ac 1 -ar 8000 -codec:a libmp3lame -b:a 8k" + out);
    if (name == "free_format.mp3")
        return run_quietly("lame --quiet --freeformat -b 200 '" + fixture_path("tone_14s.wav") + "' '" + temp + "'");
    if (name == "id3v2_5mb.mp3") {
        const uint32_t body_size = 5 * 1024 * 1024;
        std::vector<uint8_t> tag = id3v2_header(body_size);
        // One title frame: id, size (plain 32 bits in v2.3), flags, ISO-8859-1, text.
        const char title[] = "hostile";
        const uint8_t frame[] = {'T', 'I', 'T', '2', 0, 0, 0, uint8_t(sizeof title), 0, 0, 0};
        tag.insert(tag.end(), frame, frame + sizeof frame);
        tag.insert(tag.end(), title, title + sizeof title - 1);
        tag.resize(10 + body_size, 0);  // the rest is padding
        std::vector<uint8_t> music = read_bytes(fixture_path("tone_14s.mp3"));
        tag.insert(tag.end(), music.begin(), music.end());
        write_bytes(temp, tag);
        return true;
    }
    if (name == "cut_at_12_7s.mp3") {
        std::vector<uint8_t> music = read_bytes(fixture_path("tone_14s.mp3"));
        // 128 kbit/s is 16000 bytes a second; cut half a frame (418 bytes) past the first
        // frame header from 12.7 s on.
        for (size_t at = 12700 * 16; at + 1 < music.size(); at++) {
            if (music[at] == 0xff && (music[at + 1] & 0xe0) == 0xe0) {
                music.resize(at + 209);
                write_bytes(temp, music);
                return true;
            }
        }
        return false;
    }
    if (name == "arithmetic.jpg") {
        std::string huffman = temp + ".huffman.jpg";
        write_bytes(huffman, small_jpeg(48, 32, TJPF_RGB));
        bool made = run_quietly("jpegtran -arithmetic -outfile '" + temp + "' '" + huffman + "'");
        unlink(huffman.c_str());
        return made;
    }
    ADD_FAILURE() << "no recipe for fixture " << name;
    return false;
}

// Path of a generated fixture, made on first use.
std::string fixture_path(const std::string& name)
{
    const std::string dir = HOSTILE_FIXTURE_DIR;
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), R_OK) == 0)
        return path;
    mkdir(dir.c_str(), 0755);
    const std::string temp = path + ".partial-" + std::to_string(getpid());
    bool made = make_fixture(name, temp);
    struct stat info;
    if (!made || stat(temp.c_str(), &info) != 0 || info.st_size == 0) {
        ADD_FAILURE() << "cannot make the fixture " << name << " (is ffmpeg, lame or jpegtran missing?)";
        unlink(temp.c_str());
        return path;
    }
    rename(temp.c_str(), path.c_str());
    return path;
}

// A scratch folder with data/ holding five valid pictures and valid music.
std::string make_show_folder()
{
    std::string dir = make_scratch_folder("qb-hostile");
    if (dir.empty()) {
        ADD_FAILURE() << "cannot make a scratch folder: " << strerror(errno);
        return "";
    }
    chmod(dir.c_str(), 0755);  // the unprivileged run has to get in
    mkdir((dir + "/data").c_str(), 0755);
    const char* pictures[] = {"logo.jpg", "star.jpg", "fog.jpg", "fft.jpg", "text.jpg"};
    for (const char* picture : pictures)
        write_bytes(dir + "/data/" + picture, small_jpeg(64, 32, TJPF_RGB));
    write_bytes(dir + "/data/f.mp3", read_bytes(fixture_path("tone_14s.mp3")));
    return dir;
}

// True when a sanitizer has reported in the text.
bool has_sanitizer_report(const std::string& text)
{
    return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}
