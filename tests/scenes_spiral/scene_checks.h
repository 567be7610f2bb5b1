// Helpers for the spiral, sprite and scatter tests: a known drawing state to start from,
// the test's own 4x4 matrix arithmetic (column-major doubles, as GL stores them), GL
// feedback records and the position of a generator in its reference sequence.
#pragma once

#include <GL/gl.h>
#include <array>
#include <cstdint>
#include <vector>

#include "support/support.h"

// Headless context, one 1x1 white texture each for tex_fog, tex_star and tex_fft (so a
// textured primitive shows the current colour), a silent spectrum, no published spectrum
// and a plain state: identity matrices, model-view selected, white colour, no texturing
// or generation, no scissor, black frame.
void start_scene_test();

// A texture name that none of the scenes binds.
GLuint other_texture();

using Mat4 = std::array<double, 16>;

Mat4 identity();
Mat4 multiply(const Mat4& a, const Mat4& b);
Mat4 translation(double x, double y, double z);
Mat4 scaling(double s);
Mat4 rotation(double angle_deg, double x, double y, double z);
Mat4 perspective(double fovy_deg, double aspect, double near, double far);
Mat4 orthographic(double left, double right, double bottom, double top, double near,
                  double far);
Mat4 look_at(double eye_x, double eye_y, double eye_z);  // centre at origin, y up
Mat4 gl_matrix(GLenum which);  // GL_PROJECTION_MATRIX or GL_MODELVIEW_MATRIX

// Largest element difference, scaled by 1 + |wanted element|.
double matrix_error(const Mat4& got, const Mat4& want);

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
