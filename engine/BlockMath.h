#pragma once

// Elementary functions over whole blocks, computed several samples at a time
// and giving exactly the bits of the scalar library functions the engine
// was voiced with (glibc's), so that a faster effects chain does not change
// one output sample.

namespace Quillmere
{

// block[i] = tanhf(block[i]) for i < count. The algorithm is the classic
// one of tanhf/expm1f (argument reduction by ln 2, a rational correction),
// done with branch-free lane selects: 8 lanes where the processor has AVX2
// (chosen at run time), 4 otherwise. Bit for bit the same as glibc's tanhf
// for every input, checked over all 2^32 of them.
void TanhBlock(float* block, int count);

// TanhBlock with at most `lanes` lanes (8, 4 or 1), for tests of each
// width; returns the width used (8 needs AVX2, 4 needs GCC or Clang).
int TanhBlockWithLanes(float* block, int count, int lanes);

// One value the same way (the reference the block form is tested against on
// other C libraries, and the tail of TanhBlock).
float Tanh(float x);

// out[i] = Exp2(in[i]) (Exp2.h: the bits of exp2f) for i < count, four
// values at a time. in and out may be the same array.
void Exp2Block(const float* in, float* out, int count);

} // namespace Quillmere
