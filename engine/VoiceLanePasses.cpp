// The arithmetic of the four-voice passes (VoiceLanePasses.h), each written
// once and compiled for the baseline vectors and for AVX.

#include "VoiceLanePasses.h"

#include "CpuFeatures.h"
#include "Exp2Lanes.h"

#include <cmath>
#include <cstring>

#if defined(QUILLMERE_FILTER_LANES)
namespace Quillmere::VoiceLanes
{

namespace
{
// The filter pass's state in locals (the stores to out could alias it for
// all the compiler knows).
QUILLMERE_INLINE void FilterLanesBody(FilterLanes& state, int count, const float* x, const float* amps, float* out)
{
    FilterLanes l = state;
    for (int i = 0; i < count; ++i)
    {
        Float4 in, amp;
        std::memcpy(&in, x + 4 * i, sizeof(in));
        std::memcpy(&amp, amps + 4 * i, sizeof(amp));
        const Float4 y = l.Step(i, in, amp);
        std::memcpy(out + 4 * i, &y, sizeof(y));
    }
    state = l;
}

// expf in each lane, with the bits of glibc's (both its builds) for
// |x| < 32: the same table of 2^(i/32) as Exp2 and a cubic, all in double.
// Lanes outside that range take the library function.
__attribute__((always_inline)) inline Float4 ExpLanes(Float4 x)
{
    const Int4 top = ((Int4) x >> 20) & 0x7ff;
    const Int4 outside = top >= 0x420;
    if (outside[0] | outside[1] | outside[2] | outside[3])
        return Float4{std::exp(x[0]), std::exp(x[1]), std::exp(x[2]), std::exp(x[3])};
    constexpr double kInvLn2N = 0x1.71547652b82fep+0 * 32;
    constexpr double kShiftN = 0x1.8p+52;
    constexpr double kE0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
    constexpr double kE1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
    constexpr double kE2 = 0x1.62e42ff0c52d6p-1 / 32;
    return Exp2Detail::Exp2TableLanes(kInvLn2N * __builtin_convertvector(x, Double4), kShiftN, kE0, kE1, kE2);
}

// The source pass's state in locals, as the filters'. The sample loop is
// inlined by force: a lambda does not take the target of the function it is
// written in, so left to itself it became one baseline copy, called from the
// AVX pass too (mode E's four voices ran 5 % slower).
QUILLMERE_INLINE void SourceLanesBody(SourceLanes& state, int count, int mode, float* x, bool secondHalf)
{
    SourceLanes l = state;
    if (!secondHalf && mode >= 1 && mode <= 4)
        l.RunA(count);
    if (secondHalf || mode != 1)
        ForMode(mode, [&](auto m) QUILLMERE_LAMBDA_INLINE {
            for (int i = 0; i < count; ++i)
            {
                const Float4 y = l.template Sample<m>(i);
                std::memcpy(x + 4 * i, &y, sizeof(y));
            }
        });
    state = l;
}

// ToneCoefficientsFor's arithmetic in each lane, for the tone filters'
// inverse design rates and q.
__attribute__((always_inline)) inline void ToneSetsBody(float inverse, double q, float inverse2, const float* cutoffs,
                                                        int count, QuillmereController::ToneCoefficients* sets)
{
    Float4 cutoff;
    for (int v = 0; v < 4; ++v)
        cutoff[v] = cutoffs[v < count ? v : count - 1];
    // type 2, low-pass
    const Float4 x = 2.0f * cutoff * inverse;
    const Float4 u = 1.0f - x * x;
    const Double4 ud = __builtin_convertvector(u, Double4);
    const Double4 K = __builtin_convertvector(
        __builtin_convertvector(__builtin_convertvector(x, Double4) * (1.27365776 / ud + 0.31583526 - 0.0187108 * ud),
                                Float4),
        Double4);
    const Double4 KK = K * K;
    const Double4 n = 1.0 / (1.0 + K / q + KK);
    const Double4 b0 = KK * n;
    const Double4 b1 = 2.0 * KK * n;
    const Double4 b2 = KK * n;
    const Double4 a1 = 2.0 * (KK - 1.0) * n;
    const Double4 a2 = (1.0 - K / q + KK) * n;
    // type 0, one-pole low-pass
    const Float4 frequency2 = __builtin_convertvector(__builtin_convertvector(cutoff, Double4) * 1.05, Float4);
    const Float4 fr = frequency2 * inverse2;
    const Double4 p = __builtin_convertvector(
        ExpLanes(__builtin_convertvector(-2.0 * 3.14159265358979323846 * __builtin_convertvector(fr, Double4), Float4)),
        Double4);
    const Double4 d1 = -p;
    const Double4 c0 = 1.0 - p;
    for (int v = 0; v < count; ++v)
    {
        QuillmereController::ToneCoefficients& c = sets[v];
        c.frequency = cutoff[v];
        c.b0 = b0[v];
        c.b1 = b1[v];
        c.b2 = b2[v];
        c.a1 = a1[v];
        c.a2 = a2[v];
        c.frequency2 = frequency2[v];
        c.d1 = d1[v];
        c.d2 = 0.0;
        c.c0 = c0[v];
        c.c1 = 0.0;
        c.c2 = 0.0;
    }
}
} // namespace

#if defined(__x86_64__) || defined(__i386__)
const bool haveAvx = CpuHas(CpuFeature::Avx);
#else
const bool haveAvx = false;
#endif

namespace
{
void FilterLanesPlain(FilterLanes& l, int count, const float* x, const float* amps, float* out)
{
    FilterLanesBody(l, count, x, amps, out);
}

void SourceLanesPlain(SourceLanes& l, int count, int mode, float* x, bool secondHalf)
{
    SourceLanesBody(l, count, mode, x, secondHalf);
}

void RecurrenceLanesPlain(RecurrenceLanes& l)
{
    RecurrencePass(l);
}

void ToneSetsPlain(float inverse, double q, float inverse2, const float* cutoffs, int count,
                   QuillmereController::ToneCoefficients* sets)
{
    ToneSetsBody(inverse, q, inverse2, cutoffs, count, sets);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void FilterLanesAvx(FilterLanes& l, int count, const float* x, const float* amps,
                                                   float* out)
{
    FilterLanesBody(l, count, x, amps, out);
}

__attribute__((target("avx"))) void SourceLanesAvx(SourceLanes& l, int count, int mode, float* x, bool secondHalf)
{
    SourceLanesBody(l, count, mode, x, secondHalf);
}

__attribute__((target("avx"))) void RecurrenceLanesAvx(RecurrenceLanes& l)
{
    RecurrencePass(l);
}

__attribute__((target("avx"))) void ToneSetsAvx(float inverse, double q, float inverse2, const float* cutoffs,
                                                int count, QuillmereController::ToneCoefficients* sets)
{
    ToneSetsBody(inverse, q, inverse2, cutoffs, count, sets);
}
#endif
} // namespace

void RunFilterLanes(FilterLanes& l, int count, const float* x, const float* amps, float* out, bool avx)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
        return FilterLanesAvx(l, count, x, amps, out);
#endif
    (void) avx;
    FilterLanesPlain(l, count, x, amps, out);
}

void RunSourceLanes(SourceLanes& l, int count, int mode, float* x, bool secondHalf, bool avx)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
        return SourceLanesAvx(l, count, mode, x, secondHalf);
#endif
    (void) avx;
    SourceLanesPlain(l, count, mode, x, secondHalf);
}

void RunRecurrenceLanes(RecurrenceLanes& l, bool avx)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
        return RecurrenceLanesAvx(l);
#endif
    (void) avx;
    RecurrenceLanesPlain(l);
}

void RunToneSets(float inverse, double q, float inverse2, const float* cutoffs, int count,
                 QuillmereController::ToneCoefficients* sets, bool avx)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
        return ToneSetsAvx(inverse, q, inverse2, cutoffs, count, sets);
#endif
    (void) avx;
    ToneSetsPlain(inverse, q, inverse2, cutoffs, count, sets);
}

} // namespace Quillmere::VoiceLanes
#endif
