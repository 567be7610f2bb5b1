// Fuzz target for the picture decoder: any bytes through decode_picture, the path
// load_texture takes from the file's bytes up to the pixels it uploads.
#include "support/support.h"

#include <cstdlib>

// The texture limit of the software renderer the show usually meets is 16384; a small one
// makes the scaling step run for most inputs, as with real pictures.
static const int fuzz_max_side = 1024;

// Whatever the bytes, a refusal has a reason and a picture is well formed: sides powers of
// two within the limit (or the limit), its pixel bytes exactly filled, every texel opaque.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Picture picture;
    if (!decode_picture(bytes, size, fuzz_max_side, &picture)) {
        if (!failure_reason()[0])
            abort();
        return 0;
    }
    if (picture.width != texture_side(picture.source_width, fuzz_max_side)
        || picture.height != texture_side(picture.source_height, fuzz_max_side) || picture.source_width < 1
        || picture.source_height < 1)
        abort();
    if (picture.rgba.size() != size_t(picture.width) * picture.height * 4)
        abort();
    for (size_t i = 3; i < picture.rgba.size(); i += 4)
        if (picture.rgba[i] != 255)
            abort();
    return 0;
}
