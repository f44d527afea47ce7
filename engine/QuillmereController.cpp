#include "QuillmereController.h"

#include "BlockMath.h"
#include "BlockScan.h"
#include "CpuFeatures.h"
#include "Exp2.h"
#include "Exp2Lanes.h"
#include "PowBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace Quillmere
{

namespace
{
// 10^x in single precision.
inline float Pow10(float x)
{
    return std::pow(10.0f, x);
}

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_PAIRED_FILTERS 1
typedef double Double2 __attribute__((vector_size(16)));

// Two filters side by side in the lanes of one vector (the baseline
// instruction set has two doubles): Biquad::DirectFormOne, operation for
// operation, in each lane.
struct PairedBiquads
{
    Double2 c0, c1, c2, d1, d2;
    Double2 x1, x2, y1, y2;

    PairedBiquads(const Biquad& a, const Biquad& b)
        : c0{a.b0, b.b0}, c1{a.b1, b.b1}, c2{a.b2, b.b2}, d1{a.a1, b.a1}, d2{a.a2, b.a2}, x1{a.x1, b.x1},
          x2{a.x2, b.x2}, y1{a.y1, b.y1}, y2{a.y2, b.y2}
    {
    }

    void SetFirst(double b0, double b1, double b2, double a1, double a2)
    {
        c0[0] = b0;
        c1[0] = b1;
        c2[0] = b2;
        d1[0] = a1;
        d2[0] = a2;
    }

    Double2 Step(float first, float second)
    {
        const Double2 in = {static_cast<double>(first), static_cast<double>(second)};
        return Biquad::DirectFormOne<Double2>(in, c0, c1, c2, d1, d2, x1, x2, y1, y2);
    }

    void StoreTo(Biquad& a, Biquad& b) const
    {
        a.SetHistory(x1[0], x2[0], y1[0], y2[0]);
        b.SetHistory(x1[1], x2[1], y1[1], y2[1]);
    }
};
#endif
} // namespace

QuillmereController::QuillmereController(int index)
{
    sampleRate = 48000;

    // The oscillators are built by their constructors at 48000 Hz, 100 Hz.

    toneFilter.Design(Biquad::LowPass, 4000.0f, 0.8f, 0.0f, 48000.0f);
    toneFilter2.Design(Biquad::OnePoleLowPass, 4000.0f, 0.8f, 0.0f, 48000.0f);

    for (DecayEnvelope* env : {&sweepEnv, &ampEnv, &clickEnv})
    {
        env->value = 0.0f;
        env->output = 0.0f;
        env->time = 500.0f;
        env->ramp = true;
        env->SetSampleRate(48000.0f);
    }

    shRandom.state = static_cast<uint64_t>(index) & 0x7fffffffu;
    shValue = 0.0f;
    noiseRandom.state = 0;

    lfoSmoother.Design(Biquad::LowPass, 15.0f, 0.707f, 0.0f, 48000.0f);
    outputFilter.Design(Biquad::LowPass, 19000.0f, 1.0f, 0.0f, 48000.0f);
    // effects (hiPass 10 Hz Q 0.6, shelves 90 / 4000 Hz) and the delay are
    // built at 48000 Hz by their own constructors.

    keyOffset = 20.0f;
    triggerVelocity = 0.0f;
    lfoValue = 0.0f;
    pitchBend = 0.0f;
    feedbackSample = 0.0f;
    filterCounter = 0;
    activityLevel = 0.0f;
    lfoDisplayValue = 0.0f;
    for (float& raw : rawParameters)
        raw = 0.0f;

    toneFilter.q = 1.6f;
    toneFilter2.q = 1.6f;

    delay.lineSlotBase = (index - 1) & 3; // where its lines start in their pages
    SetSamplerate(48000);
}

QuillmereController::~QuillmereController() = default; // the delay releases its lines

void QuillmereController::SetSamplerate(int rate)
{
    const float fs = static_cast<float>(rate);
    const float inv = 1.0f / fs;

    // 1.
    sampleRate = rate;

    // 2. oscillators: new rate, frequency set again, increment recomputed.
    oscA.SetSampleRate(fs, inv);
    oscB.SetSampleRate(fs, inv);
    lfo.SetSampleRate(fs, inv);

    // 3. tone filters designed for twice the engine rate.
    const float designRate = 2.0f * fs;
    for (Biquad* filter : {&toneFilter, &toneFilter2})
    {
        filter->SetSampleRate(designRate);
        filter->Clear();
        filter->Update();
    }

    // 4. envelopes.
    sweepEnv.SetSampleRate(fs);
    ampEnv.SetSampleRate(fs);
    clickEnv.SetSampleRate(fs);

    // 5. the other filters (the effects chain clears reduxPhase itself).
    for (Biquad* filter : {&lfoSmoother, &outputFilter})
    {
        filter->SetSampleRate(fs);
        filter->Clear();
        filter->Update();
    }
    effects.SetSamplerate(rate);

    // 6.
    delay.SetSamplerate(rate);

    // 7. re-apply every parameter.
    for (int i = 0; i < kNumParameters; ++i)
        SetParameter(i, rawParameters[i]);

    // 8.
    ClearRunningState();

    // 9. the click envelope: 10 ms.
    clickEnv.SetTime(10.0f);

    // 10. ramps, whatever ClickMode set in step 7.
    clickEnv.ramp = false;
    ampEnv.ramp = true;
    sweepEnv.ramp = true;
}

void QuillmereController::UpdateLfoFrequency()
{
    lfo.SetFrequency(lfoRate * lfoRateMultiplier);
}

void QuillmereController::UpdateVelocityGain()
{
    // The velocity curve in single precision, evaluated in the same order as per sample.
    velocityGain = noteVelocityAmount * (Pow10(2.0f * triggerVelocity) - 1.0f) * 0.0101010101f +
                   (1.0f - noteVelocityAmount) * velocityLevel;
}

void QuillmereController::SetParameter(int index, double value)
{
    if (index < 0 || index >= kNumParameters)
        return;

    rawParameters[index] = static_cast<float>(value);
    const double s = ScaleParam(value, index);
    const float r = static_cast<float>(value);

    switch (index)
    {
        case kMode:
            // trunc(5.999 v); anything outside 0..5 (or NaN) cannot leave it.
            mode = s >= 5.0 ? 5 : (s >= 0.0 ? static_cast<int>(s) : 0);
            break;
        case kTune:
            tune = static_cast<float>(s);
            break;
        case kDecay:
        {
            decay = r;
            const float m = shEnabled ? shValue : 0.0f;
            ampEnv.SetTime((Pow10(2.0f * (m * shDecayAmount + r)) - 1.0f) * 0.0101010101f * 3500.0f + 70.0f);
            break;
        }
        case kWidth:
            filterEnvAmount = static_cast<float>(s);
            break;
        case kSweepSpeed:
            sweepEnv.SetTime((Pow10(static_cast<float>(s)) - 1.0f) * 0.111111112f * 4550.0f + 190.0f);
            break;
        case kSweepRange:
            sweepRange = (std::exp2(5.0f * r) - 1.0f) * 0.0322580636f * 44.5f;
            break;
        case kSweepDirection:
            sweepUp = value < 0.5;
            break;
        case kLfoSpeed:
            lfoRate = static_cast<float>(s);
            UpdateLfoFrequency();
            break;
        case kLfoDepth:
            lfoDepth = (std::exp2(4.0f * r) - 1.0f) * 0.0666666701f;
            break;
        case kLfoWaveform:
            lfoTriangle = value >= 0.5;
            break;
        case kSampleAndHold:
            shEnabled = value >= 0.5;
            break;
        case kOutput:
            outputGain = Pow10(static_cast<float>(s) * 0.05f);
            break;
        case kVelocity:
            velocityLevel = r;
            UpdateVelocityGain();
            break;
        case kNoteVelocity:
            noteVelocityAmount = r;
            UpdateVelocityGain();
            break;
        case kNotePitch:
            notePitchAmount = r;
            break;
        case kXFreqB: case kXModB: case kXFreqC: case kXFreqD:
        case kXEgD: case kXFreqE: case kXModE: case kXFbE:
        {
            // exponent in double, 2^x in single, product in double (XModE: single).
            const float p = std::exp2(static_cast<float>(2.0 * value - 1.0));
            const double pd = p;
            switch (index)
            {
                case kXFreqB: freqB = static_cast<float>(pd * 19.8); break;
                case kXModB: modB = static_cast<float>(pd * 37.92); break;
                case kXFreqC: freqC = static_cast<float>(pd * 19.8); break;
                case kXFreqD: freqD = static_cast<float>(pd * 6.528); break;
                case kXEgD: egD = static_cast<float>(pd * 21.6); break;
                case kXFreqE: freqE = static_cast<float>(pd * 18.88); break;
                case kXModE: modE = p * 27.0f; break;
                default: fbE = static_cast<float>(pd * 33.55); break; // kXFbE
            }
            break;
        }
        case kMatrixShFilter:
            shFilterAmount = static_cast<float>(s);
            break;
        case kMatrixShDecay:
            shDecayAmount = static_cast<float>(s);
            break;
        case kMatrixShPitch:
            shPitchAmount = static_cast<float>(s);
            break;
        case kMatrixLfoFilter:
            lfoFilterAmount = static_cast<float>(s);
            break;
        case kMatrixLfoDecay:
            lfoDecayAmount = static_cast<float>(s);
            break;
        case kLfo10x:
            lfoRateMultiplier = value > 0.5 ? 10.0f : 1.0f;
            UpdateLfoFrequency();
            break;
        case kNoiseMix:
            noiseGain = Pow10(static_cast<float>(s) * 0.05f);
            break;
        case kPitchBend:
            pitchBendRange = static_cast<float>(s);
            break;
        case kFxFold:
            effects.SetFold(r);
            break;
        case kFxDistort:
            effects.SetDistort(r);
            break;
        case kFxRedux:
            effects.SetReduxFrequency(s);
            break;
        case kFxHiPass:
            effects.SetHiPassFrequency(static_cast<float>(s));
            break;
        case kFxLow:
            effects.SetLowShelfGain(static_cast<float>(s));
            break;
        case kFxHigh:
            effects.SetHighShelfGain(static_cast<float>(s));
            break;
        case kDelayLeft:
            delay.SetDelay(static_cast<float>(s), 0.0f);
            break;
        case kDelayRight:
            delay.SetDelay(0.0f, static_cast<float>(s));
            break;
        case kDelayFb:
            delay.SetFeedback(static_cast<float>(s));
            break;
        case kDelayHigh:
            delay.SetFilterFrequency(static_cast<float>(s));
            break;
        case kDelayMix:
            delay.SetMix(r);
            break;
        case kDelaySync:
            delay.SetSync(value >= 0.5);
            break;
        case kRetriggerLfo:
            retriggerLfo = value != 0.0;
            break;
        case kClickMode:
            sweepEnv.ramp = ampEnv.ramp = value < 0.5;
            break;
        default:
            // kArpRepeat .. kArpActive, kPolyMode: the raw value only.
            break;
    }
}

void QuillmereController::Trigger(int note, float velocity)
{
    // 1. sample-and-hold draw, on every trigger.
    shValue = shRandom.Step();

    // 2. modulated decay value (lfoValue of the latest rendered sample).
    const float m = shEnabled ? shValue : 0.0f;
    const float d = m * shDecayAmount + decay + lfoValue * lfoDecayAmount;

    // 3.
    clickEnv.value = 1.0f;

    // 4. decay time; a NaN d counts as 0.
    const float range = mode == 5 ? 4500.0f : 8000.0f;
    const float u = d > 1.0f ? 1.0f : (Pow10(2.0f * (d > 0.0f ? d : 0.0f)) - 1.0f) * 0.0101010101f;
    ampEnv.SetTime(u * range + 70.0f);

    // 5.
    ampEnv.value = 1.0f;
    sweepEnv.value = 1.0f;

    // 6.
    filterCounter = 0;

    // 7.
    if (retriggerLfo)
        lfo.phase = 0.0;

    // 8.
    keyOffset = static_cast<float>(note - 60);
    triggerVelocity = velocity;
    UpdateVelocityGain();
    activityLevel = 1.0f;
    publishedActivityLevel.store(activityLevel, std::memory_order_relaxed);
}

// The tone filters' frequencies and coefficients for a cut-off: exactly
// what setting toneFilter.frequency = cutoff, toneFilter2.frequency =
// cutoff x 1.05 and calling Update() on both computes (Biquad::Update, types
// 2 and 0, the same expressions in the same order), minus the work those two
// types do not use (the shelf gain's 10^x and square root, and the tangent
// approximation of the one-pole). A pure function of its arguments.
// VoiceTests checks the coefficients against Update() itself.
QuillmereController::ToneCoefficients QuillmereController::ToneCoefficientsFor(float cutoff) const
{
    ToneCoefficients c;
    {
        // type 2, low-pass
        c.frequency = cutoff;
        const float x = 2.0f * c.frequency * toneFilter.inverseSampleRate;
        const float u = 1.0f - x * x;
        const double K = static_cast<float>(static_cast<double>(x) *
                                            (1.27365776 / static_cast<double>(u) + 0.31583526 -
                                             0.0187108 * static_cast<double>(u)));
        const double KK = K * K;
        const double q = toneFilter.q;
        const double n = 1.0 / (1.0 + K / q + KK);
        c.b0 = KK * n;
        c.b1 = 2.0 * KK * n;
        c.b2 = KK * n;
        c.a1 = 2.0 * (KK - 1.0) * n;
        c.a2 = (1.0 - K / q + KK) * n;
    }
    {
        // type 0, one-pole low-pass
        c.frequency2 = static_cast<float>(static_cast<double>(cutoff) * 1.05);
        const float fr = c.frequency2 * toneFilter2.inverseSampleRate;
        const double p = std::exp(static_cast<float>(-2.0 * 3.14159265358979323846 * fr));
        c.d1 = -p;
        c.d2 = 0.0;
        c.c0 = 1.0 - p;
        c.c1 = 0.0;
        c.c2 = 0.0;
    }
    return c;
}

// The coefficients always follow from the current frequencies (nothing else
// changes them, and SetSamplerate recomputes them), so the same cut-off
// again (a constant pitch with the envelope at the floor) needs no work.
bool QuillmereController::ToneFiltersAt(float cutoff) const
{
    return cutoff == toneFilter.frequency &&
           toneFilter2.frequency == static_cast<float>(static_cast<double>(cutoff) * 1.05);
}

void QuillmereController::SetToneFilters(const ToneCoefficients& c)
{
    toneFilter.frequency = c.frequency;
    toneFilter.b0 = c.b0;
    toneFilter.b1 = c.b1;
    toneFilter.b2 = c.b2;
    toneFilter.a1 = c.a1;
    toneFilter.a2 = c.a2;
    toneFilter2.frequency = c.frequency2;
    toneFilter2.b0 = c.c0;
    toneFilter2.b1 = c.c1;
    toneFilter2.b2 = c.c2;
    toneFilter2.a1 = c.d1;
    toneFilter2.a2 = c.d2;
}

QuillmereController::ToneCoefficients QuillmereController::CurrentToneFilters() const
{
    ToneCoefficients c;
    c.frequency = toneFilter.frequency;
    c.b0 = toneFilter.b0;
    c.b1 = toneFilter.b1;
    c.b2 = toneFilter.b2;
    c.a1 = toneFilter.a1;
    c.a2 = toneFilter.a2;
    c.frequency2 = toneFilter2.frequency;
    c.c0 = toneFilter2.b0;
    c.c1 = toneFilter2.b1;
    c.c2 = toneFilter2.b2;
    c.d1 = toneFilter2.a1;
    c.d2 = toneFilter2.a2;
    return c;
}

void QuillmereController::UpdateToneFilters(float cutoff)
{
    if (!ToneFiltersAt(cutoff))
        SetToneFilters(ToneCoefficientsFor(cutoff));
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

float QuillmereController::RenderSample()
{
    // 1. sweep.
    const float sw = SweepValue(sweepEnv.Step());

    // 2. LFO and its smoothed display value.
    lfoValue = LfoStep();
    lfoDisplayValue = lfoSmoother.Process(lfoValue);

    // 3. pitch.
    const float pitch = Pitch(PitchBase(), sw, lfoValue);

    // 4.-6. envelopes and amp (the velocity gain g is kept up to date by
    // UpdateVelocityGain).
    const float a2 = ampEnv.Step();
    const float a3 = clickEnv.Step();
    const float amp = a2 * velocityGain;

    // 7. noise, every sample in every mode.
    const float noise = noiseRandom.Step();

    // 8. the sound model. Where oscA plays `pitch` itself, its 2^x is the
    // filter key's, so it is computed once.
    float x;
    float pitchRatio;
    switch (mode)
    {
        case 1:
        {
            pitchRatio = Oscillator::NoteRatio(pitch);
            const float a = oscA.StepRatio(pitchRatio);
            x = oscB.Step(pitch + freqB + a * modB) + noiseGain * noise;
            break;
        }
        case 2:
        {
            pitchRatio = Oscillator::NoteRatio(pitch);
            const float a = oscA.StepRatio(pitchRatio);
            x = 0.5f * a + oscB.Step(pitch + freqC) + noiseGain * noise;
            break;
        }
        case 3:
        {
            const float bend = amp * egD;
            const float a = oscA.Step(pitch + bend);
            x = a + oscB.Step(pitch + freqD + bend) + noiseGain * noise;
            pitchRatio = -1.0f; // not computed
            break;
        }
        case 4:
        {
            pitchRatio = Oscillator::NoteRatio(pitch);
            const float a = oscA.StepRatio(pitchRatio);
            const float b = oscB.Step(pitch + freqE + a * modE + feedbackSample * fbE);
            feedbackSample = b;
            x = b + noiseGain * noise;
            break;
        }
        case 5:
            x = noise;
            pitchRatio = -1.0f;
            break;
        case 0:
        default:
            pitchRatio = Oscillator::NoteRatio(pitch);
            x = oscA.StepRatio(pitchRatio) + noiseGain * noise;
            break;
    }

    // 9. click.
    if (!ampEnv.ramp)
        x += Click(noise, a3);

    // 10. tone filter update, every fourth sample.
    if (filterCounter == 0)
        UpdateToneFilters(Cutoff(pitchRatio >= 0.0f ? pitchRatio : Oscillator::NoteRatio(pitch), lfoValue, amp));
    filterCounter = (filterCounter + 1) & 3;

    // 11. filters and level.
    float y = toneFilter.Process(x);
    y = toneFilter2.Process(y);
    return outputFilter.Process(y * amp);
}

namespace
{
// ratios[i] = Oscillator::NoteRatio(notes[i]): the same single-precision
// argument, then 2^x four at a time.
void NoteRatios(const float* notes, float* ratios, int count)
{
    for (int i = 0; i < count; ++i)
        ratios[i] = (notes[i] - 69.0f) * 0.0833333358f;
    Exp2Block(ratios, ratios, count);
}
} // namespace

void QuillmereController::GenerateBlock(float* out, int count)
{
    GenerateInto<kFull>(out, count);
}

namespace
{
// The filters of step 11 for up to four voices, lane v holding voice v:
// x and amps hold sample i of lane v at 4 i + v; out receives the samples the
// same way. Lanes without a voice run on zeros and are thrown away.
struct FilterLanes
{
    const unsigned char* setOf[4];
    const QuillmereController::ToneCoefficients* sets[4];
    Biquad* tone1[4];
    Biquad* tone2[4];
    Biquad* output[4];
    int voiceCount;
    int count;
    const float* x;
    const float* amps;
    float* out;
};

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_FILTER_LANES 1
// The 32-byte vectors stay inside the functions below (the helpers that take
// them are always inlined), so no call passes one; the compilers warn about
// the ABI of such a call regardless.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));

// Biquad::DirectFormOne, operation for operation, in each lane.
struct LaneHistory
{
    Double4 x1, x2, y1, y2;

    explicit LaneHistory(Biquad* const f[4])
        : x1{f[0]->x1, f[1]->x1, f[2]->x1, f[3]->x1}, x2{f[0]->x2, f[1]->x2, f[2]->x2, f[3]->x2},
          y1{f[0]->y1, f[1]->y1, f[2]->y1, f[3]->y1}, y2{f[0]->y2, f[1]->y2, f[2]->y2, f[3]->y2}
    {
    }

    __attribute__((always_inline)) Float4 Step(Float4 input, Double4 c0, Double4 c1, Double4 c2, Double4 d1,
                                               Double4 d2)
    {
        const Double4 in = __builtin_convertvector(input, Double4);
        return __builtin_convertvector(Biquad::DirectFormOne<Double4>(in, c0, c1, c2, d1, d2, x1, x2, y1, y2),
                                       Float4);
    }

    void StoreTo(Biquad* const f[4], int voiceCount) const
    {
        for (int v = 0; v < voiceCount; ++v)
            f[v]->SetHistory(x1[v], x2[v], y1[v], y2[v]);
    }
};

__attribute__((always_inline)) inline void FilterLanesBody(const FilterLanes& l)
{
    LaneHistory tone1(l.tone1), tone2(l.tone2), output(l.output);
    Biquad* const* const o = l.output;
    const Double4 o0 = {o[0]->b0, o[1]->b0, o[2]->b0, o[3]->b0};
    const Double4 o1 = {o[0]->b1, o[1]->b1, o[2]->b1, o[3]->b1};
    const Double4 o2 = {o[0]->b2, o[1]->b2, o[2]->b2, o[3]->b2};
    const Double4 oa1 = {o[0]->a1, o[1]->a1, o[2]->a1, o[3]->a1};
    const Double4 oa2 = {o[0]->a2, o[1]->a2, o[2]->a2, o[3]->a2};
    Double4 b0 = {}, b1 = {}, b2 = {}, a1 = {}, a2 = {}, c0 = {}, c1 = {}, c2 = {}, d1 = {}, d2 = {}; // set at i == 0
    for (int i = 0; i < l.count; ++i)
    {
        // The coefficient sets change at most every fourth sample.
        if (i == 0 || l.setOf[0][i] != l.setOf[0][i - 1] || l.setOf[1][i] != l.setOf[1][i - 1] ||
            l.setOf[2][i] != l.setOf[2][i - 1] || l.setOf[3][i] != l.setOf[3][i - 1])
        {
            const QuillmereController::ToneCoefficients& s0 = l.sets[0][l.setOf[0][i]];
            const QuillmereController::ToneCoefficients& s1 = l.sets[1][l.setOf[1][i]];
            const QuillmereController::ToneCoefficients& s2 = l.sets[2][l.setOf[2][i]];
            const QuillmereController::ToneCoefficients& s3 = l.sets[3][l.setOf[3][i]];
            b0 = Double4{s0.b0, s1.b0, s2.b0, s3.b0};
            b1 = Double4{s0.b1, s1.b1, s2.b1, s3.b1};
            b2 = Double4{s0.b2, s1.b2, s2.b2, s3.b2};
            a1 = Double4{s0.a1, s1.a1, s2.a1, s3.a1};
            a2 = Double4{s0.a2, s1.a2, s2.a2, s3.a2};
            c0 = Double4{s0.c0, s1.c0, s2.c0, s3.c0};
            c1 = Double4{s0.c1, s1.c1, s2.c1, s3.c1};
            c2 = Double4{s0.c2, s1.c2, s2.c2, s3.c2};
            d1 = Double4{s0.d1, s1.d1, s2.d1, s3.d1};
            d2 = Double4{s0.d2, s1.d2, s2.d2, s3.d2};
        }
        Float4 x, amp;
        std::memcpy(&x, l.x + 4 * i, sizeof(x));
        std::memcpy(&amp, l.amps + 4 * i, sizeof(amp));
        Float4 y = tone1.Step(x, b0, b1, b2, a1, a2);
        y = tone2.Step(y, c0, c1, c2, d1, d2);
        const Float4 result = output.Step(y * amp, o0, o1, o2, oa1, oa2);
        std::memcpy(l.out + 4 * i, &result, sizeof(result));
    }
    tone1.StoreTo(l.tone1, l.voiceCount);
    tone2.StoreTo(l.tone2, l.voiceCount);
    output.StoreTo(l.output, l.voiceCount);
}

void FilterLanesPlain(const FilterLanes& l)
{
    FilterLanesBody(l);
}

typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int64_t Long4 __attribute__((vector_size(32)));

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

// Oscillator::ReadTable, Advance and SlewLimit in each lane, operation for
// operation; each lane reads its own table.
__attribute__((always_inline)) inline Float4 ReadTableLanes(const float* const table[4], Double4 phase)
{
    const Double4 pos = phase * static_cast<double>(kWaveTableSize);
    const Int4 ipos = __builtin_convertvector(pos, Int4);
    const Int4 i0 = ipos & (kWaveTableSize - 1);
    const Int4 i1 = (ipos + 1) & (kWaveTableSize - 1);
    const Float4 frac = __builtin_convertvector(pos - __builtin_convertvector(ipos, Double4), Float4);
    const Float4 t0 = {table[0][i0[0]], table[1][i0[1]], table[2][i0[2]], table[3][i0[3]]};
    const Float4 t1 = {table[0][i1[0]], table[1][i1[1]], table[2][i1[2]], table[3][i1[3]]};
    return (1.0f - frac) * t0 + frac * t1;
}

__attribute__((always_inline)) inline Double4 AdvancedLanes(Double4 phase, Double4 increment)
{
    const Double4 advanced = phase + increment;
    return advanced >= 1.0 ? advanced - 1.0 : advanced;
}

__attribute__((always_inline)) inline Float4 SlewLimitLanes(Float4 s, Float4& slew, Float4 step)
{
    const Float4 out = (s - slew > step) ? slew + step : ((slew - s > step) ? slew - step : s);
    slew = out;
    return out;
}

// Four oscillators (one per lane) at one rate: the steps of
// Oscillator::StepRatio, operation for operation, in each lane. The table
// check and the table reads are per lane.
struct OscillatorLanes
{
    Oscillator* o[4];
    int voiceCount;
    const float (*tables)[kWaveTableSize];
    const float* limits;
    double half;
    float inverse;
    Double4 phase;
    Float4 slew, frequency, increment, low, high;
    int tableIndex[4];
    const float* table[4];

    OscillatorLanes(Oscillator* const oscillators[4], int count) : voiceCount(count)
    {
        const Oscillator& first = *oscillators[0];
        tables = first.tables;
        limits = first.tableLimits;
        half = first.halfSampleRate;
        inverse = first.inverseSampleRate;
        for (int v = 0; v < 4; ++v)
        {
            Oscillator& osc = *oscillators[v];
            o[v] = &osc;
            phase[v] = osc.phase;
            slew[v] = osc.slewState;
            frequency[v] = osc.frequency;
            increment[v] = osc.increment;
            tableIndex[v] = osc.tableIndex;
            low[v] = limits[osc.tableIndex];
            high[v] = limits[osc.tableIndex + 1];
            table[v] = tables[osc.tableIndex];
        }
    }

    __attribute__((always_inline)) Float4 StepRatio(Float4 ratio)
    {
        const Float4 fr = 440.0f * ratio;
        const Long4 below = half > __builtin_convertvector(fr, Double4);
        const Float4 halfRate = Float4{} + static_cast<float>(half);
        frequency = __builtin_convertvector(below, Int4) ? fr : halfRate;
        increment = frequency * inverse;
        const Float4 f = frequency;

        const Int4 same = (f <= low) & (f > high);
        if (!(same[0] & same[1] & same[2] & same[3]))
            for (int v = 0; v < 4; ++v)
                if (!same[v])
                {
                    const int k = Oscillator::TableIndex(f[v], half, limits, tableIndex[v]);
                    low[v] = limits[k];
                    high[v] = limits[k + 1];
                    table[v] = tables[k];
                }

        const Float4 s = ReadTableLanes(table, phase);
        phase = AdvancedLanes(phase, __builtin_convertvector(increment, Double4));
        const Float4 step = __builtin_convertvector(__builtin_convertvector(f, Double4) * 0.001, Float4);
        return SlewLimitLanes(s, slew, step);
    }

    void Store() const
    {
        for (int v = 0; v < voiceCount; ++v)
        {
            o[v]->phase = phase[v];
            o[v]->slewState = slew[v];
            o[v]->frequency = frequency[v];
            o[v]->increment = increment[v];
            o[v]->tableIndex = tableIndex[v];
        }
    }
};

// The sources of step 8 and the click of step 9 for up to four voices in
// one mode (1-4 or 0), one lane each: x receives sample i of lane v at
// 4 i + v. Lanes without a voice repeat voice 0 and are thrown away.
struct SourceLanes
{
    QuillmereController* voice[4];
    const float* ratiosA[4];
    const float* ratiosB[4];
    const float* pitches[4];
    const float* noises[4];
    const float* clicks[4];
    float* outA[4];
    int voiceCount;
    int count;
    int mode;
    float* x;
};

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
    Oscillator* a[4];
    Oscillator* b[4];
    Int4 click;
    for (int v = 0; v < 4; ++v)
    {
        a[v] = &l.voice[v]->oscA;
        b[v] = &l.voice[v]->oscB;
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
    OscillatorLanes oa(a, l.voiceCount);
    if (l.mode == 1 || l.mode == 4)
    {
        for (int i = 0; i < l.count; ++i)
        {
            const Float4 outA = oa.StepRatio(Row(l.ratiosA, i));
            for (int v = 0; v < 4; ++v)
                l.outA[v][i] = outA[v];
        }
        oa.Store();
        OscillatorLanes ob(b, l.voiceCount);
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
        ob.Store();
        for (int v = 0; v < l.voiceCount; ++v)
            l.voice[v]->feedbackSample = previous[v];
        return;
    }
    if (l.mode == 2 || l.mode == 3)
    {
        OscillatorLanes ob(b, l.voiceCount);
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
        oa.Store();
        ob.Store();
        return;
    }
    for (int i = 0; i < l.count; ++i)
    {
        const Float4 noise = Row(l.noises, i);
        finish(i, oa.StepRatio(Row(l.ratiosA, i)) + gain * noise, noise);
    }
    oa.Store();
}

// Mode 1's second half: B at the ratios that follow from A.
__attribute__((always_inline)) inline void SourceLanesBodyB(const SourceLanes& l)
{
    Oscillator* b[4];
    Int4 click;
    for (int v = 0; v < 4; ++v)
    {
        b[v] = &l.voice[v]->oscB;
        click[v] = l.voice[v]->ampEnv.ramp ? 0 : -1;
    }
    const float gain = l.voice[0]->noiseGain;
    const bool anyClick = click[0] | click[1] | click[2] | click[3];
    OscillatorLanes ob(b, l.voiceCount);
    for (int i = 0; i < l.count; ++i)
    {
        const Float4 noise = Row(l.noises, i);
        Float4 x = ob.StepRatio(Row(l.ratiosB, i)) + gain * noise;
        if (anyClick)
            x = WithClick(x, noise, Row(l.clicks, i), click);
        std::memcpy(l.x + 4 * i, &x, sizeof(x));
    }
    ob.Store();
}

void SourceLanesPlain(const SourceLanes& l, bool secondHalf)
{
    if (secondHalf)
        SourceLanesBodyB(l);
    else
        SourceLanesBody(l);
}


typedef uint32_t Uint4 __attribute__((vector_size(16)));

// The first pass of PrepareBlock (envelopes, LFO, noise, pitch, amplitude)
// for four voices, lane v holding voice v: each lane does the scalar pass's
// operations in the same precision and order. Masks are all ones for true.
struct RecurrenceLanes
{
    Float4 sweepValue, sweepOutput, sweepCoefficient;
    Float4 ampValue, ampOutput, ampCoefficient;
    Float4 clickValue, clickOutput, clickCoefficient;
    Int4 sweepRamp, ampRamp, clickRamp, triangle, up;
    Double4 lfoPhase;
    Float4 lfoIncrement;
    Uint4 noiseState, noiseMultiplier, noiseIncrement;
    Float4 noiseScale, gain;
    Double4 base, sweepRange, lfoDepth, sampleAndHold;
    int count;
    float* pitches[4];
    float* amps[4];
    float* clicks[4];
    float* noises[4];
    float* lfos[4];
};

// DecayEnvelope::Step in each lane.
__attribute__((always_inline)) inline Float4 EnvelopeLanes(Float4& value, Float4& output, Float4 coefficient,
                                                           Int4 ramp)
{
    const Int4 rising = (value > output) & ramp;
    const Float4 next = __builtin_convertvector(__builtin_convertvector(output, Double4) * 1.002 + 0.002, Float4);
    const Float4 limited = next < value ? next : value;
    output = rising ? limited : value;
    value = value * coefficient;
    return output;
}

__attribute__((always_inline)) inline void RecurrenceLanesBody(RecurrenceLanes& l)
{
    Float4 sweepValue = l.sweepValue, sweepOutput = l.sweepOutput;
    Float4 ampValue = l.ampValue, ampOutput = l.ampOutput;
    Float4 clickValue = l.clickValue, clickOutput = l.clickOutput;
    Double4 phase = l.lfoPhase;
    Uint4 state = l.noiseState;
    const Double4 increment = __builtin_convertvector(l.lfoIncrement, Double4);
    const Float4 zero = {}, one = zero + 1.0f, minusOne = zero - 1.0f, top = zero + 127.0f;
    for (int i = 0; i < l.count; ++i)
    {
        const Float4 e1 = EnvelopeLanes(sweepValue, sweepOutput, l.sweepCoefficient, l.sweepRamp);

        // LfoValueAt and AdvancedLfoPhase.
        const Long4 low = phase < 0.5;
        const Double4 t = low ? 2.0 * phase : -2.0 * (phase - 1.0);
        const Float4 triangleValue = 2.0f * __builtin_convertvector(t, Float4) - 1.0f;
        const Float4 squareValue = __builtin_convertvector(low, Int4) ? minusOne : one;
        const Float4 lfoNow = l.triangle ? triangleValue : squareValue;
        const Double4 advanced = phase + increment;
        phase = advanced >= 1.0 ? advanced - 1.0 : advanced;

        const Float4 a2 = EnvelopeLanes(ampValue, ampOutput, l.ampCoefficient, l.ampRamp);
        const Float4 a3 = EnvelopeLanes(clickValue, clickOutput, l.clickCoefficient, l.clickRamp);

        // RandomGenerator::Step: only the low 32 bits of the products count.
        state = (state * l.noiseMultiplier + l.noiseIncrement) & 0x7fffffffu;
        const Float4 noise = __builtin_convertvector((Int4) state, Float4) * l.noiseScale * 2.0f - 1.0f;

        // SweepValue and PitchFrom.
        const Float4 sw = l.up ? 1.0f - e1 : e1 - 1.0f;
        const Double4 sum = l.base + __builtin_convertvector(sw, Double4) * l.sweepRange +
                            __builtin_convertvector(lfoNow, Double4) * 20.5 * l.lfoDepth + l.sampleAndHold;
        Float4 pitch = __builtin_convertvector(sum, Float4);
        pitch = pitch >= 0.0f ? pitch : zero;
        pitch = pitch > 127.0f ? top : pitch;

        const Float4 amp = a2 * l.gain;
        for (int v = 0; v < 4; ++v)
        {
            l.pitches[v][i] = pitch[v];
            l.amps[v][i] = amp[v];
            l.clicks[v][i] = a3[v];
            l.noises[v][i] = noise[v];
            l.lfos[v][i] = lfoNow[v];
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

void RecurrenceLanesPlain(RecurrenceLanes& l)
{
    RecurrenceLanesBody(l);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void FilterLanesAvx(const FilterLanes& l)
{
    FilterLanesBody(l);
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
    RecurrenceLanesBody(l);
}
// Chosen when the library loads, never on the audio thread.
const bool haveAvx = CpuHas(CpuFeature::Avx);
#else
constexpr bool haveAvx = false;
#endif
#endif
} // namespace

namespace
{
#if defined(QUILLMERE_FILTER_LANES)
void RunSourceLanes(const SourceLanes& s, bool secondHalf, bool avx)
{
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
    {
        SourceLanesAvx(s, secondHalf);
        return;
    }
#endif
    (void) avx;
    SourceLanesPlain(s, secondHalf);
}
#endif

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
} // namespace

// Up to four sets (count above 4 counts as 4) with the arithmetic of
// ToneCoefficientsFor in each lane.
namespace
{
#if defined(QUILLMERE_FILTER_LANES)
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

void ToneSetsPlain(float inverse, double q, float inverse2, const float* cutoffs, int count,
                   QuillmereController::ToneCoefficients* sets)
{
    ToneSetsBody(inverse, q, inverse2, cutoffs, count, sets);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void ToneSetsAvx(float inverse, double q, float inverse2, const float* cutoffs,
                                                int count, QuillmereController::ToneCoefficients* sets)
{
    ToneSetsBody(inverse, q, inverse2, cutoffs, count, sets);
}
#endif
#endif
} // namespace

void QuillmereController::ToneCoefficientsForFour(const float* cutoffs, int count, ToneCoefficients* sets) const
{
#if defined(QUILLMERE_FILTER_LANES)
    ToneCoefficientsForFourWith(cutoffs, count, sets, haveAvx ? Lanes::Avx : Lanes::Plain);
#else
    ToneCoefficientsForFourWith(cutoffs, count, sets, Lanes::Scalar);
#endif
}

QuillmereController::Lanes QuillmereController::ToneCoefficientsForFourWith(const float* cutoffs, int count,
                                                                            ToneCoefficients* sets, Lanes lanes) const
{
    if (count > 4)
        count = 4;
#if defined(QUILLMERE_FILTER_LANES)
    if (lanes == Lanes::Avx && !haveAvx)
        lanes = Lanes::Plain;
#if defined(__x86_64__) || defined(__i386__)
    if (lanes == Lanes::Avx)
    {
        ToneSetsAvx(toneFilter.inverseSampleRate, toneFilter.q, toneFilter2.inverseSampleRate, cutoffs, count, sets);
        return lanes;
    }
#endif
    if (lanes == Lanes::Plain)
    {
        ToneSetsPlain(toneFilter.inverseSampleRate, toneFilter.q, toneFilter2.inverseSampleRate, cutoffs, count,
                      sets);
        return lanes;
    }
#else
    lanes = Lanes::Scalar;
#endif
    for (int v = 0; v < count; ++v)
        sets[v] = ToneCoefficientsFor(cutoffs[v]);
    return Lanes::Scalar;
}

// Whether the voices' oscillators can run as lanes: a mode with oscillators,
// and the same settings wherever the lanes share a value.
bool QuillmereController::SourcesInLanes(QuillmereController* const voices[], int voiceCount)
{
    if (voiceCount < 2 || voices[0]->mode == 5)
        return false;
    const QuillmereController& first = *voices[0];
    for (int v = 1; v < voiceCount; ++v)
    {
        const QuillmereController& other = *voices[v];
        if (other.mode != first.mode || !SameBits(other.noiseGain, first.noiseGain) ||
            !SameBits(other.freqE, first.freqE) || !SameBits(other.modE, first.modE) ||
            !SameBits(other.fbE, first.fbE))
            return false;
        for (const auto& [mine, theirs] : {std::pair{&other.oscA, &first.oscA}, {&other.oscB, &first.oscB}})
            if (mine->halfSampleRate != theirs->halfSampleRate ||
                !SameBits(mine->inverseSampleRate, theirs->inverseSampleRate) || mine->tables != theirs->tables)
                return false;
    }
    return true;
}

void QuillmereController::GenerateSeveral(QuillmereController* const voices[], int voiceCount, float* const out[],
                                          int count)
{
#if defined(QUILLMERE_FILTER_LANES)
    GenerateSeveralWith(voices, voiceCount, out, count, haveAvx ? Lanes::Avx : Lanes::Plain);
#else
    GenerateSeveralWith(voices, voiceCount, out, count, Lanes::Scalar);
#endif
}

#if defined(QUILLMERE_FILTER_LANES)
void QuillmereController::PrepareSeveral(QuillmereController* const voices[], int voiceCount, BlockScratch scratch[],
                                         int count, bool avx)
{
    RecurrenceLanes l;
    l.count = count;
    BlockScratch spare; // the lanes without a voice repeat the first and write here
    for (int v = 0; v < 4; ++v)
    {
        const QuillmereController& voice = *voices[v < voiceCount ? v : 0];
        BlockScratch& b = v < voiceCount ? scratch[v] : spare;
        b.count = count;
        l.sweepValue[v] = voice.sweepEnv.value;
        l.sweepOutput[v] = voice.sweepEnv.output;
        l.sweepCoefficient[v] = voice.sweepEnv.coefficient;
        l.sweepRamp[v] = voice.sweepEnv.ramp ? -1 : 0;
        l.ampValue[v] = voice.ampEnv.value;
        l.ampOutput[v] = voice.ampEnv.output;
        l.ampCoefficient[v] = voice.ampEnv.coefficient;
        l.ampRamp[v] = voice.ampEnv.ramp ? -1 : 0;
        l.clickValue[v] = voice.clickEnv.value;
        l.clickOutput[v] = voice.clickEnv.output;
        l.clickCoefficient[v] = voice.clickEnv.coefficient;
        l.clickRamp[v] = voice.clickEnv.ramp ? -1 : 0;
        l.triangle[v] = voice.lfoTriangle ? -1 : 0;
        l.up[v] = voice.sweepUp ? -1 : 0;
        l.lfoPhase[v] = voice.lfo.phase;
        l.lfoIncrement[v] = voice.lfo.increment;
        l.noiseState[v] = static_cast<uint32_t>(voice.noiseRandom.state);
        l.noiseMultiplier[v] = static_cast<uint32_t>(voice.noiseRandom.multiplier);
        l.noiseIncrement[v] = static_cast<uint32_t>(voice.noiseRandom.increment);
        l.noiseScale[v] = voice.noiseRandom.scale;
        l.gain[v] = voice.velocityGain;
        const PitchTerms terms = voice.CurrentPitchTerms();
        l.base[v] = terms.base;
        l.sweepRange[v] = terms.sweepRange;
        l.lfoDepth[v] = terms.lfoDepth;
        l.sampleAndHold[v] = terms.sampleAndHold;
        l.pitches[v] = b.pitches;
        l.amps[v] = b.amps;
        l.clicks[v] = b.clicks;
        l.noises[v] = b.noises;
        l.lfos[v] = b.lfos;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (avx)
        RecurrenceLanesAvx(l);
    else
#endif
        RecurrenceLanesPlain(l);
    (void) avx;
    for (int v = 0; v < voiceCount; ++v)
    {
        QuillmereController& voice = *voices[v];
        voice.sweepEnv.value = l.sweepValue[v];
        voice.sweepEnv.output = l.sweepOutput[v];
        voice.ampEnv.value = l.ampValue[v];
        voice.ampEnv.output = l.ampOutput[v];
        voice.clickEnv.value = l.clickValue[v];
        voice.clickEnv.output = l.clickOutput[v];
        voice.lfo.phase = l.lfoPhase[v];
        voice.noiseRandom.state = l.noiseState[v];
        voice.PrepareRest(scratch[v], count);
    }
}
#endif

QuillmereController::Lanes QuillmereController::GenerateSeveralWith(QuillmereController* const voices[],
                                                                    int voiceCount, float* const out[], int count,
                                                                    Lanes lanes)
{
#if defined(QUILLMERE_FILTER_LANES)
    if (lanes == Lanes::Avx && !haveAvx)
        lanes = Lanes::Plain;
#else
    lanes = Lanes::Scalar;
#endif
    if (voiceCount < 2)
        lanes = Lanes::Scalar;
    if (lanes == Lanes::Scalar)
    {
        for (int v = 0; v < voiceCount; ++v)
            voices[v]->GenerateInto<kFull>(out[v], count);
        return lanes;
    }
#if defined(QUILLMERE_FILTER_LANES)
    static const unsigned char noSets[kMaxBlock] = {};
    const ToneCoefficients zeroSet = {};
    Biquad spare[3][4]; // the filters of the lanes without a voice
    for (int done = 0; done < count;)
    {
        const int n = count - done < kMaxBlock ? count - done : kMaxBlock;
        BlockScratch scratch[4];
        alignas(16) float sources[4][kMaxBlock];
        alignas(16) float x[4 * kMaxBlock] = {};
        alignas(16) float amps[4 * kMaxBlock] = {};
        alignas(16) float filtered[4 * kMaxBlock];
        FilterLanes l;
        l.voiceCount = voiceCount;
        l.count = n;
        l.x = x;
        l.amps = amps;
        l.out = filtered;
        PrepareSeveral(voices, voiceCount, scratch, n, lanes == Lanes::Avx);
        if (SourcesInLanes(voices, voiceCount))
        {
            SourceLanes s;
            alignas(16) float unusedA[kMaxBlock];
            for (int v = 0; v < 4; ++v)
            {
                const int w = v < voiceCount ? v : 0;
                BlockScratch& b = scratch[w];
                s.voice[v] = voices[w];
                s.ratiosA[v] = b.ratiosA;
                s.ratiosB[v] = b.ratiosB;
                s.pitches[v] = b.pitches;
                s.noises[v] = b.noises;
                s.clicks[v] = b.clicks;
                s.outA[v] = v < voiceCount ? b.outA : unusedA;
            }
            s.voiceCount = voiceCount;
            s.count = n;
            s.mode = voices[0]->mode;
            s.x = x;
            const bool avx = lanes == Lanes::Avx;
            RunSourceLanes(s, false, avx);
            if (s.mode == 1)
            {
                for (int v = 0; v < voiceCount; ++v)
                {
                    BlockScratch& b = scratch[v];
                    float notes[kMaxBlock];
                    const float offset = voices[v]->freqB, depth = voices[v]->modB;
                    for (int i = 0; i < n; ++i)
                        notes[i] = b.pitches[i] + offset + b.outA[i] * depth;
                    NoteRatios(notes, b.ratiosB, n);
                }
                RunSourceLanes(s, true, avx);
            }
            for (int v = 0; v < voiceCount; ++v)
                voices[v]->SmoothLfo(scratch[v]);
        }
        else
        {
            for (int v = 0; v < voiceCount; ++v)
            {
                voices[v]->ProduceBlock<kSourceOnly>(scratch[v], sources[v]);
                for (int i = 0; i < n; ++i)
                    x[4 * i + v] = sources[v][i];
            }
        }
        for (int v = 0; v < 4; ++v)
        {
            if (v < voiceCount)
            {
                QuillmereController& voice = *voices[v];
                BlockScratch& b = scratch[v];
                for (int i = 0; i < n; ++i)
                    amps[4 * i + v] = b.amps[i];
                l.setOf[v] = b.setOf;
                l.sets[v] = b.sets;
                l.tone1[v] = &voice.toneFilter;
                l.tone2[v] = &voice.toneFilter2;
                l.output[v] = &voice.outputFilter;
            }
            else
            {
                l.setOf[v] = noSets;
                l.sets[v] = &zeroSet;
                l.tone1[v] = &spare[0][v];
                l.tone2[v] = &spare[1][v];
                l.output[v] = &spare[2][v];
            }
        }
#if defined(__x86_64__) || defined(__i386__)
        if (lanes == Lanes::Avx)
            FilterLanesAvx(l);
        else
#endif
            FilterLanesPlain(l);
        for (int v = 0; v < voiceCount; ++v)
            for (int i = 0; i < n; ++i)
                out[v][done + i] = filtered[4 * i + v];
        done += n;
    }
#endif
    return lanes;
}

// kStage kFull: out receives the voice's samples.
template <int kStage>
void QuillmereController::GenerateInto(float* out, int count)
{
    while (count > kMaxBlock)
    {
        GenerateInto<kStage>(out, kMaxBlock);
        out += kMaxBlock;
        count -= kMaxBlock;
    }
    if (count <= 0)
        return;

    BlockScratch b;
    PrepareBlock(b, count);
    ProduceBlock<kStage>(b, out);
}

// Steps 1-7 and 10 of a block of at most kMaxBlock samples: everything that
// does not need the oscillators' output. The tone filters are left at the
// block's last coefficient set.
void QuillmereController::PrepareBlock(BlockScratch& b, int count)
{
    b.count = count;

    // Pass 1: steps 1-7 (sweep, LFO, pitch, envelopes, amp, noise).
    // The state in locals: the stores to the block would otherwise make the
    // compiler reload every member after each of them.
    {
        const PitchTerms terms = CurrentPitchTerms();
        float sweepValue = sweepEnv.value, sweepOutput = sweepEnv.output;
        const float sweepCoefficient = sweepEnv.coefficient;
        const bool sweepRamp = sweepEnv.ramp;
        float ampValue = ampEnv.value, ampOutput = ampEnv.output;
        const float ampCoefficient = ampEnv.coefficient;
        const bool ampRamp = ampEnv.ramp;
        float clickValue = clickEnv.value, clickOutput = clickEnv.output;
        const float clickCoefficient = clickEnv.coefficient;
        const bool clickRamp = clickEnv.ramp;
        double lfoPhase = lfo.phase;
        const float lfoIncrement = lfo.increment;
        uint64_t noiseState = noiseRandom.state;
        const uint64_t noiseMultiplier = noiseRandom.multiplier, noiseIncrement = noiseRandom.increment;
        const float noiseScale = noiseRandom.scale;
        const float gain = velocityGain;
        // The recurrences first, then what follows from them sample by
        // sample, which the compiler can run several samples at a time.
        float sweeps[kMaxBlock];
        const bool triangle = lfoTriangle, up = sweepUp;
        for (int i = 0; i < count; ++i)
        {
            sweeps[i] = DecayEnvelope::Step(sweepValue, sweepOutput, sweepCoefficient, sweepRamp);
            b.lfos[i] = LfoValueAt(lfoPhase, triangle);
            lfoPhase = AdvancedLfoPhase(lfoPhase, lfoIncrement);
            b.amps[i] = DecayEnvelope::Step(ampValue, ampOutput, ampCoefficient, ampRamp);
            b.clicks[i] = DecayEnvelope::Step(clickValue, clickOutput, clickCoefficient, clickRamp);
            b.noises[i] = RandomGenerator::Step(noiseState, noiseMultiplier, noiseIncrement, noiseScale);
        }
        for (int i = 0; i < count; ++i)
        {
            b.pitches[i] = PitchFrom(terms, SweepValue(sweeps[i], up), b.lfos[i]);
            b.amps[i] = b.amps[i] * gain;
        }
        sweepEnv.value = sweepValue;
        sweepEnv.output = sweepOutput;
        ampEnv.value = ampValue;
        ampEnv.output = ampOutput;
        clickEnv.value = clickValue;
        clickEnv.output = clickOutput;
        lfo.phase = lfoPhase;
        noiseRandom.state = noiseState;
    }
    PrepareRest(b, count);
}

void QuillmereController::PrepareRest(BlockScratch& b, int count)
{
    b.count = count;
    lfoValue = b.lfos[count - 1];

    // Pass 2: the 2^x of the operators' notes wherever a note does not
    // depend on the previous sample, four at a time (Exp2Block).
    bool haveKeyRatio = true; // ratiosA[i] is also the filter key's 2^x
    switch (mode)
    {
        case 2:
        {
            float notes[kMaxBlock];
            for (int i = 0; i < count; ++i)
                notes[i] = b.pitches[i] + freqC;
            NoteRatios(b.pitches, b.ratiosA, count);
            NoteRatios(notes, b.ratiosB, count);
            break;
        }
        case 3:
        {
            haveKeyRatio = false;
            float notesA[kMaxBlock], notesB[kMaxBlock];
            for (int i = 0; i < count; ++i)
            {
                const float bend = b.amps[i] * egD;
                notesA[i] = b.pitches[i] + bend;
                notesB[i] = b.pitches[i] + freqD + bend;
            }
            NoteRatios(notesA, b.ratiosA, count);
            NoteRatios(notesB, b.ratiosB, count);
            break;
        }
        case 5:
            haveKeyRatio = false;
            break;
        default: // 0, 1, 4
            NoteRatios(b.pitches, b.ratiosA, count);
            break;
    }

    // Step 10: the filter schedule, which needs no oscillator output. First
    // the cut-offs of the updates (every fourth sample: at most 16 for 64
    // samples), then their coefficient sets, which do not depend on each
    // other and so overlap instead of waiting for each other's divisions.
    // Set 0 is the current one; the same cut-off again keeps the set before.
    // The updates fall on the samples where the counter is 0: from the
    // first such sample on, every fourth.
    const int first = (4 - filterCounter) & 3;
    // The amplitudes' 1.5th powers first, four at a time, and the cut-off
    // curve's 10^x where its input moves (an LFO to the filter).
    int updates = 0;
    float curves[kMaxBlock / 4 + 1], inputs[kMaxBlock / 4 + 1], powers[kMaxBlock / 4 + 1];
    bool curveMoves = false;
    for (int i = first; i < count; i += 4)
    {
        const float w = CutoffCurveInput(b.lfos[i]);
        curveMoves |= !(w == cutoffCurveInput);
        inputs[updates] = w;
        curves[updates++] = b.amps[i];
    }
    ThreeHalvesPowerBlock(curves, curves, updates);
    if (curveMoves)
    {
        for (int j = 0; j < updates; ++j)
            powers[j] = CutoffCurveExponent(inputs[j]);
        TenToThePowerBlock(powers, powers, updates);
    }
    for (int j = 0; j < updates; ++j)
    {
        const int i = first + 4 * j;
        const float curve = b.amps[i] == 0.0f ? 0.0f : curves[j];
        b.cutoffs[j] = CutoffWithCurve(haveKeyRatio ? b.ratiosA[i] : Oscillator::NoteRatio(b.pitches[i]), inputs[j],
                                       curve, curveMoves ? powers + j : nullptr);
    }
    for (int i = 0; i < count; ++i)
        b.setOf[i] = static_cast<unsigned char>(i < first ? 0 : (i - first) / 4 + 1);
    filterCounter = (filterCounter + count) & 3;
    // A set's frequencies are its cut-off's, so which updates repeat the set
    // before is known from the cut-offs alone; the others are computed four
    // at a time.
    b.sets[0] = CurrentToneFilters();
    bool repeats[kMaxBlock / 4 + 4];
    {
        float frequency = b.sets[0].frequency, frequency2 = b.sets[0].frequency2;
        for (int j = 0; j < updates; ++j)
        {
            const float cutoff = b.cutoffs[j];
            const float cutoff2 = static_cast<float>(static_cast<double>(cutoff) * 1.05);
            repeats[j] = cutoff == frequency && frequency2 == cutoff2;
            frequency = cutoff;
            frequency2 = cutoff2;
        }
    }
    ToneCoefficients fresh[kMaxBlock / 4 + 4];
    for (int j = 0; j < updates; j += 4)
    {
        bool all = true;
        for (int m = j; m < j + 4 && m < updates; ++m)
            all &= repeats[m];
        if (!all)
            ToneCoefficientsForFour(b.cutoffs + j, updates - j, fresh + j);
    }
    for (int j = 1; j <= updates; ++j)
        b.sets[j] = repeats[j - 1] ? b.sets[j - 1] : fresh[j - 1];
    if (updates > 0)
        SetToneFilters(b.sets[updates]);
}

// Step 8 (the sound model) and then, per sample, steps 9 and 11, for a block
// PrepareBlock has prepared.
template <int kStage>
void QuillmereController::ProduceBlock(BlockScratch& b, float* out)
{
    const int count = b.count;
    const float gain = noiseGain;
    OscillatorRun a(oscA), o(oscB);
    switch (mode)
    {
        case 1:
        {
            for (int i = 0; i < count; ++i)
                b.outA[i] = a.StepRatio(b.ratiosA[i]);
            float notes[kMaxBlock];
            const float offset = freqB, depth = modB;
            for (int i = 0; i < count; ++i)
                notes[i] = b.pitches[i] + offset + b.outA[i] * depth;
            NoteRatios(notes, b.ratiosB, count);
            FinishBlock<kStage>(b, out, [&](int i) { return o.StepRatio(b.ratiosB[i]) + gain * b.noises[i]; });
            break;
        }
        case 2:
            for (int i = 0; i < count; ++i)
                b.outA[i] = a.StepRatio(b.ratiosA[i]);
            FinishBlock<kStage>(b, out, [&](int i) {
                return 0.5f * b.outA[i] + o.StepRatio(b.ratiosB[i]) + gain * b.noises[i];
            });
            break;
        case 3:
            for (int i = 0; i < count; ++i)
                b.outA[i] = a.StepRatio(b.ratiosA[i]);
            FinishBlock<kStage>(b, out, [&](int i) {
                return b.outA[i] + o.StepRatio(b.ratiosB[i]) + gain * b.noises[i];
            });
            break;
        case 4:
        {
            for (int i = 0; i < count; ++i)
                b.outA[i] = a.StepRatio(b.ratiosA[i]);
            // The feedback chain runs one sample after the other; running the
            // filters in the same loop lets the two overlap.
            const float offset = freqE, depth = modE, feedback = fbE;
            float previous = feedbackSample;
            FinishBlock<kStage>(b, out, [&](int i) {
                const float x = o.Step(b.pitches[i] + offset + b.outA[i] * depth + previous * feedback);
                previous = x;
                return x + gain * b.noises[i];
            });
            feedbackSample = previous;
            break;
        }
        case 5:
            FinishBlock<kStage>(b, out, [&](int i) { return b.noises[i]; });
            break;
        case 0:
        default:
            FinishBlock<kStage>(b, out, [&](int i) { return a.StepRatio(b.ratiosA[i]) + gain * b.noises[i]; });
            break;
    }
    a.Store();
    o.Store();
}

// Steps 9 and 11 for the block, with X of sample i from source(i) (called
// once per sample, in order), and the LFO smoother of step 2: the four
// filters, each sample in order, with their histories in registers.
// kSourceOnly: out receives X itself, and no filter but the LFO smoother
// runs (GenerateSeveral runs the others).
template <int kStage, typename Source>
inline void QuillmereController::FinishBlock(const BlockScratch& b, float* out, Source source)
{
    const bool click = !ampEnv.ramp;
    if (kStage == kSourceOnly)
    {
        for (int i = 0; i < b.count; ++i)
        {
            float x = source(i);
            if (click)
                x += Click(b.noises[i], b.clicks[i]);
            out[i] = x;
        }
    }
#if defined(QUILLMERE_PAIRED_FILTERS)
    else if (smoothsLfoDisplay)
    {
        // The LFO smoother runs beside the first tone filter, in the other
        // lane of its vector.
        PairedBiquads first(toneFilter, lfoSmoother);
        BiquadRun tone2(toneFilter2), output(outputFilter);
        const double o0 = outputFilter.b0, o1 = outputFilter.b1, o2 = outputFilter.b2, oa1 = outputFilter.a1,
                     oa2 = outputFilter.a2;
        int current = -1;
        for (int i = 0; i < b.count; ++i)
        {
            float x = source(i);
            if (click)
                x += Click(b.noises[i], b.clicks[i]);
            const int set = b.setOf[i];
            const QuillmereController::ToneCoefficients& c = b.sets[set];
            if (set != current)
            {
                current = set;
                first.SetFirst(c.b0, c.b1, c.b2, c.a1, c.a2);
            }
            float y = static_cast<float>(first.Step(x, b.lfos[i])[0]);
            y = tone2.Step(y, c.c0, c.c1, c.c2, c.d1, c.d2);
            out[i] = output.Step(y * b.amps[i], o0, o1, o2, oa1, oa2);
        }
        first.StoreTo(toneFilter, lfoSmoother);
        tone2.StoreTo(toneFilter2);
        output.StoreTo(outputFilter);
        lfoDisplayValue = lfoSmoother.lastOutput;
        return;
    }
#endif
    else
    {
        BiquadRun tone1(toneFilter), tone2(toneFilter2), output(outputFilter);
        const double o0 = outputFilter.b0, o1 = outputFilter.b1, o2 = outputFilter.b2, oa1 = outputFilter.a1,
                     oa2 = outputFilter.a2;
        for (int i = 0; i < b.count; ++i)
        {
            float x = source(i);
            if (click)
                x += Click(b.noises[i], b.clicks[i]);
            const QuillmereController::ToneCoefficients& c = b.sets[b.setOf[i]];
            float y = tone1.Step(x, c.b0, c.b1, c.b2, c.a1, c.a2);
            y = tone2.Step(y, c.c0, c.c1, c.c2, c.d1, c.d2);
            out[i] = output.Step(y * b.amps[i], o0, o1, o2, oa1, oa2);
        }
        tone1.StoreTo(toneFilter);
        tone2.StoreTo(toneFilter2);
        output.StoreTo(outputFilter);
    }

    SmoothLfo(b);
}

// Step 2's smoothed LFO, for a block. It only feeds the editor's lamp, so a
// voice nobody displays skips it.
void QuillmereController::SmoothLfo(const BlockScratch& b)
{
    if (smoothsLfoDisplay)
    {
        BiquadRun smooth(lfoSmoother);
        float smoothed = lfoDisplayValue;
        for (int i = 0; i < b.count; ++i)
            smoothed = smooth.Step(b.lfos[i]);
        smooth.StoreTo(lfoSmoother);
        lfoDisplayValue = smoothed;
    }
}

void QuillmereController::RenderBlock(float* left, float* right, int count)
{
    while (count > 0)
    {
        const int n = count < kMaxBlock ? count : kMaxBlock;
        RenderPiece(left, right, n);
        left += n;
        right += n;
        count -= n;
    }
    publishedLfoDisplayValue.store(lfoDisplayValue, std::memory_order_relaxed);
}

void QuillmereController::RenderPiece(float* left, float* right, int count)
{
    float mono[kMaxBlock];
    AdvanceActivity(count);
    if (FallAsleep())
    {
        if (GenerateAsleep(mono, count))
        {
            effects.AdvanceSilent(count);
            delay.Process(mono, left, right, count); // mono is zero
            return;
        }
    }
    else
    {
        GenerateBlock(mono, count);
    }

    // 3. effects chain: hi-pass, fold, distortion, redux, low shelf, high shelf.
    effects.Process(mono, count);

    EndPiece(mono, left, right, count);
}

void QuillmereController::RenderFour(QuillmereController* const voices[4], float* const left[4],
                                     float* const right[4], int count)
{
    for (int done = 0; done < count;)
    {
        const int n = count - done < kMaxBlock ? count - done : kMaxBlock;
        float mono[4][kMaxBlock];
        bool silent[4] = {false, false, false, false};
        bool anySilent = false;
        QuillmereController* sounding[4];
        float* soundingMono[4];
        int soundingCount = 0;
        for (int v = 0; v < 4; ++v)
        {
            voices[v]->AdvanceActivity(n);
            if (voices[v]->FallAsleep())
            {
                silent[v] = voices[v]->GenerateAsleep(mono[v], n);
                anySilent |= silent[v];
            }
            else
            {
                sounding[soundingCount] = voices[v];
                soundingMono[soundingCount++] = mono[v];
            }
        }
        GenerateSeveral(sounding, soundingCount, soundingMono, n);
        EffectsChain* const chains[4] = {&voices[0]->effects, &voices[1]->effects, &voices[2]->effects,
                                         &voices[3]->effects};
        float* const blocks[4] = {mono[0], mono[1], mono[2], mono[3]};
        if (!anySilent)
            EffectsChain::ProcessFour(chains, blocks, n);
        else
            for (int v = 0; v < 4; ++v)
            {
                if (silent[v])
                    chains[v]->AdvanceSilent(n);
                else
                    chains[v]->Process(blocks[v], n);
            }
        DelayBlock* const delays[4] = {&voices[0]->delay, &voices[1]->delay, &voices[2]->delay, &voices[3]->delay};
        const float* const dry[4] = {mono[0], mono[1], mono[2], mono[3]};
        float* const toLeft[4] = {left[0] + done, left[1] + done, left[2] + done, left[3] + done};
        float* const toRight[4] = {right[0] + done, right[1] + done, right[2] + done, right[3] + done};
        for (int v = 0; v < 4; ++v)
            if (!silent[v])
                voices[v]->ApplyOutputGain(mono[v], n);
        DelayBlock::ProcessFour(delays, dry, toLeft, toRight, n);
        done += n;
    }
    for (int v = 0; v < 4; ++v)
        voices[v]->publishedLfoDisplayValue.store(voices[v]->lfoDisplayValue, std::memory_order_relaxed);
}

void QuillmereController::AdvanceActivity(int count)
{
    const float level = activityLevel - 0.00004f * static_cast<float>(count);
    activityLevel = level > 0.0f ? level : 0.0f;
    publishedActivityLevel.store(activityLevel, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Sleep (the rule is in the header, beside kSleepFloor)
//
// A sleeping voice feeds its output filter +0, so once that filter's history
// and the effects chain's are zero its output is zero and only the LFO, the
// sweep envelope and the delay's positions move.
// ---------------------------------------------------------------------------

bool QuillmereController::CanSleep() const
{
    auto finite = [](const Biquad& f) {
        return std::isfinite(f.x1) && std::isfinite(f.x2) && std::isfinite(f.y1) && std::isfinite(f.y2);
    };
    return shortcuts && ampEnv.value < kSleepFloor && ampEnv.output < kSleepFloor && clickEnv.value < kSleepFloor &&
           clickEnv.output < kSleepFloor && finite(toneFilter) && finite(toneFilter2);
}

bool QuillmereController::FallAsleep()
{
    if (!CanSleep())
        return false;
    ampEnv.value = ampEnv.output = 0.0f;
    clickEnv.value = clickEnv.output = 0.0f;
    ++sleepingPieces;
    return true;
}

bool QuillmereController::OutputAtRest() const
{
    const Biquad& o = outputFilter;
    return std::isfinite(outputGain) && o.x1 == 0.0 && o.x2 == 0.0 && o.y1 == 0.0 && o.y2 == 0.0 && effects.AtRest();
}

// The LFO over count sleeping samples: the same phase and lfoValue as
// count steps, in one exact jump where JumpPhase can; the display follows.
void QuillmereController::AdvanceLfoAsleep(int64_t count)
{
    if (count <= 0)
        return;
    double last = lfo.phase;
    if (JumpPhase(last, lfo.increment, count - 1))
    {
        lfoValue = LfoValueAt(last);
        JumpPhase(last, lfo.increment, 1);
        lfo.phase = last;
    }
    else
    {
        for (int64_t i = 0; i < count; ++i)
            lfoValue = LfoStep();
    }
    lfoDisplayValue = lfoValue;
    const double v = lfoValue;
    lfoSmoother.SetHistory(v, v, v, v);
}

bool QuillmereController::GenerateAsleep(float* mono, int count)
{
    if (sweepEnv.value < kSleepFloor && sweepEnv.output < kSleepFloor)
        sweepEnv.value = sweepEnv.output = 0.0f;
    if (!(sweepEnv.value == 0.0f && sweepEnv.output == 0.0f && std::isfinite(sweepEnv.coefficient)))
        for (int i = 0; i < count; ++i)
            sweepEnv.Step();
    AdvanceLfoAsleep(count);
    if (OutputAtRest())
    {
        // Zeros in give zeros out; two steps also turn a history of -0
        // (left by y x amp for a negative y) into the +0 that the rest of
        // the piece would leave.
        for (int i = 0; i < count && i < 2; ++i)
            outputFilter.Process(0.0f);
        std::fill(mono, mono + count, 0.0f);
        ++silentPieces;
        return true;
    }
    if (outputFilter.RestsOnZeros())
    {
        // Only the effects are still settling (a low hi-pass takes seconds
        // to reach exact zero); the output filter would give +0 throughout.
        std::fill(mono, mono + count, 0.0f);
        outputFilter.SetHistory(0.0, 0.0, 0.0, 0.0);
        ++restingFilterPieces;
        return false;
    }
    for (int i = 0; i < count; ++i)
        mono[i] = outputFilter.Process(0.0f);
    return false;
}

bool QuillmereController::CanSkip() const
{
    return CanSleep() && ampEnv.value == 0.0f && ampEnv.output == 0.0f && clickEnv.value == 0.0f &&
           clickEnv.output == 0.0f && sweepEnv.value == 0.0f && sweepEnv.output == 0.0f &&
           std::isfinite(sweepEnv.coefficient) && activityLevel == 0.0f && OutputAtRest() && delay.QuietAhead();
}

void QuillmereController::SkipAsleep(int count)
{
    AdvanceLfoAsleep(count);
    effects.AdvanceSilent(count);
    delay.AdvanceQuiet(count);
    publishedLfoDisplayValue.store(lfoDisplayValue, std::memory_order_relaxed);
}

// 4.-7. of the per-voice path, after the effects chain.
void QuillmereController::EndPiece(float* mono, float* left, float* right, int count)
{
    ApplyOutputGain(mono, count);

    // 6.-7. stereo delay; guard 2 is inside DelayBlock::Process.
    delay.Process(mono, left, right, count);
}

void QuillmereController::ApplyOutputGain(float* mono, int count)
{
    // 4.-5. output gain and guard 1 (a runaway sample is above 1e6 or not
    // finite), in one pass.
    if (!ScaleWithin(mono, count, outputGain, 1000000.0f))
    {
        ClearRunningState();
        for (int i = 0; i < count; ++i)
            mono[i] = 0.0f;
    }
}

void QuillmereController::ClearRunningState()
{
    oscA.phase = 0.0;
    oscB.phase = 0.0;
    lfo.phase = 0.0;
    toneFilter.Clear();
    toneFilter2.Clear();
    outputFilter.Clear();
    lfoSmoother.Clear();
    effects.Clear(); // hiPass, lowShelf, highShelf histories and reduxPhase
    sweepEnv.value = 0.0f;
    ampEnv.value = 0.0f;
    clickEnv.value = 0.0f;
    feedbackSample = 0.0f;
    filterCounter = 0;
}

} // namespace Quillmere
