#pragma once

// The voice block form's sources (step 8: the oscillators, per mode) and
// click (step 9), written once over a lane type (VoiceRecurrence.h): one voice
// on plain scalars, four as vector lanes. Each lane does the per-sample
// reference's operations in the same precision and order.

#include "Exp2.h"
#include "Exp2Lanes.h"
#include "QuillmereController.h"
#include "VoiceComponents.h"
#include "VoiceRecurrence.h"

#include <type_traits>

namespace Quillmere::VoiceLanes
{

// One oscillator per lane, its state in locals for a block. The lanes share
// the rate and tables (QuillmereController::SourcesInLanes); each reads its
// own table.
template <class T>
struct LaneOscillator
{
    using F = typename T::F;
    using D = typename T::D;
    const float (*tables)[kWaveTableSize];
    const float* limits;
    double half;
    float inverse;
    D phase;
    F slew, frequency, increment;
    F low, high; // the frequencies of the current table: f <= low and f > high
    int tableIndex[T::kWidth];
    const float* table[T::kWidth];

    void Load(int v, const Oscillator& o)
    {
        tables = o.tables;
        limits = o.tableLimits;
        half = o.halfSampleRate;
        inverse = o.inverseSampleRate;
        SetLane(phase, v, o.phase);
        SetLane(slew, v, o.slewState);
        SetLane(frequency, v, o.frequency);
        SetLane(increment, v, o.increment);
        SetTable(v, o.tableIndex);
    }

    void Store(int v, Oscillator& o) const
    {
        o.phase = LaneOf(phase, v);
        o.slewState = LaneOf(slew, v);
        o.frequency = LaneOf(frequency, v);
        o.increment = LaneOf(increment, v);
        o.tableIndex = tableIndex[v];
    }

    QUILLMERE_INLINE void SetTable(int v, int k)
    {
        tableIndex[v] = k;
        SetLane(low, v, limits[k]);
        SetLane(high, v, limits[k + 1]);
        table[v] = tables[k];
    }

    // Oscillator::StepRatio.
    QUILLMERE_INLINE F StepRatio(F ratio)
    {
        // The frequency, limited to half the rate (compared in double).
        const F fr = 440.0f * ratio;
        const F halfRate = F{} + static_cast<float>(half);
        frequency = NarrowMask(half > ToDouble(fr)) ? fr : halfRate;
        increment = frequency * inverse;
        const F f = frequency;

        // The table, checked against the last one's limits.
        const auto same = (f <= low) & (f > high);
        if (!AllLanes(same))
            for (int v = 0; v < T::kWidth; ++v)
                if (!LaneOf(same, v))
                    SetTable(v, Oscillator::TableIndex(LaneOf(f, v), half, limits, tableIndex[v]));

        // The linear read.
        const D pos = phase * static_cast<double>(kWaveTableSize);
        const auto ipos = IntOf(pos);
        const auto i0 = ipos & (kWaveTableSize - 1);
        const auto i1 = (ipos + 1) & (kWaveTableSize - 1);
        const F frac = ToFloat(pos - DoubleOfInt(ipos));
        const F t0 = Lanes<F>([&](int v) { return table[v][LaneOf(i0, v)]; });
        const F t1 = Lanes<F>([&](int v) { return table[v][LaneOf(i1, v)]; });
        const F s = (1.0f - frac) * t0 + frac * t1;

        // The advance, and the slew limit of f / 1000 per sample.
        const D advanced = phase + ToDouble(increment);
        phase = advanced >= 1.0 ? advanced - 1.0 : advanced;
        const F step = ToFloat(ToDouble(f) * 0.001);
        const F out = (s - slew > step) ? slew + step : ((slew - s > step) ? slew - step : s);
        slew = out;
        return out;
    }
};

QUILLMERE_INLINE float Exp2Of(float x)
{
    return Exp2(x);
}
#if defined(QUILLMERE_FILTER_LANES)
QUILLMERE_INLINE Float4 Exp2Of(Float4 x)
{
    return Exp2Detail::Exp2Lanes(x);
}
#endif

// body(std::integral_constant<int, mode>) for a mode 0-5 (others count as 0).
template <class Body>
QUILLMERE_INLINE void ForMode(int mode, Body body)
{
    switch (mode)
    {
        case 1: return body(std::integral_constant<int, 1>{});
        case 2: return body(std::integral_constant<int, 2>{});
        case 3: return body(std::integral_constant<int, 3>{});
        case 4: return body(std::integral_constant<int, 4>{});
        case 5: return body(std::integral_constant<int, 5>{});
        default: return body(std::integral_constant<int, 0>{});
    }
}

// Steps 8 and 9 for kWidth voices in one mode, from the rows of the block's
// earlier passes. The lanes share the noise gain and mode E's settings
// (QuillmereController::SourcesInLanes).
template <class T>
struct SourceState
{
    using F = typename T::F;
    using I = typename T::I;
    LaneOscillator<T> a, b;
    const float* ratiosA[T::kWidth];
    const float* ratiosB[T::kWidth];
    const float* pitches[T::kWidth];
    const float* noises[T::kWidth];
    const float* clicks[T::kWidth];
    float* outA[T::kWidth];
    I clickOn;
    bool anyClick;
    F previous; // mode E's feedback sample
    float gain, offset, depth, feedback;

