/*
 * Replays the random draws of the sprite and scatter scenes and checks that what reaches the
 * window is what those draws should give. The scenes' generators keep their position between
 * tests, so reference_at first brings a std::mt19937 to the same position, which makes the tests
 * independent of their order. The reference has to be taken before the scene runs, since drawing
 * moves the scene's generator on. From there a test must take the same number of outputs in the
 * same order as the scene, including those for shapes that end up out of view.
 */
#include "scenes/scenes.h"
#include "sound/sound.h"
#include "tests/scenes_spiral/scene_checks.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

static const uint32_t sprite_seed = 1536554;
static const uint32_t scatter_seed = 56;
// Past this many outputs draws_since_seed answers -1, which reference_at would take for a
// generator not yet seeded. Scatter takes 1300 outputs a call, so there is room for 307 such calls
// in one process.
static const long search_limit = 400000;  // outputs; far more than these tests draw

// The reference generator at the position the scene's generator is at now.
static std::mt19937 reference_at(const Mt19937& rng, uint32_t seed)
{
    const long taken = draws_since_seed(rng, seed, search_limit);
    std::mt19937 reference(seed);
    reference.discard(taken < 0 ? 0 : taken);  // not yet seeded: the first call seeds
    return reference;
}

TEST(SceneGenerators, EachCallTakesItsDrawsAndTheNextCallGoesOn)
{
    struct Case {
        const char* name;
        const Mt19937* rng;
        uint32_t seed;
        void (*draw)();
        // Sprites: 40 sprites of 2 draws make 80. Scatter: 200 points of 5 draws plus 100 strip
        // vertices of 3 make 1300.
        long draws_per_call;
    };
    const Case cases[] = {
        {"sprites", &sprite_rng, sprite_seed, scene_spectrum_sprites, 80},
        {"scatter", &scatter_rng, scatter_seed, [] { scene_scatter(1.0f); }, 1300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_scene_test();
        const long before = draws_since_seed(*c.rng, c.seed, search_limit);
        c.draw();
        const long after_one = draws_since_seed(*c.rng, c.seed, search_limit);
        c.draw();
        const long after_two = draws_since_seed(*c.rng, c.seed, search_limit);

        // Before its scene's first call a generator is at no position of its sequence.
        EXPECT_EQ(after_one, (before < 0 ? 0 : before) + c.draws_per_call);
        EXPECT_EQ(after_two, after_one + c.draws_per_call);
        // The position must be a whole number of calls from the seed, so a draw taken from this
        // generator elsewhere would show.
        EXPECT_EQ(after_two % c.draws_per_call, 0);
    }
}

struct Projected {
    double x, y, z;  // window coordinates
    bool inside;     // inside the clip volume by more than the margin asked for
};

// Applies m, stored column by column, to the point with w = 1, then divides by w. The window
// coordinates mean something only where w is positive; the scatter test skips results that are not
// inside, and the sprite view is orthographic, where w stays 1.
static Projected project(const Mat4& m, double x, double y, double z, double margin = 1e-4)
{
    const double v[4] = {x, y, z, 1};
    double c[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; row++)
        for (int k = 0; k < 4; k++)
            c[row] += m[k * 4 + row] * v[k];
    // The test is made before the divide: |x| < w(1 - margin) is the same as |x/w| < 1 - margin
    // when w is positive. The default margin keeps points within 0.0001 of the edge out, where
    // rounding could decide either way.
    const double limit = c[3] * (1 - margin);
    const bool inside = c[3] > 0 && std::fabs(c[0]) < limit && std::fabs(c[1]) < limit && std::fabs(c[2]) < limit;
    // Depth goes from -1..1 to 0..1, so a clip depth of 0 becomes 0.5.
    return {window_x(c[0] / c[3]), window_y(c[1] / c[3]), (c[2] / c[3] + 1) / 2, inside};
}

TEST(SpectrumSprites, EachSpriteSitsAtItsJitterAndItsBandLevelTurnedByItsAngle)
{
    struct Case {
        const char* name;
        bool published;  // has a fog spiral published the spectrum
        float (*level)(int band);
    };
    // In the first case the bands hold 0.3 but are not published: a scene reading them anyway
    // would lift its sprites to 16 * 0.3 - 0.6 = 4.2, out of view. In the second, the levels
    // repeat every five bands and give heights -0.6, -0.28, 0.04, 0.36 and 0.68, all in view.
    const Case cases[] = {
        {"no spectrum published yet: every band silent", false, [](int) { return 0.3f; }},
        {"band levels lift their sprites", true, [](int band) { return static_cast<float>(band % 5) * 0.02f; }},
    };
    const Mat4 view = orthographic(-1, 1, -1, 1, static_cast<double>(0.001f), 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_scene_test();
        // One band per sprite: sprite i reads band 160 + i.
        for (int band = 160; band < 200; band++)
            sound_spectrum()[band] = c.level(band);
        if (c.published)
            current_spectrum = sound_spectrum();

        std::mt19937 reference = reference_at(sprite_rng, sprite_seed);
        const std::vector<FeedbackPrimitive> drawn = feedback_of(GL_3D, scene_spectrum_sprites);

        size_t next = 0;
        int inside = 0;
        for (int i = 0; i < 40; i++) {
            SCOPED_TRACE(i);
            // Both draws are taken before the visibility check below, so a skipped sprite still
            // uses up its two and the next one stays in step.
            const double u1 = static_cast<double>(static_cast<uint32_t>(reference()));
            const double u2 = static_cast<double>(static_cast<uint32_t>(reference()));
            const double level = c.published ? c.level(160 + i) : 0.0;
            // The first draw gives a jitter from 0 up to 1. For sprite 10 a draw of 2^31 gives 0.5
            // + 0.5 - 1 = 0, the middle of the window.
            const double x = u1 / 4294967296.0 + static_cast<double>(0.05f) * i - 1;
            const double y = 16 * level - static_cast<double>(0.6f);
            // The angle runs from 0 up to 90 degrees; a draw of 2^31 gives 45.
            const double angle_deg = u2 * 45 / 2147483648.0;
            // A corner is at most 0.0283 from the centre, so a sprite within 0.96 can't reach the
            // edge at 1 and comes back unclipped.
            if (std::fabs(x) > 0.96 || std::fabs(y) > 0.96)
                continue;  // clipped at the edge of the view
            inside++;
            const Mat4 place =
                multiply(multiply(view, translation(x, y, -1)), rotation(static_cast<float>(angle_deg), 0, 1, 1));
            const double corners[4][2] = {{-0.02, -0.02}, {0.02, -0.02}, {0.02, 0.02}, {-0.02, 0.02}};
            Projected want[4];
            for (int k = 0; k < 4; k++)
                want[k] = project(place, corners[k][0], corners[k][1], 0);
            // The quad may reach the window whole or as two triangles on its corners.
            auto corner_of = [&](const FeedbackVertex& v) {
                // Gives the index of the expected corner within 0.01 pixel of v, or -1 if there is
                // none.
                for (int k = 0; k < 4; k++)
                    if (std::fabs(v.x - want[k].x) < 0.01 && std::fabs(v.y - want[k].y) < 0.01)
                        return k;
                return -1;
            };
            auto on_corners = [&](const FeedbackPrimitive& p) {
                for (const FeedbackVertex& v : p.vertices)
                    if (corner_of(v) < 0)
                        return false;
                return p.token == GL_POLYGON_TOKEN;
            };
            // Passes over primitives of sprites skipped above, such as those cut by the edge. next
            // never moves back, so the sprites must also come in order.
            while (next < drawn.size() && !on_corners(drawn[next]))
                next++;
            bool covered[4] = {false, false, false, false};
            double centre_x = 0, centre_y = 0;  // window coordinates
            for (; next < drawn.size() && on_corners(drawn[next]); next++)
                for (const FeedbackVertex& v : drawn[next].vertices) {
                    const int k = corner_of(v);
                    // Two triangles share two corners; counting each corner once keeps the sum the
                    // mean of four, which is the quad's centre in an orthographic view.
                    if (!covered[k]) {
                        centre_x += v.x / 4;
                        centre_y += v.y / 4;
                    }
                    covered[k] = true;
                }
            ASSERT_TRUE(covered[0] && covered[1] && covered[2] && covered[3])
                << "sprite not drawn where its draws put it";
            // The drawn quad's centre: jittered within its own twentieth of the width,
            // lifted by 16 per unit of level from -0.6.
            EXPECT_GE(centre_x / 400 - 1, 0.05 * i - 1 - 1e-6);
            // Dividing by half the window width and taking 1 leads back to view coordinates.
            // Sprite 10 may lie from -0.5 up to 0.5.
            EXPECT_LT(centre_x / 400 - 1, 0.05 * i + 1e-6);
            EXPECT_NEAR(centre_y / 300 - 1, 16 * level - 0.6, 1e-4);
        }
        // Keeps the test from passing with nearly all sprites skipped.
        EXPECT_GE(inside, 10);
    }
}

TEST(ScatterScene, PointsAndStripCarryTheirDrawsInOrder)
{
    struct Case {
        const char* name;
        float t;
        bool whole_cloud_in_view;
    };
    const Case cases[] = {
        {"t = 0: every point black", 0.0f, false},
        {"sin t = 2/3: the whole cloud in view", static_cast<float>(std::asin(2.0 / 3)), true},
        {"closing window: colours saturate", 11.0f, false},
    };
    static float t;  // for the capture-free draw below
    // Scales a draw to a colour that grows with t: a draw of 2^31 at t = 1 gives 0.1, and at t = 0
    // each one gives 0.
    const double k = static_cast<double>(0.1f / 2147483648.0f);
    const Mat4 points_view =
        multiply(orthographic(-1, 1, -1, 1, static_cast<double>(0.001f), 100), translation(0, 0, -2));
    // The strip has its own camera, and its vertices are doubled before the move to -2; the points
    // are seen through the orthographic view without scaling.
    const Mat4 line_view = multiply(
        multiply(perspective(20, static_cast<double>(1.333f), static_cast<double>(0.001f), 100), translation(0, 0, -2)),
        scaling(2));
    int vertices_checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_scene_test();
        glColor4f(0.25f, 0.5f, 0.75f, 1);
        t = c.t;
        std::mt19937 reference = reference_at(scatter_rng, scatter_seed);
        const std::vector<FeedbackPrimitive> drawn = feedback_of(GL_3D_COLOR, [] { scene_scatter(t); });

        // Both lists point into drawn, which must stay unchanged while they are in use.
        std::vector<const FeedbackVertex*> points;
        std::vector<const FeedbackPrimitive*> lines;
        for (const FeedbackPrimitive& p : drawn)
            (p.token == GL_POINT_TOKEN ? points.push_back(&p.vertices[0]) : lines.push_back(&p));

        const double td = static_cast<double>(c.t);
        // Lowers the cloud: at sin t = 2/3 it is 1, which brings y from 0..2 to -1..1.
        const double swing = 1.5 * std::sin(td);
        size_t seen = 0;
        for (int i = 0; i < 200; i++) {
            // Draw order within a point: blue, red, z, y, x.
            double draws[5];
            for (double& d : draws)
                d = static_cast<double>(static_cast<uint32_t>(reference()));
            // Rounded to single precision before the cap at 1, so the reference carries a float's
            // rounding.
            const double blue = std::min(1.0, static_cast<double>(static_cast<float>(draws[0] * td * k)));
            const double red = std::min(1.0, static_cast<double>(static_cast<float>(draws[1] * td * k)));
            const Projected want = project(points_view, static_cast<float>(draws[4] / 2147483648.0 - 1),
                                           static_cast<float>(draws[3] / 2147483648.0 - swing),
                                           static_cast<float>(draws[2] / 2147483648.0 - 1),
                                           0);  // a point is kept or dropped whole
            if (!want.inside)
                continue;
            SCOPED_TRACE(i);
            ASSERT_LT(seen, points.size());
            // The n-th point expected in view must be the n-th one drawn, so one missing or extra
            // point upsets those after it.
            const FeedbackVertex& got = *points[seen++];
            EXPECT_NEAR(got.x, want.x, 0.01);
            EXPECT_NEAR(got.y, want.y, 0.01);
            EXPECT_NEAR(got.z, want.z, 1e-5);
            EXPECT_NEAR(got.r, red, 1e-6);
            EXPECT_EQ(got.g, 0.0);
            EXPECT_NEAR(got.b, blue, 1e-6);
            if (c.t == 0.0f) {
                EXPECT_TRUE(got.r == 0 && got.b == 0);
            }
        }
        // Catches points drawn beyond the expected ones.
        EXPECT_EQ(seen, points.size());
        if (c.whole_cloud_in_view) {
            EXPECT_EQ(seen, 200u);
        }

        // Draw order within a line vertex: z, y, x. Every piece of the strip is red;
        // those well inside the view are where their draws put them.
        std::vector<Projected> strip;
        for (int i = 0; i < 100; i++) {
            const double z = static_cast<double>(static_cast<uint32_t>(reference()));
            const double y = static_cast<double>(static_cast<uint32_t>(reference()));
            const double x = static_cast<double>(static_cast<uint32_t>(reference()));
            // Here y is lowered by a fixed 1.7 and not by the swing: a draw of 2^31 gives -0.7,
            // which line_view doubles to -1.4.
            strip.push_back(project(line_view, static_cast<float>(x / 2147483648.0 - 1),
                                    static_cast<float>(y / 2147483648.0 - static_cast<double>(1.7f)),
                                    static_cast<float>(z / 2147483648.0 - 1)));
        }
        for (const FeedbackPrimitive* line : lines)
            for (const FeedbackVertex& v : line->vertices)
                EXPECT_TRUE(v.r == 1 && v.g == 0 && v.b == 0) << v.r << " " << v.g << " " << v.b;
        // A vertex in view ends the piece before it and starts the piece after it, clipped
        // or not.
        size_t next = 0;
        for (int i = 0; i < 100; i++) {
            if (!strip[i].inside)
                continue;
            vertices_checked++;
            auto ends_at = [&](const FeedbackPrimitive* p) {
                for (const FeedbackVertex& v : p->vertices)
                    if (std::fabs(v.x - strip[i].x) < 0.05 && std::fabs(v.y - strip[i].y) < 0.05)
                        return true;
                return false;
            };
            // next stays on the piece it finds, because one piece can join two vertices in view
            // and must then match both.
            while (next < lines.size() && !ends_at(lines[next]))
                next++;
            EXPECT_LT(next, lines.size()) << "line vertex " << i << " not drawn";
        }

        float colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        // The entry colour must be back, although the points and the strip set their own.
        EXPECT_EQ(colour[0], 0.25f);
        EXPECT_EQ(colour[1], 0.5f);
        EXPECT_EQ(colour[2], 0.75f);
    }
    // Counted over all cases together, since the narrow view holds few strip vertices; without it
    // the strip check could pass on none.
    EXPECT_GT(vertices_checked, 3);
}
