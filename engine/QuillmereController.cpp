// The voice's settings: construction, engine rate, parameters, triggers and
// the tone filters' design. Rendering lives in VoiceRender.cpp, VoiceBlock.cpp
// and VoiceLanes.cpp.

#include "QuillmereController.h"

#include "VoiceSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmere
{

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

} // namespace Quillmere