    void Load(int v, const QuillmereController& voice, const float* ratiosARow, const float* ratiosBRow,
              const float* pitchRow, const float* noiseRow, const float* clickRow, float* outARow)
    {
        a.Load(v, voice.oscA);
        b.Load(v, voice.oscB);
        ratiosA[v] = ratiosARow;
        ratiosB[v] = ratiosBRow;
        pitches[v] = pitchRow;
        noises[v] = noiseRow;
        clicks[v] = clickRow;
        outA[v] = outARow;
        SetLane(clickOn, v, voice.ampEnv.ramp ? 0 : -1);
        anyClick = AnyLane(clickOn); // the last lane's load sees them all
        SetLane(previous, v, voice.feedbackSample);
        gain = voice.noiseGain;
        offset = voice.freqE;
        depth = voice.modE;
        feedback = voice.fbE;
    }

    void Store(int v, QuillmereController& voice) const
    {
        a.Store(v, voice.oscA);
        b.Store(v, voice.oscB);
        voice.feedbackSample = LaneOf(previous, v);
    }

    QUILLMERE_INLINE F Row(const float* const rows[], int i) const
    {
        return Lanes<F>([&](int v) { return rows[v][i]; });
    }

    // Oscillator A's samples, first in modes 1-4 (mode 1's and 4's B
    // follow from them).
    QUILLMERE_INLINE void RunA(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const F y = a.StepRatio(Row(ratiosA, i));
            for (int v = 0; v < T::kWidth; ++v)
                outA[v][i] = LaneOf(y, v);
        }
    }

    // Sample i of the tone filters' input in mode kMode (after RunA).
    template <int kMode>
    QUILLMERE_INLINE F Sample(int i)
    {
        const F noise = Row(noises, i);
        F x = noise; // mode 5: the noise alone
        if constexpr (kMode == 0)
            x = a.StepRatio(Row(ratiosA, i)) + gain * noise;
        else if constexpr (kMode == 4)
        {
            const F note = Row(pitches, i) + offset + Row(outA, i) * depth + previous * feedback;
            previous = b.StepRatio(Exp2Of((note - 69.0f) * 0.0833333358f));
            x = previous + gain * noise;
        }
        else if constexpr (kMode != 5)
        {
            const F outB = b.StepRatio(Row(ratiosB, i));
            F mixed = outB;
            if constexpr (kMode == 2)
                mixed = 0.5f * Row(outA, i) + outB;
            if constexpr (kMode == 3)
                mixed = Row(outA, i) + outB;
            x = mixed + gain * noise;
        }
        // The click: 100 x the noise within [-1, 1], x the click envelope.
        if (!anyClick)
            return x;
        const F c = noise * 100.0f, one = F{} + 1.0f, minusOne = F{} - 1.0f;
        const F clipped = c > 1.0f ? one : (c < -1.0f ? minusOne : c);
        return clickOn ? x + clipped * Row(clicks, i) : x;
    }
};

} // namespace Quillmere::VoiceLanes
