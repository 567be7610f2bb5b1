// The tests' own 4x4 matrix arithmetic, in double.
#include "tests/common/matrix.h"

#include <algorithm>
#include <cmath>

// M_PI is POSIX, not C++: MinGW's headers leave it out in standard mode.
static const double pi = 3.14159265358979323846;

// The identity matrix.
Mat4 identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The product a * b: b applied first, as glMultMatrix does to a.
Mat4 multiply(const Mat4& a, const Mat4& b)
{
    Mat4 c{};
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 4; k++)
                c[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return c;
}

// A translation by (x, y, z), as glTranslated makes it.
Mat4 translation(double x, double y, double z)
{
    Mat4 m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A uniform scaling of x, y and z by s.
Mat4 scaling(double s)
{
    Mat4 m = identity();
    m[0] = m[5] = m[10] = s;
    return m;
}

// A rotation by angle_deg about the axis (x, y, z), as glRotated makes it.
Mat4 rotation(double angle_deg, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    x /= length;
    y /= length;
    z /= length;
    const double a = angle_deg * pi / 180.0;
    const double c = std::cos(a), s = std::sin(a), k = 1 - c;
    // clang-format off
    return {x * x * k + c,     y * x * k + z * s, x * z * k - y * s, 0,
            x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
            x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
            0,                 0,                 0,                 1};
    // clang-format on
}

// The projection gluPerspective makes.
Mat4 perspective(double fovy_deg, double aspect, double z_near, double z_far)
{
    // f is the cotangent of half the field of view: negative for a negative field.
    const double f = 1.0 / std::tan(fovy_deg * pi / 360.0);
    Mat4 m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (z_far + z_near) / (z_near - z_far);
    m[11] = -1;
    m[14] = 2 * z_far * z_near / (z_near - z_far);
    return m;
}

// The projection glOrtho makes.
Mat4 orthographic(double left, double right, double bottom, double top, double z_near, double z_far)
{
    Mat4 m = identity();
    m[0] = 2 / (right - left);
    m[5] = 2 / (top - bottom);
    m[10] = -2 / (z_far - z_near);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(z_far + z_near) / (z_far - z_near);
    return m;
}

// The camera gluLookAt makes from an eye towards the origin with y up.
Mat4 look_at(double eye_x, double eye_y, double eye_z)
{
    // Forward f towards the origin, side s = f x up, true up u = s x f.
    double f[3] = {-eye_x, -eye_y, -eye_z};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f)
        v /= fl;
    double s[3] = {-f[2], 0, f[0]};  // f x (0, 1, 0)
    const double sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    s[0] /= sl;
    s[2] /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    Mat4 r = identity();
    for (int j = 0; j < 3; j++) {
        r[j * 4 + 0] = s[j];
        r[j * 4 + 1] = u[j];
        r[j * 4 + 2] = -f[j];
    }
    return multiply(r, translation(-eye_x, -eye_y, -eye_z));
}

// One of the current context's matrices.
Mat4 gl_matrix(GLenum which)
{
    Mat4 m{};
    glGetDoublev(which, m.data());
    return m;
}

// Largest element difference, scaled by 1 + |wanted element|.
double matrix_error(const Mat4& got, const Mat4& want)
{
    double worst = 0;
    for (int i = 0; i < 16; i++)
        worst = std::max(worst, std::fabs(got[i] - want[i]) / (1 + std::fabs(want[i])));
    return worst;
}
