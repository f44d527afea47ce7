#pragma once

// The lane types of the voice block form's passes, and its first pass (the
// sweep, amplitude and click envelopes, the LFO, the noise, the pitch and the
// amplitude), written once over them: OneLane runs one voice on plain
// scalars, FourLanes four voices as the lanes of one vector. Each lane does the per-sample
// reference's operations in its precision and order, so every width gives
// the reference's bits. Masks are all ones (or true) for true.

#include "QuillmereController.h"
#include "VoiceSteps.h"

#include <cstdint>
#include <type_traits>

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_FILTER_LANES 1
// The 32-byte vectors stay inside the passes (the helpers that take them are
// always inlined), so no call passes one; the compilers warn about the ABI of
// such a call regardless.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define QUILLMERE_INLINE __attribute__((always_inline)) inline
#else
#define QUILLMERE_INLINE inline
#endif

namespace Quillmere::VoiceLanes
{

struct OneLane
{
    using F = float;
    using D = double;
    using I = int32_t;
    using U = uint32_t;
    static constexpr int kWidth = 1;
};

QUILLMERE_INLINE double ToDouble(float x)
{
    return static_cast<double>(x);
}
QUILLMERE_INLINE float ToFloat(double x)
{
    return static_cast<float>(x);
}
QUILLMERE_INLINE double DoubleOfInt(int32_t x)
{
    return static_cast<double>(x);
}
QUILLMERE_INLINE int32_t IntOf(double x) // truncated
{
    return static_cast<int32_t>(x);
}
QUILLMERE_INLINE bool NarrowMask(bool mask)
{
    return mask;
}
QUILLMERE_INLINE bool AllLanes(bool mask)
{
    return mask;
}
QUILLMERE_INLINE bool AnyLane(int32_t mask)
{
    return mask != 0;
}
QUILLMERE_INLINE float FloatOfInt(uint32_t x)
{
    return static_cast<float>(static_cast<int32_t>(x));
}
template <class T>
QUILLMERE_INLINE T LaneOf(T x, int)
{
    return x;
}
template <class T>
QUILLMERE_INLINE void SetLane(T& x, int, T value)
{
    x = value;
}

#if defined(QUILLMERE_FILTER_LANES)
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int64_t Long4 __attribute__((vector_size(32)));
typedef uint32_t Uint4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

struct FourLanes
{
    using F = Float4;
    using D = Double4;
    using I = Int4;
    using U = Uint4;
    static constexpr int kWidth = 4;
};

// Two filters of one voice side by side in the baseline vector of doubles.
struct TwoLanes
{
    using F = Float2;
    using D = Double2;
    static constexpr int kWidth = 2;
};

QUILLMERE_INLINE Double2 ToDouble(Float2 x)
{
    return __builtin_convertvector(x, Double2);
}
QUILLMERE_INLINE Float2 ToFloat(Double2 x)
{
    return __builtin_convertvector(x, Float2);
}
QUILLMERE_INLINE Double4 ToDouble(Float4 x)
{
    return __builtin_convertvector(x, Double4);
}
QUILLMERE_INLINE Float4 ToFloat(Double4 x)
{
    return __builtin_convertvector(x, Float4);
}
QUILLMERE_INLINE Double4 DoubleOfInt(Int4 x)
{
    return __builtin_convertvector(x, Double4);
}
QUILLMERE_INLINE Int4 IntOf(Double4 x)
{
    return __builtin_convertvector(x, Int4);
}
QUILLMERE_INLINE Int4 NarrowMask(Long4 mask)
{
    return __builtin_convertvector(mask, Int4);
}
QUILLMERE_INLINE bool AllLanes(Int4 mask)
{
    return mask[0] & mask[1] & mask[2] & mask[3];
}
QUILLMERE_INLINE bool AnyLane(Int4 mask)
{
    return mask[0] | mask[1] | mask[2] | mask[3];
}
QUILLMERE_INLINE Float4 FloatOfInt(Uint4 x)
{
    return __builtin_convertvector((Int4) x, Float4);
}
#define QUILLMERE_LANE_ACCESS(V, S)                                                                                    \
    QUILLMERE_INLINE S LaneOf(V x, int v)                                                                              \
    {                                                                                                                  \
        return x[v];                                                                                                   \
    }                                                                                                                  \
    QUILLMERE_INLINE void SetLane(V& x, int v, S value)                                                                \
    {                                                                                                                  \
        x[v] = value;                                                                                                  \
    }
QUILLMERE_LANE_ACCESS(Float4, float)
QUILLMERE_LANE_ACCESS(Double4, double)
QUILLMERE_LANE_ACCESS(Int4, int32_t)
QUILLMERE_LANE_ACCESS(Uint4, uint32_t)
QUILLMERE_LANE_ACCESS(Double2, double)
QUILLMERE_LANE_ACCESS(Float2, float)
#undef QUILLMERE_LANE_ACCESS
#endif

// A value of type V whose lane v is get(v).
template <class V, class Get>
QUILLMERE_INLINE V Lanes(Get get)
{
    if constexpr (std::is_arithmetic_v<V>)
        return get(0);
    else
        return V{get(0), get(1), get(2), get(3)};
}

// The pass's state for kWidth voices and where its per-sample values go.
template <class T>
struct RecurrenceState
{
    using F = typename T::F;
    using D = typename T::D;
    using I = typename T::I;
    using U = typename T::U;
    F sweepValue, sweepOutput, sweepCoefficient;
    F ampValue, ampOutput, ampCoefficient;
    F clickValue, clickOutput, clickCoefficient;
    I sweepRamp, ampRamp, clickRamp, triangle, up;
    D lfoPhase;
    F lfoIncrement;
    U noiseState, noiseMultiplier, noiseIncrement;
    F noiseScale, gain;
    D base, sweepRange, lfoDepth, sampleAndHold;
    int count;
    float* pitches[T::kWidth];
    float* amps[T::kWidth];
    float* clicks[T::kWidth];
    float* noises[T::kWidth];
    float* lfos[T::kWidth];

