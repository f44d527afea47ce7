#pragma once

// The oscillator step of the voice block form's sources (step 8), written
// once over a lane type (VoiceRecurrence.h): one voice on plain scalars, four
// as vector lanes. Each lane does Oscillator::StepRatio's operations in the
// same precision and order.

#include "VoiceComponents.h"
#include "VoiceRecurrence.h"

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

} // namespace Quillmere::VoiceLanes
