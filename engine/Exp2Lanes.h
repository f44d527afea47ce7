#pragma once

// Exp2 (Exp2.h) four lanes at a time with vector types, the same double
// arithmetic in each lane, for the block loops that take many powers of two
// at once. Only for always-inlined use: the 32-byte vectors never cross a
// call, whatever the caller's instruction set.

#include "Exp2.h"
#include "LaneTypes.h"

#if defined(__GNUC__) || defined(__clang__)
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace Quillmere
{
namespace Exp2Detail
{
using LaneTypes::Double4;
using LaneTypes::Float4;
using LaneTypes::Int4;
using LaneTypes::Ulong4;

// z rounded to the 1/32 grid by `shift`, the table's 2^(i/32) scaled by the
// whole part, and the cubic c0, c1, c2 in the remainder, all in double as
// Exp2 does; with other constants the same steps give expf.
__attribute__((always_inline)) inline Float4
Exp2TableLanes(Double4 z, double shift, double c0, double c1, double c2)
{
    Double4 kd = z + shift;
    const Ulong4 ki = (Ulong4) kd;
    kd -= shift;
    const Double4 r = z - kd;
    const Ulong4 index = ki % 32;
    const Ulong4 table = {kTable[index[0]], kTable[index[1]], kTable[index[2]], kTable[index[3]]};
    const Double4 scale = (Double4) (table + (ki << 47));
    const Double4 w = c0 * r + c1;
    const Double4 r2 = r * r;
    Double4 y = c2 * r + 1.0;
    y = w * r2 + y;
    y = y * scale;
    return __builtin_convertvector(y, Float4);
}

// Exp2 in each lane; a lane outside the table's range (|x| >= 128, NaN)
// takes the scalar function.
__attribute__((always_inline)) inline Float4 Exp2Lanes(Float4 x)
{
    const Int4 top = ((Int4) x >> 20) & 0x7ff;
    const Int4 outside = top >= 0x430;
    if (outside[0] | outside[1] | outside[2] | outside[3])
        return Float4{Exp2(x[0]), Exp2(x[1]), Exp2(x[2]), Exp2(x[3])};
    return Exp2TableLanes(__builtin_convertvector(x, Double4), kShift, kC0, kC1, kC2);
}
} // namespace Exp2Detail
} // namespace Quillmere

#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif
#endif
