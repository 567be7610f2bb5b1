// The show's scenes: each draws one frame of its family at its local time (seconds).
#pragma once

#include "support/support.h"

// Live spectrum levels as last fetched by the fog spiral; null until its first call.
extern float* current_spectrum;

// Camera key tracks of the two spirals, zero-padded past the six tracks of 30 keys.
extern const float camera_keys[];

// Generators of the sprites and the scatter scene, seeded on their scene's first call.
extern Mt19937 sprite_rng;
extern Mt19937 scatter_rng;
// Whether each has been seeded yet.
extern bool sprite_rng_seeded;
extern bool scatter_rng_seeded;

// Forgets what the scenes carry from pass to pass (the published spectrum, the generators'
// seeding), so that their next calls behave as on a fresh start.
void reset_scenes();

// Selects the projection matrix and loads the orthographic projection of the flat scenes:
// x and y from -1 to 1, near plane at the single-precision 0.001, far plane at 100.
void load_flat_projection();

// One quad from (left, bottom) to (right, top), counter-clockwise from the lower left,
// with the whole picture on it: texture coordinate (0, 0) at the lower left corner.
void draw_textured_quad(float left, float bottom, float right, float top);

void scene_opening_bar(float t);
void scene_logo_zoom(float t);
void scene_logo_hold(float t);
void scene_logo_exit(float t);
void scene_spiral_fog(float t);
void scene_spiral_star(float t);
void scene_spectrum_sprites();
void scene_scatter(float t);
void scene_scroller(float t);
