#include "scenes/scenes.h"

Mt19937 sprite_rng;
void scene_spectrum_sprites() {}
