#pragma once

// out[i] = powf(in[i], 1.5f) over a block, four at a time where the
// processor allows, with exactly the bits of the C library's powf (the tone
// filters' cut-off follows the amplitude to this power, and the golden
// renders pin its bits).

namespace Quillmere
{

void ThreeHalvesPowerBlock(const float* in, float* out, int count);

// out[i] = powf(10.0f, in[i]), the same way.
void TenToThePowerBlock(const float* in, float* out, int count);

// Whether both blocks above run their vector forms here (they are chosen
// together; else they call powf per value).
bool PowerBlocksAreVector();

} // namespace Quillmere
