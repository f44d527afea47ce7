#include "BlockMath.h"

#include "CpuFeatures.h"
#include "FastPaths.h"
#include "Exp2.h"
#include "Exp2Lanes.h"
#include "FloatBits.h"

#include <cstdint>
#include <cstring>

// Every operation below is a single IEEE-754 single-precision operation in
// the order the library performs them; the build turns off contraction into
// fused multiply-adds, so the lanes round exactly as the scalar code does.

namespace Quillmere
{

namespace
{

// expm1 constants: ln 2 split in a part exact for small multiples and the
// rest, and the scaled coefficients of the correction polynomial.
constexpr float kLn2Hi = 6.9313812256e-01f;  // 0x3f317180
constexpr float kLn2Lo = 9.0580006145e-06f;  // 0x3717f7d1
constexpr float kInvLn2 = 1.4426950216e+00f; // 0x3fb8aa3b
constexpr float kQ1 = -3.3333335072e-02f;    // 0xbd088889
constexpr float kQ2 = 1.5873016091e-03f;     // 0x3ad00d01
constexpr float kQ3 = -7.9365076090e-05f;    // 0xb8a670cd
constexpr float kQ4 = 4.0082177293e-06f;     // 0x36867e54
constexpr float kQ5 = -2.0109921195e-07f;    // 0xb457edbb

// expm1f for the arguments tanh gives it: -2 < x < 44 (so no overflow and no
// result of -1 from a large negative argument).
float Expm1ForTanh(float x)
{
    uint32_t hx = BitsOf(x);
    const bool negative = (hx & 0x80000000u) != 0;
    hx &= 0x7fffffffu;

    float c = 0.0f;
    int32_t k;
    if (hx > 0x3eb17218u) // |x| > 0.5 ln 2: reduce
    {
        float hi, lo;
        if (hx < 0x3f851592u) // and |x| < 1.5 ln 2
        {
            hi = negative ? x + kLn2Hi : x - kLn2Hi;
            lo = negative ? -kLn2Lo : kLn2Lo;
            k = negative ? -1 : 1;
        }
        else
        {
            k = static_cast<int32_t>(kInvLn2 * x + (negative ? -0.5f : 0.5f));
            const float t = static_cast<float>(k);
            hi = x - t * kLn2Hi;
            lo = t * kLn2Lo;
        }
        x = hi - lo;
        c = (hi - x) - lo;
    }
    else if (hx < 0x33000000u) // |x| < 2^-25
    {
        return x;
    }
    else
    {
        k = 0;
    }

    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = 1.0f + hxs * (kQ1 + hxs * (kQ2 + hxs * (kQ3 + hxs * (kQ4 + hxs * kQ5))));
    const float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0)
        return x - (x * e - hxs);
    e = (x * (e - c) - c);
    e -= hxs;
    if (k == -1)
        return 0.5f * (x - e) - 0.5f;
    if (k == 1)
        return x < -0.25f ? -2.0f * (e - (x + 0.5f)) : 1.0f + 2.0f * (x - e);
    const uint32_t exponentStep = static_cast<uint32_t>(k) << 23;
    if (k <= -2 || k > 56)
        return FloatOf(BitsOf(1.0f - (e - x)) + exponentStep) - 1.0f;
    if (k < 23)
        return FloatOf(BitsOf(FloatOf(0x3f800000u - (0x1000000u >> k)) - (e - x)) + exponentStep);
    float y = x - (e + FloatOf(static_cast<uint32_t>(0x7f - k) << 23));
    y += 1.0f;
    return FloatOf(BitsOf(y) + exponentStep);
}

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_BLOCK_LANES 1

// The 8-lane instantiations are always inlined into AVX2 functions, so no
// 32-byte vector ever crosses a call; the compilers warn about the ABI of
// such a call regardless.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// tanh of every lane; each lane takes the path the scalar code takes for its
// value, computed for all lanes and then selected.
template <typename VF, typename VI, typename VU>
__attribute__((always_inline)) inline void TanhLanes(float* lanes)
{
    VF x;
    std::memcpy(&x, lanes, sizeof(x));
    const VI jx = (VI) x;
    const VI ix = jx & 0x7fffffff;
    const VF ax = (VF) ix;
    const VI atLeastOne = ix >= 0x3f800000;

    // expm1 of 2|x| (|x| >= 1) or of -2|x|.
    const VF v = atLeastOne ? 2.0f * ax : -2.0f * ax;
    const VI negative = ~atLeastOne;
    const VI hv = (VI) v & 0x7fffffff;
    const VI reduce = hv > 0x3eb17218;
    const VI nearLn2 = hv < 0x3f851592;
    const VF half = negative ? VF{} - 0.5f : VF{} + 0.5f;
    const VI kFar = __builtin_convertvector(kInvLn2 * v + half, VI);
    const VI kNear = negative ? VI{} - 1 : VI{} + 1;
    const VI k = reduce & (nearLn2 ? kNear : kFar);
    // With k = 0 the reduction leaves v unchanged and c = 0, as the scalar
    // code does by skipping it; with k = +-1 it is the same +-ln 2 step.
    const VF t = __builtin_convertvector(k, VF);
    const VF hi = v - t * kLn2Hi;
    const VF lo = t * kLn2Lo;
    const VF xr = hi - lo;
    const VF c = (hi - xr) - lo;

    const VF hfx = 0.5f * xr;
    const VF hxs = xr * hfx;
    const VF r1 = 1.0f + hxs * (kQ1 + hxs * (kQ2 + hxs * (kQ3 + hxs * (kQ4 + hxs * kQ5))));
    const VF tt = 3.0f - r1 * hfx;
    const VF e = hxs * ((r1 - tt) / (6.0f - xr * tt));
    const VF forK0 = xr - (xr * e - hxs);
    VF e2 = (xr * (e - c) - c);
    e2 = e2 - hxs;
    const VF forKMinus1 = 0.5f * (xr - e2) - 0.5f;
    const VF forK1 = xr < -0.25f ? -2.0f * (e2 - (xr + 0.5f)) : 1.0f + 2.0f * (xr - e2);
    // Exponent arithmetic in unsigned lanes: the lanes whose path is not
    // taken hold any value, and must not overflow a signed type.
    const VU exponentStep = (VU) k << 23;
    const VF twoToMinusK = (VF) ((0x7fu - (VU) k) << 23); // k is within -3 .. 63 where it is used
    const VF forFar = (VF) ((VU) (1.0f - (e2 - xr)) + exponentStep) - 1.0f;
    const VF forSmallK = (VF) ((VU) ((1.0f - twoToMinusK) - (e2 - xr)) + exponentStep);
    VF forLargeK = xr - (e2 + twoToMinusK);
    forLargeK = (VF) ((VU) (forLargeK + 1.0f) + exponentStep);
    VF em1 = k < 23 ? forSmallK : forLargeK;
    em1 = ((k <= -2) | (k > 56)) ? forFar : em1;
    em1 = k == 1 ? forK1 : em1;
    em1 = k == -1 ? forKMinus1 : em1;
    em1 = k == 0 ? forK0 : em1;
    em1 = hv < 0x33000000 ? v : em1;

    const VF z = atLeastOne ? 1.0f - 2.0f / (em1 + 2.0f) : -em1 / (em1 + 2.0f);
    const VI sign = jx & (VI{} + static_cast<int32_t>(0x80000000u));
    VF result = (VF) ((VI) z ^ sign);
    // |x| >= 22: +-1 (1 - 1e-30 rounds to 1).
    result = ix >= 0x41b00000 ? (VF) ((VI) (VF{} + 1.0f) | sign) : result;
    // |x| < 2^-55, zero and denormals: x (1 + x).
    result = ix < 0x24000000 ? x * (1.0f + x) : result;
    // NaN stays NaN (quieted); infinities give +-1 above.
    result = ix > 0x7f800000 ? x + x : result;
    std::memcpy(lanes, &result, sizeof(result));
}

using LaneTypes::Float4;
using LaneTypes::Float8;
using LaneTypes::Int4;
using LaneTypes::Int8;
using LaneTypes::Uint4;
using LaneTypes::Uint8;

template <typename VF, typename VI, typename VU, int kLanes>
__attribute__((always_inline)) inline void TanhBlockLanes(float* block, int count)
{
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
        TanhLanes<VF, VI, VU>(block + i);
    if (i < count)
    {
        // The tail through a zero-padded vector, so it takes the same path.
        float padded[kLanes] = {};
        std::memcpy(padded, block + i, sizeof(float) * static_cast<size_t>(count - i));
        TanhLanes<VF, VI, VU>(padded);
        std::memcpy(block + i, padded, sizeof(float) * static_cast<size_t>(count - i));
    }
}

void TanhBlock4(float* block, int count)
{
    TanhBlockLanes<Float4, Int4, Uint4, 4>(block, count);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void TanhBlock8(float* block, int count)
{
    TanhBlockLanes<Float8, Int8, Uint8, 8>(block, count);
}

using TanhBlockFunction = void (*)(float*, int);
TanhBlockFunction ChooseTanhBlock()
{
    return CpuHas(CpuFeature::Avx2) ? TanhBlock8 : TanhBlock4;
}

// Chosen when the library loads, so the audio thread never meets a guarded
// first-use initialisation.
const TanhBlockFunction chosenTanhBlock = ChooseTanhBlock();
#endif

// Exp2 of four values, the same double arithmetic in every lane; a lane
// outside the table's range (|x| >= 128, NaN) takes the scalar path.
__attribute__((always_inline)) inline void Exp2Lanes(const float* in, float* out)
{
    using namespace Exp2Detail;
    Float4 x;
    std::memcpy(&x, in, sizeof(x));
    const Int4 top = ((Int4) x >> 20) & 0x7ff;
    const Int4 outside = top >= 0x430;
    if (outside[0] | outside[1] | outside[2] | outside[3])
    {
        for (int v = 0; v < 4; ++v)
            out[v] = Exp2(in[v]);
        return;
    }
    const Float4 result = Exp2TableLanes(__builtin_convertvector(x, Exp2Detail::Double4), kShift, kC0, kC1, kC2);
    std::memcpy(out, &result, sizeof(result));
}

__attribute__((always_inline)) inline void Exp2BlockBody(const float* in, float* out, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        Exp2Lanes(in + i, out + i);
    for (; i < count; ++i)
        out[i] = Exp2(in[i]);
}

void Exp2BlockPlain(const float* in, float* out, int count)
{
    Exp2BlockBody(in, out, count);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void Exp2BlockAvx2(const float* in, float* out, int count)
{
    Exp2BlockBody(in, out, count);
}

using Exp2BlockFunction = void (*)(const float*, float*, int);
Exp2BlockFunction ChooseExp2Block()
{
    return CpuHas(CpuFeature::Avx2) ? Exp2BlockAvx2 : Exp2BlockPlain;
}
const Exp2BlockFunction chosenExp2Block = ChooseExp2Block();
#else
void (*const chosenExp2Block)(const float*, float*, int) = Exp2BlockPlain;
#endif
#endif

} // namespace

void Exp2Block(const float* in, float* out, int count)
{
#if defined(QUILLMERE_BLOCK_LANES)
    (FastPathOn(FastPath::MathAvx2) ? chosenExp2Block : Exp2BlockPlain)(in, out, count);
#else
    for (int i = 0; i < count; ++i)
        out[i] = Exp2(in[i]);
#endif
}

float Tanh(float x)
{
    const uint32_t jx = BitsOf(x);
    const uint32_t ix = jx & 0x7fffffffu;
    if (ix >= 0x7f800000u) // NaN stays NaN; +-inf gives +-1
        return (jx >> 31) != 0 ? 1.0f / x - 1.0f : 1.0f / x + 1.0f;

    float z;
    if (ix < 0x41b00000u) // |x| < 22
    {
        if (ix == 0)
            return x;
        if (ix < 0x24000000u) // |x| < 2^-55
            return x * (1.0f + x);
        const float ax = FloatOf(ix);
        if (ix >= 0x3f800000u) // |x| >= 1
        {
            const float t = Expm1ForTanh(2.0f * ax);
            z = 1.0f - 2.0f / (t + 2.0f);
        }
        else
        {
            const float t = Expm1ForTanh(-2.0f * ax);
            z = -t / (t + 2.0f);
        }
    }
    else
    {
        z = 1.0f; // 1 - 1e-30 rounded
    }
    return (jx >> 31) != 0 ? -z : z;
}

void TanhBlock(float* block, int count)
{
    if (count <= 0)
        return;
#if defined(QUILLMERE_BLOCK_LANES) && (defined(__x86_64__) || defined(__i386__))
    if (FastPathOn(FastPath::MathAvx2))
        chosenTanhBlock(block, count);
    else
        TanhBlockWithLanes(block, count, 4);
#else
    TanhBlockWithLanes(block, count, 4);
#endif
}

int TanhBlockWithLanes(float* block, int count, int lanes)
{
    if (count <= 0)
        return 0;
#if defined(QUILLMERE_BLOCK_LANES)
#if defined(__x86_64__) || defined(__i386__)
    if (lanes >= 8 && CpuHas(CpuFeature::Avx2))
    {
        TanhBlock8(block, count);
        return 8;
    }
#endif
    if (lanes >= 4)
    {
        TanhBlock4(block, count);
        return 4;
    }
#endif
    (void) lanes;
    for (int i = 0; i < count; ++i)
        block[i] = Tanh(block[i]);
    return 1;
}

} // namespace Quillmere
