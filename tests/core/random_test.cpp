/*
 * Checks a 32-bit Mersenne Twister against std::mt19937, against fixed outputs and through its own
 * state. Each test seeds a fresh generator with mt_seed before drawing with mt_next, so no test
 * depends on another's draws.
 */
#include "support/support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

TEST(Mt19937, MatchesTheReferenceSequence)
{
    const uint32_t seeds[] = {0u, 1u, 5489u, 1536554u, 56u, 0xffffffffu, 0x80000000u, 123456789u};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        Mt19937 rng;
        mt_seed(&rng, seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 2500; i++) {  // four regenerations
            // A mismatch ends the whole test, later seeds included, as outputs after a divergence
            // say little.
            ASSERT_EQ(mt_next(&rng), static_cast<uint32_t>(reference())) << "output " << i;
        }
    }
}

TEST(Mt19937, PositionAndRegeneration)
{
    Mt19937 rng;
    mt_seed(&rng, 5489u);
    // The position is the index of the last word handed out, so seeding leaves it at the end and
    // the first draw wraps to 0.
    EXPECT_EQ(rng.position, 623);
    mt_next(&rng);
    EXPECT_EQ(rng.position, 0);
    // One output is already taken; 623 more make 624.
    for (int i = 1; i < 624; i++)
        mt_next(&rng);
    EXPECT_EQ(rng.position, 623);  // the 624th output was state[623]
    uint32_t before = rng.state[0];
    mt_next(&rng);  // the 625th regenerates
    EXPECT_EQ(rng.position, 0);
    EXPECT_NE(rng.state[0], before);
}

TEST(Mt19937, KnownOutputs)
{
    struct Case {
        uint32_t seed;
        int index;  // 1-based output number after seeding
        uint32_t want;
    };
    const Case cases[] = {
        {5489u, 1, 3499211612u},    {5489u, 10000, 4123659995u}, {1536554u, 1, 213816111u}, {1536554u, 2, 137101193u},
        {1536554u, 3, 1259065947u}, {56u, 1, 4227071829u},       {56u, 2, 412060132u},      {56u, 3, 1431994767u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " output " << c.index);
        Mt19937 rng;
        mt_seed(&rng, c.seed);
        uint32_t got = 0;
        for (int i = 0; i < c.index; i++)
            got = mt_next(&rng);
        EXPECT_EQ(got, c.want);
    }
}

TEST(Mt19937, OutputsConvertAsUnsigned)
{
    Mt19937 rng;
    mt_seed(&rng, 56u);
    uint32_t draw = mt_next(&rng);  // 4227071829: top bit set
    // Read as signed, this draw would be -67895467 and scale to about -0.03 instead of 1.97.
    double scaled = static_cast<double>(draw) * std::ldexp(1.0, -31);
    EXPECT_GE(scaled, 1.0);
    EXPECT_LT(scaled, 2.0);
    EXPECT_GE(static_cast<double>(draw), 2147483648.0);
}