    // Lane v from a voice (lanes without one repeat a voice and write to
    // spare rows).
    void Load(int v, const QuillmereController& voice, float* pitchRow, float* ampRow, float* clickRow,
              float* noiseRow, float* lfoRow)
    {
        SetLane(sweepValue, v, voice.sweepEnv.value);
        SetLane(sweepOutput, v, voice.sweepEnv.output);
        SetLane(sweepCoefficient, v, voice.sweepEnv.coefficient);
        SetLane(sweepRamp, v, voice.sweepEnv.ramp ? -1 : 0);
        SetLane(ampValue, v, voice.ampEnv.value);
        SetLane(ampOutput, v, voice.ampEnv.output);
        SetLane(ampCoefficient, v, voice.ampEnv.coefficient);
        SetLane(ampRamp, v, voice.ampEnv.ramp ? -1 : 0);
        SetLane(clickValue, v, voice.clickEnv.value);
        SetLane(clickOutput, v, voice.clickEnv.output);
        SetLane(clickCoefficient, v, voice.clickEnv.coefficient);
        SetLane(clickRamp, v, voice.clickEnv.ramp ? -1 : 0);
        SetLane(triangle, v, voice.lfoTriangle ? -1 : 0);
        SetLane(up, v, voice.sweepUp ? -1 : 0);
        SetLane(lfoPhase, v, voice.lfo.phase);
        SetLane(lfoIncrement, v, voice.lfo.increment);
        // Only the low 32 bits of the noise's products count.
        SetLane(noiseState, v, static_cast<uint32_t>(voice.noiseRandom.state));
        SetLane(noiseMultiplier, v, static_cast<uint32_t>(voice.noiseRandom.multiplier));
        SetLane(noiseIncrement, v, static_cast<uint32_t>(voice.noiseRandom.increment));
        SetLane(noiseScale, v, voice.noiseRandom.scale);
        SetLane(gain, v, voice.velocityGain);
        const QuillmereController::PitchTerms terms = voice.CurrentPitchTerms();
        SetLane(base, v, terms.base);
        SetLane(sweepRange, v, static_cast<double>(terms.sweepRange));
        SetLane(lfoDepth, v, static_cast<double>(terms.lfoDepth));
        SetLane(sampleAndHold, v, terms.sampleAndHold);
        pitches[v] = pitchRow;
        amps[v] = ampRow;
        clicks[v] = clickRow;
        noises[v] = noiseRow;
        lfos[v] = lfoRow;
    }

