#include "EffectsChain.h"

#include "BlockMath.h"

#include <cmath>
#include <initializer_list>

namespace Quillmere
{

namespace
{
// Shelf gains are limited to +-60 dB; NaN would make every coefficient NaN and
// silence the voice for good, so it reads as flat instead.
float LimitShelfGain(float dB)
{
    if (!(dB == dB))
        return 0.0f;
    if (dB > 60.0f)
        return 60.0f;
    if (dB < -60.0f)
        return -60.0f;
    return dB;
}
} // namespace

EffectsChain::EffectsChain()
{
    hiPass.Design(Biquad::HighPass, 10.0f, 0.6f, 0.0f, 48000.0f);
    lowShelf.Design(Biquad::LowShelf, 90.0f, 0.707f, 0.0f, 48000.0f);
    highShelf.Design(Biquad::HighShelf, 4000.0f, 0.707f, 0.0f, 48000.0f);
}

void EffectsChain::SetSamplerate(int rate)
{
    if (rate <= 0)
        return; // a rate of 0 would divide by zero in every design below
    sampleRate = rate;
    for (Biquad* filter : {&hiPass, &lowShelf, &highShelf})
    {
        filter->SetSampleRate(static_cast<float>(rate));
        filter->Clear();
        filter->Update();
    }
    reduxPhase = 0.0f;
}

void EffectsChain::SetFold(float amount)
{
    fold = amount;
}

void EffectsChain::SetDistort(float amount)
{
    distort = amount;
}

void EffectsChain::SetReduxFrequency(double hz)
{
    reduxRatio = static_cast<float>(hz / static_cast<double>(sampleRate));
}

void EffectsChain::SetHiPassFrequency(float hz)
{
    hiPass.frequency = hz;
    hiPass.Update();
}

void EffectsChain::SetLowShelfGain(float dB)
{
    lowShelf.gain = LimitShelfGain(dB);
    lowShelf.Update();
}

void EffectsChain::SetHighShelfGain(float dB)
{
    highShelf.gain = LimitShelfGain(dB);
    highShelf.Update();
}

void EffectsChain::Process(float* block, int count)
{
    if (count <= 0)
        return;

    // NaN settings compare false and leave a stage off.
    const bool folding = fold > 0.0f;
    const bool distorting = distort > 0.0f;
    const bool reducing = reduxRatio < 1.0f;

    // Each stage must see exactly the samples it saw when the stages ran one
    // after the other; running several of them in one loop only lets their
    // independent recurrences (the filters' histories, the redux phase)
    // overlap. The sine is a library call, which would force the filters'
    // state out of registers, and the tanh runs several samples at once, so
    // both keep loops of their own.
    BiquadRun high(hiPass);
    if (folding || distorting)
    {
        for (int i = 0; i < count; ++i)
            block[i] = high.Step(block[i]);
        high.StoreTo(hiPass);

        if (folding)
        {
            const double g = 0.5 + static_cast<double>(15.0f * (fold * fold));
            for (int i = 0; i < count; ++i)
                block[i] = static_cast<float>(static_cast<double>(block[i]) * g);
            for (int i = 0; i < count; ++i)
                block[i] = std::sin(block[i]);
        }
        if (distorting)
        {
            const float k = 1.0f + 15.0f * (distort * distort);
            for (int i = 0; i < count; ++i)
                block[i] *= k;
            TanhBlock(block, count);
        }
    }

    BiquadRun low(lowShelf);
    BiquadRun top(highShelf);
    const bool hiPassDone = folding || distorting;
    if (reducing)
    {
        float phase = reduxPhase;
        float held = reduxHeld;
        const float ratio = reduxRatio;
        for (int i = 0; i < count; ++i)
        {
            const float in = hiPassDone ? block[i] : high.Step(block[i]);
            phase += ratio;
            if (phase >= 1.0f)
            {
                held = in;
                phase -= 1.0f;
            }
            block[i] = top.Step(low.Step(held));
        }
        reduxPhase = phase;
        reduxHeld = held;
    }
    else if (hiPassDone)
    {
        for (int i = 0; i < count; ++i)
            block[i] = top.Step(low.Step(block[i]));
    }
    else
    {
        for (int i = 0; i < count; ++i)
            block[i] = top.Step(low.Step(high.Step(block[i])));
    }
    if (!hiPassDone)
        high.StoreTo(hiPass);
    low.StoreTo(lowShelf);
    top.StoreTo(highShelf);
}

void EffectsChain::Clear()
{
    hiPass.Clear();
    lowShelf.Clear();
    highShelf.Clear();
    reduxPhase = 0.0f;
}

} // namespace Quillmere
