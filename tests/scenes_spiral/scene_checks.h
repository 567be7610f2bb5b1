// Helpers for the spiral, sprite and scatter tests: a known drawing state to start from,
// the cameras' eased keys, GL feedback records and the position of a generator in its
// reference sequence. The 4x4 matrix arithmetic is tests/common/matrix.h.
#pragma once

#include <GL/gl.h>
#include <array>
#include <cstdint>
#include <vector>

#include "support/support.h"
#include "tests/common/matrix.h"

// Headless context, one 1x1 white texture each for tex_fog, tex_star and tex_fft (so a
// textured primitive shows the current colour), a silent spectrum, no published spectrum
// and a plain state: identity matrices, model-view selected, white colour, no texturing
// or generation, no scissor, black frame.
void start_scene_test();

// A texture name that none of the scenes binds.
GLuint other_texture();

// The eased key a camera reads at position x (x >= 0) of the track starting at element
// start of camera_keys.
double eased_key(int start, float x);

// One vertex from GL feedback: window x, y, z and, in colour mode, RGBA.
struct FeedbackVertex {
    double x, y, z;
    double r, g, b, a;
};
struct FeedbackPrimitive {
    GLenum token;  // GL_POINT_TOKEN, GL_LINE_TOKEN (resets included), GL_POLYGON_TOKEN
    std::vector<FeedbackVertex> vertices;
};

// Runs draw in feedback mode (GL_3D or GL_3D_COLOR) and returns what reached the window.
std::vector<FeedbackPrimitive> feedback_of(GLenum type, void (*draw)());

// How many outputs the generator has handed out since it was seeded with seed, found
// against std::mt19937 within the first limit outputs; -1 if it is at no such position.
long draws_since_seed(const Mt19937& rng, uint32_t seed, long limit);

// Window coordinates of normalised device coordinates on the 800x600 viewport.
double window_x(double ndc_x);
double window_y(double ndc_y);
