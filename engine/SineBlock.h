#pragma once

// block[i] = sinf(block[i]) over a whole block, four samples at a time where
// the processor allows, with exactly the bits of the C library's sinf (the
// fold was voiced with it and the golden renders pin it).

namespace Quillmere
{

void SineBlock(float* block, int count);

// Whether SineBlock runs its vector form here (else it calls sinf per sample).
bool SineBlockIsVector();

} // namespace Quillmere
