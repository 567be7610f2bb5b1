/*
 * Checks the fog and star spirals in three respects: the camera held in the projection matrix, the
 * place of each triangle, and the tint driven by spectrum band 10. The camera tests rebuild the
 * projection from the key tracks, the shape test replays the transforms in double and compares
 * them with GL feedback, and the tint tests count pixels of exact colours. Tests that draw begin
 * with start_scene_test, whose white colour and white textures make an untinted spiral pure white.
 */
#include "scenes/scenes.h"
#include "sound/sound.h"
#include "tests/common/gl_fixture.h"
#include "tests/scenes_spiral/scene_checks.h"

#include <GL/gl.h>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

// Widened from single precision on purpose: 0.001f is about 0.00100000005, and the reference
// matrices should start from the same rounded values.
static const double aspect = static_cast<double>(1.333f);
static const double near_plane = static_cast<double>(0.001f);

TEST(SpiralCamera, ProjectionIsPerspectiveTimesLookAtFromTheKeyTracks)
{
    start_scene_test();
    struct Case {
        const char* name;
        bool fog;
        float t;
        // Fog swings by sin(t) * 100 + 20, from 20 at t = 0 to about -80 at 4.71; star stays at
        // 60.
        double fov_deg;
        double eye[3];  // NaN: eased between two keys, computed below
    };
    // NaN is unequal even to itself, so the marker has to be found with isnan.
    const double eased = std::nan("");
    const Case cases[] = {
        {"first fog frame", true, 0.0f, 20, {0, 2, -150}},
        {"fog one key later", true, 1.0f, std::sin(1.0) * 100 + 20, {5, 1, -5}},
        {"fog with a negative field of view",
         true,
         4.71f,
         std::sin(static_cast<double>(4.71f)) * 100 + 20,
         {eased, eased, eased}},
        {"first star frame", false, 0.0f, 60, {4, 2, -2}},
        {"star at key 30: eye y is element 180", false, 6.0f, 60, {2, 0, 4}},
        {"star at key 50: eye y is element 200", false, 10.0f, 60, {5, 0, 5}},
        {"last star frame: eye y eases 204 to 205", false, 10.999f, 60, {eased, 0, eased}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eye x, y, z track starts: star 120, 150, 90; fog 30, 60, 0.
        const int starts[2][3] = {{120, 150, 90}, {30, 60, 0}};
        // Star moves five keys per unit of t: at t = 6 it is at key 30, so eye y is read at
        // element 150 + 30 = 180. Fog moves one key per unit.
        const float position = c.fog ? c.t : 5.0f * c.t;
        double eye[3];
        for (int k = 0; k < 3; k++)
            eye[k] = std::isnan(c.eye[k]) ? eased_key(starts[c.fog][k], position) : c.eye[k];

        if (c.fog)
            scene_spiral_fog(c.t);
        else
            scene_spiral_star(c.t);

        // The look-at is part of the projection matrix here, not of the model-view, which the
        // spiral uses for its own transforms.
        const Mat4 want = multiply(perspective(c.fov_deg, aspect, near_plane, 100), look_at(eye[0], eye[1], eye[2]));
        EXPECT_LT(matrix_error(gl_matrix(GL_PROJECTION_MATRIX), want), 1e-5);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST(SpiralCamera, KeysPastTheSixTracksReadAsZero)
{
    // Six tracks of 30 keys end at element 179. Star's eye y starts at 150 and reaches position
    // 54.995 at t = 10.999, so it eases between elements 204 and 205.
    for (int i = 180; i <= 205; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(camera_keys[i], 0.0f);
    }
}

TEST(SpiralCamera, NegativeFieldOfViewStillDraws)
{
    start_scene_test();
    const float t = 4.71f;
    // Confirms that the chosen t gives a field of view near -80 degrees; the rest of the test
    // would prove nothing otherwise.
    ASSERT_LT(std::sin(static_cast<double>(t)) * 100 + 20, -79.0);
    scene_spiral_fog(t);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<uint8_t> frame = read_frame();
    long lit = 0;
    // The spectrum is silent, so the triangles keep the white entry colour and pure white pixels
    // count as drawn.
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++)
            lit += pixel_at(frame, x, y) == Rgb{255, 255, 255};
    EXPECT_GT(lit, 100);
}

// The spiral's transforms pile up over the 720 iterations with nothing undone: the
// model-view after the call is their product, and every triangle is drawn under the
// product so far. Rebuilt here in double from the same single-precision arguments.
TEST(SpiralShape, TrianglesFollowThePiledUpTransforms)
{
    struct Case {
        float t;
        double pixels;  // GL multiplies in single precision; spin angles add rounding
        double matrix;
    };
    // At t = 0 the spin angles are all zero and little rounding builds up, hence the tight limits;
    // at 0.37 the spins add error over 720 iterations.
    const Case cases[] = {{0.0f, 0.05, 1e-4}, {0.37f, 0.5, 1e-2}};
    const double corners[3][3] = {{-0.1, -0.1, -1}, {0.1, -0.1, -1}, {0.05, 0.1, -1}};
    static float t;  // for the capture-free draw below
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        start_scene_test();
        std::vector<Mat4> at_triangle;  // the model-view each triangle is drawn under
        Mat4 m = identity();
        // Multiplies on the right, as GL does, so the newest step acts on the vertices first.
        auto apply = [&](const Mat4& step) { m = multiply(m, step); };
        for (int d = 0; d < 720; d++) {
            // For d = 360 and t = 0.37 the spin e is 133.2 degrees, the rise h is 0.5 and the
            // shift w is 2. Each is rounded to float first, to follow single-precision arguments.
            const double e = static_cast<float>(d * static_cast<double>(c.t));
            const double h = static_cast<float>(d * static_cast<double>(1.0f / 360) * 0.5);
            const double w = static_cast<float>(d * static_cast<double>(1.0f / 180));
            apply(rotation(e, 0, 1, 0));
            apply(translation(0, h, 0));
            apply(translation(w, 0, 0));
            apply(rotation(e, 1, 1, 1));
            at_triangle.push_back(m);
            apply(rotation(100, 0, 1, 0));
            apply(rotation(e, 0, 1, 0));
            apply(translation(0, h, 0));
            at_triangle.push_back(m);
            apply(rotation(e, 0, 1, 0));
            // The opposite moves don't cancel the earlier ones, since rotations lie between them;
            // the order of these steps is part of the shape.
            apply(translation(0, -h, 0));
            apply(translation(-w, 0, 0));
            apply(rotation(e, 1, 1, 1));
            at_triangle.push_back(m);
            apply(rotation(100, 0, 1, 0));
            apply(rotation(-e, 0, 1, 0));
            apply(translation(0, -h, 0));
            at_triangle.push_back(m);
        }

        t = c.t;
        const std::vector<FeedbackPrimitive> drawn = feedback_of(GL_3D, [] { scene_spiral_star(t); });
        EXPECT_LT(matrix_error(gl_matrix(GL_MODELVIEW_MATRIX), m), c.matrix);
        // 720 iterations of four triangles make 2880; clipping can only drop some.
        EXPECT_LE(drawn.size(), 2880u);

        // Triangles wholly in view reach the window unclipped and in drawing order.
        const Mat4 projection = gl_matrix(GL_PROJECTION_MATRIX);
        // The search only goes forward, so the triangles must also come in drawing order.
        size_t next = 0;
        int checked = 0;
        for (size_t i = 0; i < at_triangle.size(); i++) {
            const Mat4 to_clip = multiply(projection, at_triangle[i]);
            double want[3][2];
            bool inside = true;
            for (int k = 0; k < 3; k++) {
                double clip[4] = {0, 0, 0, 0};
                for (int row = 0; row < 4; row++) {
                    // Starts from the translation column because a corner's w is 1.
                    clip[row] = to_clip[12 + row];
                    for (int j = 0; j < 3; j++)
                        clip[row] += to_clip[j * 4 + row] * corners[k][j];
                }
                // Depth sits close to the far end with so near a plane: only x and y get
                // a margin.
                const double limit = clip[3] * 0.99;
                // A w of zero or less puts the corner behind the eye, so the quotients below count
                // only when inside holds.
                inside = inside && clip[3] > 0 && std::fabs(clip[0]) < limit && std::fabs(clip[1]) < limit
                    && std::fabs(clip[2]) < clip[3] * 0.9999;
                want[k][0] = window_x(clip[0] / clip[3]);
                want[k][1] = window_y(clip[1] / clip[3]);
            }
            if (!inside)
                continue;
            checked++;
            auto matches = [&](const FeedbackPrimitive& p) {
                if (p.vertices.size() != 3)
                    return false;
                for (int k = 0; k < 3; k++)
                    if (std::fabs(p.vertices[k].x - want[k][0]) > c.pixels
                        || std::fabs(p.vertices[k].y - want[k][1]) > c.pixels)
                        return false;
                return true;
            };
            while (next < drawn.size() && !matches(drawn[next]))
                next++;
            ASSERT_LT(next, drawn.size()) << "triangle " << i << " not where its transforms put it";
            // Steps past the match, so one drawn triangle can't serve for two expected ones.
            next++;
        }
        // Fails if too few triangles were in view to say anything about the shape.
        EXPECT_GT(checked, 200);
    }
}

struct TintCount {
    long tinted;    // pixels in the orange (0.8, 0.4, 0) on the white texture
    long untinted;  // pixels in the entry colour, white
};

static TintCount count_spiral_pixels()
{
    const std::vector<uint8_t> frame = read_frame();
    TintCount count{0, 0};
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 800; x++) {
            const Rgb p = pixel_at(frame, x, y);
            // 0.8 and 0.4 of 255 are 204 and 102. The match is exact, so black background adds to
            // neither count.
            count.tinted += p == Rgb{204, 102, 0};
            count.untinted += p == Rgb{255, 255, 255};
        }
    return count;
}

