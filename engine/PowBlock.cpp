/*
 * Computes powers one float at a time through std::pow.
 */
#include "PowBlock.h"

#include <cmath>

namespace Quillmere
{

void ThreeHalvesPowerBlock(const float* in, float* out, int count)
{
    // PrepareRest passes one array as in and out, so element i may read only in[i].
    for (int i = 0; i < count; ++i)
        out[i] = std::pow(in[i], 1.5f);
}

void TenToThePowerBlock(const float* in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::pow(10.0f, in[i]);
}

} // namespace Quillmere
