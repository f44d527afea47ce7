#pragma once

// The voice block form's first pass (the sweep, amplitude and click
// envelopes, the LFO, the noise, the pitch and the amplitude), written once
// over a lane type (LaneTypes.h): OneLane runs one voice on plain scalars,
// FourLanes four voices as the lanes of one vector. Each lane does the
// per-sample reference's operations in its precision and order, so every
// width gives the reference's bits. Masks are all ones (or true) for true.

#include "LaneTypes.h"
#include "QuillmereController.h"
#include "VoiceSteps.h"

namespace Quillmere::VoiceLanes
{
using namespace LaneTypes;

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
