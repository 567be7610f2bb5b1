// The tests' own 4x4 matrix arithmetic, done here rather than by GL so that a test can
// compare what the scenes leave with what they should: column-major doubles, as GL
// stores them.
#pragma once

#include <GL/gl.h>
#include <array>

using Mat4 = std::array<double, 16>;

Mat4 identity();
Mat4 multiply(const Mat4& a, const Mat4& b);
Mat4 translation(double x, double y, double z);
Mat4 scaling(double s);
Mat4 rotation(double angle_deg, double x, double y, double z);
Mat4 perspective(double fovy_deg, double aspect, double z_near, double z_far);
Mat4 orthographic(double left, double right, double bottom, double top, double z_near, double z_far);
Mat4 look_at(double eye_x, double eye_y, double eye_z);  // centre at origin, y up
Mat4 gl_matrix(GLenum which);                            // GL_PROJECTION_MATRIX or GL_MODELVIEW_MATRIX

// Largest element difference, scaled by 1 + |wanted element|.
double matrix_error(const Mat4& got, const Mat4& want);
