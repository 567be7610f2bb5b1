// Support for the show: scalar helpers, the random generator, picture loading and the
// start-up drawing state, and the one-line error log.
#pragma once

#include "support/log.h"

#include <GL/gl.h>
#include <cstddef>
#include <cstdint>
#include <vector>

// The folder the show reads its six files from, relative to its working directory.
constexpr char show_data_dir[] = "./data";
// The soundtrack's name in that folder.
constexpr char music_file_name[] = "f.mp3";

// Truncated floating remainder of a by b: sign of a, magnitude below |b|, exact.
float float_remainder(float a, float b);

// Key track read at fractional position x, blended between the two neighbouring keys
// with a cosine ease. The result is double and is used unnarrowed.
double cosine_key(const float* track, float x);

// MT19937 generator record. position is the index of the state word handed out last.
struct Mt19937 {
    uint32_t state[624];
    int32_t position;
};

// Fills the state from a 32-bit seed; position becomes 623.
void mt_seed(Mt19937* rng, uint32_t seed);

// Regenerates all 624 state words in place, rising; position becomes 0.
void mt_twist(Mt19937* rng);

// Next tempered output; regenerates when the state is used up.
uint32_t mt_next(Mt19937* rng);

// Texture names of the show's five pictures; 0 where a load failed.
extern GLuint tex_logo;
extern GLuint tex_star;
extern GLuint tex_fog;
extern GLuint tex_fft;
extern GLuint tex_text;

// A picture ready for upload: scaled to its texture size, rows from the bottom of the
// picture to its top, 4 bytes a pixel (red, green, blue, 255).
struct Picture {
    int width;          // texels
    int height;         // texels
    int source_width;   // pixels, as stored in the file
    int source_height;  // pixels
    std::vector<uint8_t> rgba;
};

// The largest picture side the decoder takes, in pixels.
constexpr int max_picture_side = 16384;

// Texture side for a picture side: a side above max_side becomes max_side, any other the
// power of two nearest on a log scale (90 -> 64, 91 -> 128).
int texture_side(int picture_side, int max_side);

// Decodes a JPEG held in memory into *out at its texture size for max_side. False, with
// the reason in failure_reason(), when the bytes are not a usable picture.
bool decode_picture(const uint8_t* bytes, size_t size, int max_side, Picture* out);

// Loads a picture file into a new texture and leaves it bound. True and the name written
// only on success; on failure one log line says why (none without a GL context).
bool load_texture(const char* path, GLuint* texture);

// Starts reading and decoding the five pictures on worker threads, so that load_assets
// finds them ready; load_assets works the same without it. Call it once the working
// directory is the show's.
void start_loading_assets();

// Start-up drawing state (black clear colour, letterbox scissor) and the five textures,
// uploaded in their fixed order.
void load_assets();

// The drawing state load_assets leaves, for a show started again: the whole bound frame
// target cleared to transparent black (colour and depth), the letterbox scissor on, both
// matrices identity with the model-view selected, texturing, texture generation and
// culling off, the current colour white and the point size 1. The texture binding stays:
// every scene binds its own picture before drawing with one.
void reset_drawing_state();

// Frame target pixels per pixel of the show's 800x600 picture (s): 1 unless the host
// draws larger. The scenes' pixel quantities (point size, line width) are scaled by it.
extern double pixel_scale;

// Sets the state that follows the frame target's size, for a target of target_w x
// target_h pixels at scale s: pixel_scale, the viewport (0, 0, w, h), the letterbox
// scissor box (0, lround(73 s), w, lround(494 s)) and the line width s (left alone at 1),
// each moved by the origin of set_pixel_origin.
void set_pixel_scale(int target_w, int target_h, double scale);

// Sets the letterbox scissor box, (0, 73, 800, 494) scaled by pixel_scale.
void set_letterbox_scissor();
// Places the picture's lower-left corner at pixel (x, y) of what the scenes draw into, for
// the viewport and the letterbox of the next set_pixel_scale: (0, 0), the default, in the
// frame target; the 4:3 box's corner where the show draws straight into a window.
void set_pixel_origin(int x, int y);
