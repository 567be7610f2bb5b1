#include "tests/scenes_spiral/scene_checks.h"

#include "scenes/scenes.h"
#include "sound/sound.h"
#include "tests/common/gl_fixture.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

static GLuint white_texture()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // One level only, so no mipmap filter, or the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
}

static GLuint spare_texture;

GLuint other_texture()
{
    return spare_texture;
}

void start_scene_test()
{
    ensure_headless_gl();
    if (spare_texture == 0) {
        tex_fog = white_texture();
        tex_star = white_texture();
        tex_fft = white_texture();
        spare_texture = white_texture();
    }
    std::fill(sound_spectrum(), sound_spectrum() + sound_spectrum_levels, 0.0f);
    current_spectrum = nullptr;
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    glPointSize(1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    while (glGetError() != GL_NO_ERROR) {
    }
}

Mat4 identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Mat4 multiply(const Mat4& a, const Mat4& b)
{
    Mat4 c{};
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 4; k++)
                c[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return c;
}

Mat4 translation(double x, double y, double z)
{
    Mat4 m = identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Mat4 scaling(double s)
{
    Mat4 m = identity();
    m[0] = m[5] = m[10] = s;
    return m;
}

Mat4 rotation(double angle_deg, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    x /= length;
    y /= length;
    z /= length;
    const double a = angle_deg * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a), k = 1 - c;
    return {x * x * k + c,     y * x * k + z * s, x * z * k - y * s, 0,
            x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
            x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
            0,                 0,                 0,                 1};
}

Mat4 perspective(double fovy_deg, double aspect, double near, double far)
{
    // f is the cotangent of half the field of view: negative for a negative field.
    const double f = 1.0 / std::tan(fovy_deg * M_PI / 360.0);
    Mat4 m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (far + near) / (near - far);
    m[11] = -1;
    m[14] = 2 * far * near / (near - far);
    return m;
}

Mat4 orthographic(double left, double right, double bottom, double top, double near,
                  double far)
{
    Mat4 m = identity();
    m[0] = 2 / (right - left);
    m[5] = 2 / (top - bottom);
    m[10] = -2 / (far - near);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(far + near) / (far - near);
    return m;
}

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
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2],
                         s[0] * f[1] - s[1] * f[0]};
    Mat4 r = identity();
    for (int j = 0; j < 3; j++) {
        r[j * 4 + 0] = s[j];
        r[j * 4 + 1] = u[j];
        r[j * 4 + 2] = -f[j];
    }
    return multiply(r, translation(-eye_x, -eye_y, -eye_z));
}

Mat4 gl_matrix(GLenum which)
{
    Mat4 m{};
    glGetDoublev(which, m.data());
    return m;
}

double matrix_error(const Mat4& got, const Mat4& want)
{
    double worst = 0;
    for (int i = 0; i < 16; i++)
        worst = std::max(worst, std::fabs(got[i] - want[i]) / (1 + std::fabs(want[i])));
    return worst;
}

double eased_key(int start, float x)
{
    const int i = static_cast<int>(std::floor(x));
    const double r = static_cast<double>(x) - i;
    // The ease uses the single-precision 3.14, so it stops just short of the next key.
    const double a = (1 - std::cos(r * static_cast<double>(3.14f))) / 2;
    return camera_keys[start + i] * (1 - a) + camera_keys[start + i + 1] * a;
}

std::vector<FeedbackPrimitive> feedback_of(GLenum type, void (*draw)())
{
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), type, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GE(used, 0) << "feedback buffer overflow";
    const bool colour = type == GL_3D_COLOR;
    std::vector<FeedbackPrimitive> out;
    GLint at = 0;
    auto vertex = [&] {
        FeedbackVertex v{buffer[at], buffer[at + 1], buffer[at + 2], 0, 0, 0, 0};
        at += 3;
        if (colour) {
            v.r = buffer[at];
            v.g = buffer[at + 1];
            v.b = buffer[at + 2];
            v.a = buffer[at + 3];
            at += 4;
        }
        return v;
    };
    while (at < used) {
        const GLenum token = static_cast<GLenum>(buffer[at++]);
        FeedbackPrimitive p{token, {}};
        int count = 0;
        if (token == GL_POINT_TOKEN) {
            count = 1;
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            p.token = GL_LINE_TOKEN;
            count = 2;
        } else if (token == GL_POLYGON_TOKEN) {
            count = static_cast<int>(buffer[at++]);
        } else {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        for (int i = 0; i < count; i++)
            p.vertices.push_back(vertex());
        out.push_back(p);
    }
    return out;
}

long draws_since_seed(const Mt19937& rng, uint32_t seed, long limit)
{
    // The generator's next three outputs, taken from a copy so it is not disturbed.
    Mt19937 probe = rng;
    const uint32_t next[3] = {mt_next(&probe), mt_next(&probe), mt_next(&probe)};
    std::mt19937 reference(seed);
    uint32_t window[3];
    for (uint32_t& w : window)
        w = static_cast<uint32_t>(reference());
    for (long n = 0; n <= limit; n++) {
        if (window[0] == next[0] && window[1] == next[1] && window[2] == next[2])
            return n;
        window[0] = window[1];
        window[1] = window[2];
        window[2] = static_cast<uint32_t>(reference());
    }
    return -1;
}

double window_x(double ndc_x)
{
    return (ndc_x + 1) * 400;
}

double window_y(double ndc_y)
{
    return (ndc_y + 1) * 300;
}