TEST(SpiralTint, BandTenAboveTheDoublePointTwoTintsOnlyThatCall)
{
    struct Case {
        const char* name;
        float band10;
        bool tinted;
    };
    // 0.2f is about 0.200000003, above the double 0.2, while a comparison in single precision
    // would find them equal. Comparisons with NaN are false, so that case stays white.
    const Case cases[] = {
        {"single-precision 0.2 is above the double 0.2", 0.2f, true},
        {"just below", 0.19999f, false},
        {"loud", 0.5f, true},
        {"silent", 0.0f, false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_scene_test();
        // Must follow start_scene_test, which silences the spectrum.
        sound_spectrum()[10] = c.band10;
        // One group already saved, so a pop without its push would show in the depth.
        glPushAttrib(GL_CURRENT_BIT);
        glColor4f(1, 1, 1, 1);
        scene_spiral_fog(1.0f);

        // The fog spiral also publishes the spectrum that the sprites read later.
        EXPECT_EQ(current_spectrum, sound_spectrum());
        GLint depth = 0;
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
        float colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        // The tint must be gone from the current colour once the call returns.
        EXPECT_EQ(colour[0], 1.0f);
        EXPECT_EQ(colour[1], 1.0f);
        EXPECT_EQ(colour[2], 1.0f);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glPopAttrib();

        const TintCount count = count_spiral_pixels();
        if (c.tinted) {
            // A tinted call must colour the whole spiral, so not one white pixel may remain.
            EXPECT_GT(count.tinted, 1000);
            EXPECT_EQ(count.untinted, 0);
        } else {
            EXPECT_EQ(count.tinted, 0);
            EXPECT_GT(count.untinted, 1000);
        }
    }
}

TEST(SpiralTint, StarSpiralAfterATintedFogSpiralIsNotTinted)
{
    start_scene_test();
    sound_spectrum()[10] = 0.9f;
    scene_spiral_fog(1.0f);
    // Removes the orange pixels of the fog spiral, so the count sees the star spiral alone. Band
    // 10 is still at 0.9, which star must ignore.
    glClear(GL_COLOR_BUFFER_BIT);
    scene_spiral_star(1.0f);
    const TintCount count = count_spiral_pixels();
    EXPECT_EQ(count.tinted, 0);
    EXPECT_GT(count.untinted, 1000);
}
