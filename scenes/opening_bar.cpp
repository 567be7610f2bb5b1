#include "scenes/scenes.h"

void scene_opening_bar(float) {}
