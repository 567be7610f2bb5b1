// The picture scaler's implementation: the native build links it from libstb, which the
// browser build has no binary of.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
