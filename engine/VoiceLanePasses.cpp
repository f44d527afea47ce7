// The arithmetic of the four-voice passes (VoiceLanePasses.h), each written
// once and compiled for the baseline vectors and for AVX.

#include "VoiceLanePasses.h"
#include "VoiceSourcePass.h"

#include "CpuFeatures.h"
#include "Exp2.h"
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

__attribute__((always_inline)) inline Float4 Row(const float* const rows[4], int i)
{
    return Float4{rows[0][i], rows[1][i], rows[2][i], rows[3][i]};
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

// The click in four lanes: the noise times 100, clipped to [-1, 1], times the
// click envelope, added only in the lanes whose click is on (clickOn -1).
__attribute__((always_inline)) inline Float4 WithClick(Float4 x, Float4 noise, Float4 clickEnvelope, Int4 clickOn)
{
    Float4 c = noise * 100.0f;
    c = c > 1.0f ? Float4{} + 1.0f : (c < -1.0f ? Float4{} - 1.0f : c);
    const Float4 withClick = x + c * clickEnvelope;
    return clickOn ? withClick : x;
}

__attribute__((always_inline)) inline void SourceLanesBody(const SourceLanes& l)
{
    LaneOscillator<FourLanes> oa, ob;
    Int4 click;
    for (int v = 0; v < 4; ++v)
    {
        oa.Load(v, l.voice[v]->oscA);
        ob.Load(v, l.voice[v]->oscB);
        click[v] = l.voice[v]->ampEnv.ramp ? 0 : -1;
    }
    const QuillmereController& first = *l.voice[0];
    const float gain = first.noiseGain;
    const bool anyClick = click[0] | click[1] | click[2] | click[3];
    auto finish = [&](int i, Float4 x, Float4 noise) {
        if (anyClick)
            x = WithClick(x, noise, Row(l.clicks, i), click);
        std::memcpy(l.x + 4 * i, &x, sizeof(x));
    };
    auto store = [&](const LaneOscillator<FourLanes>& o, Oscillator QuillmereController::*which) {
        for (int v = 0; v < l.voiceCount; ++v)
            o.Store(v, l.voice[v]->*which);
    };
    if (l.mode == 1 || l.mode == 4)
    {
        for (int i = 0; i < l.count; ++i)
        {
            const Float4 outA = oa.StepRatio(Row(l.ratiosA, i));
            for (int v = 0; v < 4; ++v)
                l.outA[v][i] = outA[v];
        }
        store(oa, &QuillmereController::oscA);
        if (l.mode == 1)
        {
            // ratiosB follows from outA: computed by the caller in between.
            return;
        }
        const float offset = first.freqE, depth = first.modE, feedback = first.fbE;
        Float4 previous;
        for (int v = 0; v < 4; ++v)
            previous[v] = l.voice[v]->feedbackSample;
        for (int i = 0; i < l.count; ++i)
        {
            const Float4 note = Row(l.pitches, i) + offset + Row(l.outA, i) * depth + previous * feedback;
            const Float4 ratio = Exp2Detail::Exp2Lanes((note - 69.0f) * 0.0833333358f);
            const Float4 x = ob.StepRatio(ratio);
            previous = x;
            const Float4 noise = Row(l.noises, i);
            finish(i, x + gain * noise, noise);
        }
        store(ob, &QuillmereController::oscB);
        for (int v = 0; v < l.voiceCount; ++v)
            l.voice[v]->feedbackSample = previous[v];
        return;
    }
    if (l.mode == 2 || l.mode == 3)
    {
        const float level = l.mode == 2 ? 0.5f : 1.0f;
        for (int i = 0; i < l.count; ++i)
        {
            const Float4 outA = oa.StepRatio(Row(l.ratiosA, i));
            const Float4 outB = ob.StepRatio(Row(l.ratiosB, i));
            const Float4 noise = Row(l.noises, i);
            // Mode 3 adds A itself (1 x A is A, exactly).
            const Float4 mixed = (l.mode == 2 ? level * outA : outA) + outB;
            finish(i, mixed + gain * noise, noise);
        }
        store(oa, &QuillmereController::oscA);
        store(ob, &QuillmereController::oscB);
        return;
    }
    for (int i = 0; i < l.count; ++i)
    {
        const Float4 noise = Row(l.noises, i);
        finish(i, oa.StepRatio(Row(l.ratiosA, i)) + gain * noise, noise);
    }
    store(oa, &QuillmereController::oscA);
}

// Mode 1's second half: B at the ratios that follow from A.
__attribute__((always_inline)) inline void SourceLanesBodyB(const SourceLanes& l)
{
    LaneOscillator<FourLanes> ob;
    Int4 click;
    for (int v = 0; v < 4; ++v)
    {
        ob.Load(v, l.voice[v]->oscB);
        click[v] = l.voice[v]->ampEnv.ramp ? 0 : -1;
    }
    const float gain = l.voice[0]->noiseGain;
    const bool anyClick = click[0] | click[1] | click[2] | click[3];
    for (int i = 0; i < l.count; ++i)
    {
        const Float4 noise = Row(l.noises, i);
        Float4 x = ob.StepRatio(Row(l.ratiosB, i)) + gain * noise;
        if (anyClick)
            x = WithClick(x, noise, Row(l.clicks, i), click);
        std::memcpy(l.x + 4 * i, &x, sizeof(x));
    }
    for (int v = 0; v < l.voiceCount; ++v)
        ob.Store(v, l.voice[v]->oscB);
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

void SourceLanesPlain(const SourceLanes& l, bool secondHalf)
{
    if (secondHalf)
        SourceLanesBodyB(l);
    else
        SourceLanesBody(l);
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

__attribute__((target("avx"))) void SourceLanesAvx(const SourceLanes& l, bool secondHalf)
{
    if (secondHalf)
        SourceLanesBodyB(l);
    else
        SourceLanesBody(l);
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

void RunSourceLanes(const SourceLanes& l, bool secondHalf, bool avx)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
        return SourceLanesAvx(l, secondHalf);
#endif
    (void) avx;
    SourceLanesPlain(l, secondHalf);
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
