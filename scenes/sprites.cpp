// The spectrum sprites: forty small textured quads, one per spectrum band 160 to 199,
// lifted by the band's level, jittered sideways and turned by random amounts every frame.
#include "scenes/scenes.h"

#include <GL/gl.h>

Mt19937 sprite_rng;

bool sprite_rng_seeded = false;
static const uint32_t sprite_rng_seed = 1536554;

static const int sprite_count = 40;
static const int sprite_first_band = 160;

// Single-precision decimals widened for the double arithmetic of the placement.
static const double sprite_pitch = static_cast<double>(0.05f);  // x step per sprite
static const double sprite_base_y = static_cast<double>(0.6f);  // height of a silent band
static const float sprite_half_size = 0.02f;
// A draw (as unsigned) times 2^-32 is the jitter in [0, 1); times 45 / 2^31 (exact) the
// angle in [0, 90) degrees.
static const double jitter_per_draw = 1.0 / 4294967296.0;
static const double degrees_per_draw = 45.0 / 2147483648.0;

// One frame of the sprites over what is drawn, after clearing only the depth buffer.
void scene_spectrum_sprites()
{
    glClear(GL_DEPTH_BUFFER_BIT);
    load_flat_projection();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -1);

    if (!sprite_rng_seeded) {
        sprite_rng_seeded = true;
        mt_seed(&sprite_rng, sprite_rng_seed);
    }

    // The sprites carry their own texture coordinates.
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);

    for (int i = 0; i < sprite_count; i++) {
        glPushMatrix();
        const uint32_t u1 = mt_next(&sprite_rng);
        // Until the fog spiral has published the spectrum every band reads as silent.
        const float level = current_spectrum ? current_spectrum[sprite_first_band + i] : 0.0f;
        const double x = static_cast<double>(u1) * jitter_per_draw + sprite_pitch * static_cast<double>(i) - 1.0;
        const double y = 16.0 * static_cast<double>(level) - sprite_base_y;
        glTranslatef(static_cast<float>(x), static_cast<float>(y), 0);
        const uint32_t u2 = mt_next(&sprite_rng);
        glRotatef(static_cast<float>(static_cast<double>(u2) * degrees_per_draw), 0, 1, 1);

        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, tex_fft);
        draw_textured_quad(-sprite_half_size, -sprite_half_size, sprite_half_size, sprite_half_size);
        glDisable(GL_TEXTURE_2D);
        glPopMatrix();
    }

    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
}