    // What the pass moved, back to the voice of lane v.
    void Store(int v, QuillmereController& voice) const
    {
        voice.sweepEnv.value = LaneOf(sweepValue, v);
        voice.sweepEnv.output = LaneOf(sweepOutput, v);
        voice.ampEnv.value = LaneOf(ampValue, v);
        voice.ampEnv.output = LaneOf(ampOutput, v);
        voice.clickEnv.value = LaneOf(clickValue, v);
        voice.clickEnv.output = LaneOf(clickOutput, v);
        voice.lfo.phase = LaneOf(lfoPhase, v);
        voice.noiseRandom.state = LaneOf(noiseState, v);
    }
};

// DecayEnvelope::Step: one lane takes the envelope's own step, whose branch
// skips the ramp's arithmetic once the attack is over; lanes select.
QUILLMERE_INLINE float EnvelopeStep(float& value, float& output, float coefficient, int32_t ramp)
{
    return DecayEnvelope::Step(value, output, coefficient, ramp != 0);
}

template <class F, class I>
QUILLMERE_INLINE F EnvelopeStep(F& value, F& output, F coefficient, I ramp)
{
    const auto rising = (value > output) & ramp;
    const F next = ToFloat(ToDouble(output) * 1.002 + 0.002);
    const F limited = next < value ? next : value;
    output = rising ? limited : value;
    value = value * coefficient;
    return output;
}

template <class T>
QUILLMERE_INLINE void RecurrencePass(RecurrenceState<T>& l)
{
    using F = typename T::F;
    using D = typename T::D;
    using U = typename T::U;
    F sweepValue = l.sweepValue, sweepOutput = l.sweepOutput;
    F ampValue = l.ampValue, ampOutput = l.ampOutput;
    F clickValue = l.clickValue, clickOutput = l.clickOutput;
    D phase = l.lfoPhase;
    U state = l.noiseState;
    const D increment = ToDouble(l.lfoIncrement);
    const F zero = F{}, one = zero + 1.0f, minusOne = zero - 1.0f, top = zero + 127.0f;
    // The recurrences first, then what follows from them sample by sample,
    // which the compiler can run several samples at a time.
    F sweeps[QuillmereController::kMaxBlock], lfoValues[QuillmereController::kMaxBlock],
        levels[QuillmereController::kMaxBlock];
    for (int i = 0; i < l.count; ++i)
    {
        sweeps[i] = EnvelopeStep(sweepValue, sweepOutput, l.sweepCoefficient, l.sweepRamp);

        // LfoValueAt and AdvancedLfoPhase.
        const auto low = phase < 0.5;
        const D t = low ? 2.0 * phase : -2.0 * (phase - 1.0);
        const F triangleValue = 2.0f * ToFloat(t) - 1.0f;
        const F squareValue = NarrowMask(low) ? minusOne : one;
        lfoValues[i] = l.triangle ? triangleValue : squareValue;
        const D advanced = phase + increment;
        phase = advanced >= 1.0 ? advanced - 1.0 : advanced;

        levels[i] = EnvelopeStep(ampValue, ampOutput, l.ampCoefficient, l.ampRamp);
        const F a3 = EnvelopeStep(clickValue, clickOutput, l.clickCoefficient, l.clickRamp);

        // RandomGenerator::Step.
        state = (state * l.noiseMultiplier + l.noiseIncrement) & 0x7fffffffu;
        const F noise = FloatOfInt(state) * l.noiseScale * 2.0f - 1.0f;
        for (int v = 0; v < T::kWidth; ++v)
        {
            l.clicks[v][i] = LaneOf(a3, v);
            l.noises[v][i] = LaneOf(noise, v);
        }
    }
    // In locals: the stores below could alias the state for all the
    // compiler knows, which would reload it every sample.
    const auto up = l.up;
    const D base = l.base, sweepRange = l.sweepRange, lfoDepth = l.lfoDepth, sampleAndHold = l.sampleAndHold;
    const F gain = l.gain;
    for (int i = 0; i < l.count; ++i)
    {
        // SweepValue and PitchFrom.
        const F lfoNow = lfoValues[i];
        const F sw = up ? 1.0f - sweeps[i] : sweeps[i] - 1.0f;
        const D sum = base + ToDouble(sw) * sweepRange + ToDouble(lfoNow) * 20.5 * lfoDepth + sampleAndHold;
        F pitch = ToFloat(sum);
        pitch = pitch >= 0.0f ? pitch : zero;
        pitch = pitch > 127.0f ? top : pitch;
        const F amp = levels[i] * gain;
        for (int v = 0; v < T::kWidth; ++v)
        {
            l.pitches[v][i] = LaneOf(pitch, v);
            l.amps[v][i] = LaneOf(amp, v);
            l.lfos[v][i] = LaneOf(lfoNow, v);
        }
    }
    l.sweepValue = sweepValue;
    l.sweepOutput = sweepOutput;
    l.ampValue = ampValue;
    l.ampOutput = ampOutput;
    l.clickValue = clickValue;
    l.clickOutput = clickOutput;
    l.lfoPhase = phase;
    l.noiseState = state;
}

} // namespace Quillmere::VoiceLanes
