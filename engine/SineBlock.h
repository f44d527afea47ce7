#pragma once

// block[i] = sinf(block[i]) over a whole block: the C library's sinf, whose
// bits the fold was voiced with and the golden renders pin.

namespace Quillmere
{

void SineBlock(float* block, int count);

} // namespace Quillmere
