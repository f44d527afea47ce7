#pragma once

// out[i] = powf(in[i], 1.5f) over a block, with the C library's bits (the
// tone filters' cut-off follows the amplitude to this power, and the golden
// renders pin its bits).

namespace Quillmere
{

void ThreeHalvesPowerBlock(const float* in, float* out, int count);

// out[i] = powf(10.0f, in[i]), the same way.
void TenToThePowerBlock(const float* in, float* out, int count);

} // namespace Quillmere
