/*
 * Replaces each sample in place with its sine, in radians.
 */
#include "SineBlock.h"

#include <cmath>

namespace Quillmere
{

void SineBlock(float* block, int count)
{
    for (int i = 0; i < count; ++i)
        block[i] = std::sin(block[i]);
}

} // namespace Quillmere
