#include "scenes/scenes.h"

float* current_spectrum;
const float camera_keys[206] = {};
void scene_spiral_fog(float) {}
void scene_spiral_star(float) {}
