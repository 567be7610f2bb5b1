#include "support/support.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(FloatRemainder, TruncatedExactRemainder)
{
    struct Case {
        float a, b;
        double want;  // the exact remainder, worked out in double from the float inputs
    };
    const Case cases[] = {
        {2.75f, 1.0f, 0.75},
        {-2.75f, 1.0f, -0.75},                    // sign of the dividend
        {2.75f, -1.0f, 0.75},                     // divisor's sign is ignored
        {0.3f, 1.0f, static_cast<double>(0.3f)},  // |a| < |b| comes back unchanged
        {-0.04f, 0.05f, static_cast<double>(-0.04f)},
        {0.12f, 0.05f, static_cast<double>(0.12f) - 2.0 * static_cast<double>(0.05f)},
        {0.99f, 0.333f, static_cast<double>(0.99f) - 2.0 * static_cast<double>(0.333f)},
        {0.999f, 0.333f, 0.0},  // 0.999f is exactly three times 0.333f
        {24.99f, 0.05f, static_cast<double>(24.99f) - 499.0 * static_cast<double>(0.05f)},
        {3.0f, 1.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " rem " << c.b);
        float got = float_remainder(c.a, c.b);
        EXPECT_EQ(static_cast<double>(got), c.want);  // exact: no rounding anywhere
        EXPECT_LT(std::fabs(got), std::fabs(c.b));
    }
    EXPECT_NEAR(float_remainder(0.12f, 0.05f), 0.0199999958, 1e-10);
}

TEST(CosineKey, WholePositionsReturnTheKeyExactly)
{
    const float track[] = {-150.0f, 5.0f, 1e30f, -7.25f, 0.1f, 3.0e-39f, 2.0f};
    for (int k = 0; k + 1 < 7; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cosine_key(track, static_cast<float>(k)), static_cast<double>(track[k]));
    }
}

TEST(CosineKey, EaseWeightsUseThreePointOneFour)
{
    // A track of 0 then 1 returns the weight of the second key itself.
    const float ramp[] = {0.0f, 1.0f, 0.0f, 1.0f};
    struct Case {
        float x;
        double weight;
    };
    const Case cases[] = {
        {0.25f, 0.1463059}, {0.5f, 0.4996019}, {0.75f, 0.8531309}, {std::nextafter(1.0f, 0.0f), 0.9999994},
        {2.5f, 0.4996019},  // whole part 2: keys 0 then 1 again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(cosine_key(ramp, c.x), c.weight, 5e-8);
    }
    const float keys[] = {0.0f, 0.0f, 0.0f, 3.0f, -7.0f};
    EXPECT_NEAR(cosine_key(keys, 3.5f), 3.0 * 0.5003981 + -7.0 * 0.4996019, 1e-6);
    EXPECT_NE(cosine_key(keys, 3.5f), (3.0 + -7.0) / 2.0);
}

TEST(CosineKey, ResultIsNotNarrowedToFloat)
{
    const float keys[] = {0.0f, 1.0f};
    double got = cosine_key(keys, 0.3f);
    EXPECT_NE(got, static_cast<double>(static_cast<float>(got)));
}
