// Hostile inputs for the show's six files, made on demand, and the scratch folders the
// programs of the show run in (with the runner of tests/common/programs.h).
#pragma once

#include "tests/common/programs.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A valid JPEG of the given size from TurboJPEG: a colour gradient, 4:2:0, quality 90.
// pixel_format TJPF_CMYK makes a four-component (YCCK) file. Edits of it are in
// tests/common/jpeg_fixtures.h.
std::vector<uint8_t> small_jpeg(int width, int height, int pixel_format);

// The first size bytes of a generator seeded with seed: the same every run.
std::vector<uint8_t> random_bytes(uint32_t seed, size_t size);

// Path of a generated file in the build's fixture folder, made on first use and kept for
// later runs (made under a temporary name and renamed, so tests running side by side do
// not trip over each other). Known names:
//   tone_14s.mp3     14 s of 440 Hz, 44100 Hz stereo, 128 kbit/s (LAME)
//   tone_14s.wav     the same tone as 16-bit PCM WAV
//   layer2.mp2       the tone as MPEG layer II
//   mono_8000.mp3    the tone at 8000 Hz mono (MPEG 2.5 layer III)
//   free_format.mp3  the tone as a free-format bitstream at 200 kbit/s
//   id3v2_5mb.mp3    tone_14s.mp3 behind a 5 MiB ID3v2.3 tag
//   cut_at_12_7s.mp3 tone_14s.mp3 cut in the middle of the frame at about 12.7 s
//   ten_minutes.mp3  600 s of the tone at 8000 Hz mono, 8 kbit/s
//   arithmetic.jpg   a small picture coded with arithmetic coding (jpegtran)
// A fatal test failure when it cannot be made.
std::string fixture_path(const std::string& name);

std::vector<uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh folder under /tmp holding data/ with five valid pictures and tone_14s.mp3 as the
// music, so that only what a test breaks is reported.
std::string make_show_folder();
// True when the text holds a report of AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer.
bool has_sanitizer_report(const std::string& text);
