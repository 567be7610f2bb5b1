/*
 * Gives the scene tests a common starting state and the means to look at what a scene did.
 * start_scene_test comes first, since it creates the context and the textures the other GL helpers
 * rely on. feedback_of then turns a drawing call into a list of window-space primitives, while
 * draws_since_seed and eased_key recompute generator positions and camera keys independently of
 * the scenes.
 */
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

// 0 means the textures are not made yet; glGenTextures does not hand out 0 as a name.
static GLuint spare_texture;

// Gives 0, GL's default texture, until start_scene_test has run once.
GLuint other_texture()
{
    return spare_texture;
}

// Matrix stack depths, texture generation modes, the current texture coordinate and the scenes'
// random generators are not reset here, so a test that depends on them has to set or measure them
// itself.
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
    // Turned off before the clear below, which a scissor box would otherwise confine to part of
    // the frame.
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
    // GL can hold several error flags, hence the loop. It comes last so that a later glGetError
    // reports the test's own errors.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Blends two neighbouring keys by a cosine weight. At x = 1 the weight is 0 and the result is key
// 1 itself; at x = 0.5 it is about 0.4996. The element after the key is read even at weight 0, so
// it has to exist.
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
    // Room for 65536 values. An unclipped triangle in GL_3D mode takes 11 (token, count, three
    // times x, y, z), so the star spiral's 2880 triangles need 31680.
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), type, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of values written, or a negative number on
    // overflow; the loop below then does not run and the result is empty.
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GE(used, 0) << "feedback buffer overflow";
    const bool colour = type == GL_3D_COLOR;
    std::vector<FeedbackPrimitive> out;
    GLint at = 0;
    // Reads one vertex at the cursor and moves it on by 3 values, or by 7 with colour, so calls
    // must follow the record order.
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
            // The length of an unknown record cannot be told, so parsing ends here and the
            // primitives read so far are returned.
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        for (int i = 0; i < count; i++)
            p.vertices.push_back(vertex());
        out.push_back(p);
    }
    return out;
}

// Slides a window of three outputs along the reference until it equals the generator's next three.
// After 80 outputs the generator's next are numbers 81 to 83, which the window holds at n = 80.
// Three values make a chance match negligible.
long draws_since_seed(const Mt19937& rng, uint32_t seed, long limit)
{
    // The generator's next three outputs, taken from a copy so it is not disturbed.
    Mt19937 probe = rng;
    // Elements of a braced list are evaluated left to right, which keeps the three outputs in
    // order.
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

// Maps -1 to 0 and 1 to 800, half the width per unit.
double window_x(double ndc_x)
{
    return (ndc_x + 1) * 400;
}

double window_y(double ndc_y)
{
    return (ndc_y + 1) * 300;
}
