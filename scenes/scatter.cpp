#include "scenes/scenes.h"

Mt19937 scatter_rng;
void scene_scatter(float) {}
