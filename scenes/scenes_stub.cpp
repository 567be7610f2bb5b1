/*
 * Satisfies the scene interface with empty bodies, so calling a scene draws nothing.
 */
#include "scenes/scenes.h"

// Stays null, as the empty fog spiral fetches no levels.
float* current_spectrum;
const float camera_keys[206] = {};
Mt19937 sprite_rng;
Mt19937 scatter_rng;

void scene_opening_bar(float) {}
void scene_logo_zoom(float) {}
void scene_logo_hold(float) {}
void scene_logo_exit(float) {}
void scene_spiral_fog(float) {}
void scene_spiral_star(float) {}
void scene_spectrum_sprites() {}
void scene_scatter(float) {}
void scene_scroller(float) {}
