// The random generator: MT19937 with its standard constants, its state a record each scene
// owns (sprite_rng, scatter_rng, seeded on the scene's first call); the twist runs in place
// and every step in 32-bit integers, so every platform draws the same numbers.
#include "support/support.h"

static const int mt_size = 624;
static const int mt_far = 397;  // distance of the far word
static const uint32_t mt_matrix = 0x9908b0dfu;
static const uint32_t mt_upper = 0x80000000u;
static const uint32_t mt_lower = 0x7fffffffu;

void mt_seed(Mt19937* rng, uint32_t seed)
{
    rng->state[0] = seed;
    for (uint32_t i = 1; i < mt_size; i++) {
        uint32_t prev = rng->state[i - 1];
        rng->state[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
    }
    // Marks the state as used up, so the first mt_next twists before handing out state[0].
    rng->position = mt_size - 1;
}

void mt_twist(Mt19937* rng)
{
    // In place and rising: from i = 227 on the far word is already a new one.
    for (int i = 0; i < mt_size; i++) {
        // At i = 623 the index wraps to state[0], which this pass has already replaced.
        uint32_t y = (rng->state[i] & mt_upper) | (rng->state[(i + 1) % mt_size] & mt_lower);
        rng->state[i] = rng->state[(i + mt_far) % mt_size] ^ (y >> 1) ^ ((y & 1u) ? mt_matrix : 0u);
    }
    rng->position = 0;
}

uint32_t mt_next(Mt19937* rng)
{
    int old = rng->position;
    rng->position = old + 1;
    // Here position is 624, out of range until the twist resets it to 0.
    if (old == mt_size - 1)
        mt_twist(rng);
    uint32_t y = rng->state[rng->position];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}
