#include "scenes/scenes.h"

void scene_logo_zoom(float) {}
void scene_logo_hold(float) {}
void scene_logo_exit(float) {}
