#pragma once

// Exp2 (Exp2.h) four lanes at a time with vector types, the same double
// arithmetic in each lane, for the block loops that take many powers of two
// at once. Only for always-inlined use: the 32-byte vectors never cross a
// call, whatever the caller's instruction set.

#include "Exp2.h"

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
typedef float LaneFloat4 __attribute__((vector_size(16)));
typedef int32_t LaneInt4 __attribute__((vector_size(16)));
typedef double LaneDouble4 __attribute__((vector_size(32)));
typedef uint64_t LaneUlong4 __attribute__((vector_size(32)));

// z rounded to the 1/32 grid by `shift`, the table's 2^(i/32) scaled by the
// whole part, and the cubic c0, c1, c2 in the remainder, all in double as
// Exp2 does; with other constants the same steps give expf.
__attribute__((always_inline)) inline LaneFloat4
Exp2TableLanes(LaneDouble4 z, double shift, double c0, double c1, double c2)
{
    LaneDouble4 kd = z + shift;
    const LaneUlong4 ki = (LaneUlong4) kd;
    kd -= shift;
    const LaneDouble4 r = z - kd;
    const LaneUlong4 index = ki % 32;
    const LaneUlong4 table = {kTable[index[0]], kTable[index[1]], kTable[index[2]], kTable[index[3]]};
    const LaneDouble4 scale = (LaneDouble4) (table + (ki << 47));
    const LaneDouble4 w = c0 * r + c1;
    const LaneDouble4 r2 = r * r;
    LaneDouble4 y = c2 * r + 1.0;
    y = w * r2 + y;
    y = y * scale;
    return __builtin_convertvector(y, LaneFloat4);
}

// Exp2 in each lane; a lane outside the table's range (|x| >= 128, NaN)
// takes the scalar function.
__attribute__((always_inline)) inline LaneFloat4 Exp2Lanes(LaneFloat4 x)
{
    const LaneInt4 top = ((LaneInt4) x >> 20) & 0x7ff;
    const LaneInt4 outside = top >= 0x430;
    if (outside[0] | outside[1] | outside[2] | outside[3])
        return LaneFloat4{Exp2(x[0]), Exp2(x[1]), Exp2(x[2]), Exp2(x[3])};
    return Exp2TableLanes(__builtin_convertvector(x, LaneDouble4), kShift, kC0, kC1, kC2);
}
} // namespace Exp2Detail
} // namespace Quillmere

#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif
#endif
