#pragma once

// The voice's per-sample steps (sweep, LFO, pitch, click, cut-off), inline,
// shared by the per-sample reference, the block form and the lanes, so that
// all three compute every value with the same operations.

#include "BlockMath.h"
#include "QuillmereController.h"

#include <cmath>

namespace Quillmere
{

// 10^x in single precision.
inline float Pow10(float x)
{
    return std::pow(10.0f, x);
}

// ---------------------------------------------------------------------------
// Sound generation
//
// RenderSample() is the per-sample step, written out in its natural order.
// GenerateBlock() computes the same samples for a whole sub-chunk in passes:
// each piece of state (an envelope, the LFO phase, an oscillator, the noise
// generator, the filter schedule, each filter) still sees exactly the same
// sequence of operations, but independent work (for example the 2^x of every
// sample's pitch) is no longer stuck behind the previous sample's long
// dependency chain. VoiceTests checks that both give identical bits.
// ---------------------------------------------------------------------------

// Step 1: the sweep value sw from the sweep envelope's output e1.
inline float QuillmereController::SweepValue(float e1) const
{
    return SweepValue(e1, sweepUp);
}

inline float QuillmereController::SweepValue(float e1, bool up)
{
    return up ? 1.0f - e1 : e1 - 1.0f;
}

// Step 2: LFO value of the current phase; the phase advances.
inline float QuillmereController::LfoValueAt(double p) const
{
    return LfoValueAt(p, lfoTriangle);
}

inline float QuillmereController::LfoValueAt(double p, bool triangle)
{
    if (triangle)
    {
        const double t = p < 0.5 ? 2.0 * p : -2.0 * (p - 1.0);
        return 2.0f * static_cast<float>(t) - 1.0f;
    }
    return p < 0.5 ? -1.0f : 1.0f;
}

inline double QuillmereController::AdvancedLfoPhase(double p, float increment)
{
    double q = p + increment;
    if (q >= 1.0)
        q -= 1.0;
    return q;
}

inline float QuillmereController::LfoStep()
{
    const double p = lfo.phase;
    const float value = LfoValueAt(p);
    lfo.phase = AdvancedLfoPhase(p, lfo.increment);
    return value;
}

// Step 3: the pitch, summed in double, limited to 0..127 (NaN -> 0).
// PitchBase() is the sum of its first three terms, which do not change
// within a sub-chunk; adding the others to it is the same left-to-right sum.
inline double QuillmereController::PitchBase() const
{
    return (static_cast<double>(tune) * 0.8 + 0.2) * 123.0 + static_cast<double>(keyOffset) * notePitchAmount +
           static_cast<double>(pitchBend) * pitchBendRange;
}

inline QuillmereController::PitchTerms QuillmereController::CurrentPitchTerms() const
{
    const float shContribution = shEnabled ? shValue : 0.0f;
    return {PitchBase(), sweepRange, lfoDepth, static_cast<double>(shContribution) * 24.0 * shPitchAmount};
}

inline float QuillmereController::Pitch(double base, float sw, float lfoNow) const
{
    PitchTerms terms = CurrentPitchTerms();
    terms.base = base;
    return PitchFrom(terms, sw, lfoNow);
}

inline float QuillmereController::PitchFrom(const PitchTerms& terms, float sw, float lfoNow)
{
    const double pitchSum = terms.base + static_cast<double>(sw) * terms.sweepRange +
                            static_cast<double>(lfoNow) * 20.5 * terms.lfoDepth + terms.sampleAndHold;
    float pitch = static_cast<float>(pitchSum);
    if (!(pitch >= 0.0f))
        pitch = 0.0f;
    else if (pitch > 127.0f)
        pitch = 127.0f;
    return pitch;
}

// Step 9: the click, min(1, max(-1, 100 noise)) x a3.
inline float QuillmereController::Click(float noise, float a3)
{
    float c = noise * 100.0f;
    c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
    return c * a3;
}

// Step 10 (when filterCounter is 0): the tone filters' new cut-off.
// pitchRatio = 2^((pitch - 69) x 0.0833333358), the exponential of the key.
inline float QuillmereController::Cutoff(float pitchRatio, float lfoNow, float amp)
{
    // amp^1.5 of an amp of exactly 0 (a decayed voice) is 0.
    return CutoffWithCurve(pitchRatio, CutoffCurveInput(lfoNow), amp == 0.0f ? 0.0f : std::pow(amp, 1.5f), nullptr);
}

inline float QuillmereController::CutoffCurveInput(float lfoNow) const
{
    const float shContribution = shEnabled ? shValue : 0.0f;
    return shContribution * shFilterAmount + filterEnvAmount + lfoNow * lfoFilterAmount;
}

inline float QuillmereController::CutoffCurveExponent(float w)
{
    return 3.0f * (w > 0.0f ? w : 0.0f);
}

inline float QuillmereController::CutoffWithCurve(float pitchRatio, float w, float ampCurve, const float* tenToThe)
{
    const double key = 440.0 * static_cast<double>(pitchRatio) * 1.5 + 80.0;
    // u depends on w alone; w is often the same as last time (no LFO to the
    // filter, or a square LFO), so the last result is reused.
    if (!(w == cutoffCurveInput))
    {
        cutoffCurveInput = w;
        const float power = tenToThe != nullptr ? *tenToThe : Pow10(CutoffCurveExponent(w));
        cutoffCurveOutput = w > 1.0f ? 1.0f : (power - 1.0f) * 0.00100100099f;
    }
    const float u = cutoffCurveOutput;
    const float range = mode == 5 ? 2500.0f : 6000.0f; // K
    float cutoff = static_cast<float>(static_cast<double>(u * ampCurve * range) + key);
    if (!(cutoff <= 18500.0f))
        cutoff = 18500.0f;
    return cutoff;
}

// ratios[i] = Oscillator::NoteRatio(notes[i]): the same single-precision
// argument, then 2^x four at a time.
inline void NoteRatios(const float* notes, float* ratios, int count)
{
    for (int i = 0; i < count; ++i)
        ratios[i] = (notes[i] - 69.0f) * 0.0833333358f;
    Exp2Block(ratios, ratios, count);
}

} // namespace Quillmere
