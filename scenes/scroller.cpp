#include "scenes/scenes.h"

void scene_scroller(float) {}
