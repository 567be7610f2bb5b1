// Scalar helpers: the exact float remainder behind the scenes' saw-tooth movements, and the
// cosine-eased read of a key track that the spirals' cameras fly along.
#include "support/support.h"

#include <cmath>

float float_remainder(float a, float b)
{
    // fmodf is exact for every pair of floats: the remainder is representable.
    return std::fmod(a, b);
}

double cosine_key(const float* track, float x)
{
    float r = float_remainder(x, 1.0f);
    int i = static_cast<int>(x - r);  // x - r is whole, so nothing is lost
    // 3.14 is the single-precision constant, not pi: the ease stops just short of the
    // next key. The product, the cosine and the weight are double.
    double a = (1.0 - std::cos(static_cast<double>(r) * static_cast<double>(3.14f))) * 0.5;
    return static_cast<double>(track[i]) * (1.0 - a) + static_cast<double>(track[i + 1]) * a;
}
