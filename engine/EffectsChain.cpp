#include "EffectsChain.h"

#include "BlockMath.h"
#include "CpuFeatures.h"

#include <cmath>
#include <cstring>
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
bool SameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Four filters with one coefficient set, over four interleaved blocks
// (sample i of chain v at 4 i + v): the difference equation of
// Biquad::DirectFormOne, operation for operation, in the lanes of a vector.
#if defined(__GNUC__) || defined(__clang__)
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));

__attribute__((always_inline)) inline void FilterLanesBody(Biquad* const filters[4], float* interleaved, int count)
{
    const Biquad& f = *filters[0];
    const double c0 = f.b0, c1 = f.b1, c2 = f.b2, d1 = f.a1, d2 = f.a2;
    Double4 x1 = {filters[0]->x1, filters[1]->x1, filters[2]->x1, filters[3]->x1};
    Double4 x2 = {filters[0]->x2, filters[1]->x2, filters[2]->x2, filters[3]->x2};
    Double4 y1 = {filters[0]->y1, filters[1]->y1, filters[2]->y1, filters[3]->y1};
    Double4 y2 = {filters[0]->y2, filters[1]->y2, filters[2]->y2, filters[3]->y2};
    for (int i = 0; i < count; ++i)
    {
        Float4 in4;
        std::memcpy(&in4, interleaved + 4 * i, sizeof(in4));
        const Double4 in = __builtin_convertvector(in4, Double4);
        const Double4 out = c0 * in + c1 * x1 + c2 * x2 - d1 * y1 - d2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        const Float4 out4 = __builtin_convertvector(out, Float4);
        std::memcpy(interleaved + 4 * i, &out4, sizeof(out4));
    }
    for (int v = 0; v < 4; ++v)
        filters[v]->SetHistory(x1[v], x2[v], y1[v], y2[v]);
}

void FilterLanesPlain(Biquad* const filters[4], float* interleaved, int count)
{
    FilterLanesBody(filters, interleaved, count);
}

#if defined(__x86_64__) || defined(__i386__)
// The 32-byte vectors stay inside these functions (always inlined), so no
// call passes one.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
__attribute__((target("avx"))) void FilterLanesAvx(Biquad* const filters[4], float* interleaved, int count)
{
    FilterLanesBody(filters, interleaved, count);
}

using FilterLanesFunction = void (*)(Biquad* const[4], float*, int);
FilterLanesFunction ChooseFilterLanes()
{
    return CpuHas(CpuFeature::Avx) ? FilterLanesAvx : FilterLanesPlain;
}
// Chosen when the library loads, never on the audio thread.
const FilterLanesFunction filterLanes = ChooseFilterLanes();
#else
void (*const filterLanes)(Biquad* const[4], float*, int) = FilterLanesPlain;
#endif
#else
void filterLanes(Biquad* const filters[4], float* interleaved, int count)
{
    for (int v = 0; v < 4; ++v)
    {
        BiquadRun run(*filters[v]);
        for (int i = 0; i < count; ++i)
            interleaved[4 * i + v] = run.Step(interleaved[4 * i + v]);
        run.StoreTo(*filters[v]);
    }
}
#endif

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

void EffectsChain::ProcessFour(EffectsChain* const chains[4], float* const blocks[4], int count)
{
    if (count <= 0)
        return;
    const EffectsChain& first = *chains[0];
    bool shared = count <= kMaxLanesBlock;
    for (int v = 1; v < 4 && shared; ++v)
    {
        const EffectsChain& c = *chains[v];
        shared = c.hiPass.SameCoefficients(first.hiPass) && c.lowShelf.SameCoefficients(first.lowShelf) &&
                 c.highShelf.SameCoefficients(first.highShelf) && SameFloat(c.fold, first.fold) &&
                 SameFloat(c.distort, first.distort) && SameFloat(c.reduxRatio, first.reduxRatio);
    }
    if (!shared)
    {
        for (int v = 0; v < 4; ++v)
            chains[v]->Process(blocks[v], count);
        return;
    }

    // Every stage sees, per chain, exactly the samples Process gives it; only
    // the order in which the chains' samples are visited differs.
    float interleaved[4 * kMaxLanesBlock];
    for (int i = 0; i < count; ++i)
        for (int v = 0; v < 4; ++v)
            interleaved[4 * i + v] = blocks[v][i];
    const int all = 4 * count;

    Biquad* hiPasses[4] = {&chains[0]->hiPass, &chains[1]->hiPass, &chains[2]->hiPass, &chains[3]->hiPass};
    filterLanes(hiPasses, interleaved, count);

    if (first.fold > 0.0f)
    {
        const double g = 0.5 + static_cast<double>(15.0f * (first.fold * first.fold));
        for (int i = 0; i < all; ++i)
            interleaved[i] = static_cast<float>(static_cast<double>(interleaved[i]) * g);
        for (int i = 0; i < all; ++i)
            interleaved[i] = std::sin(interleaved[i]);
    }
    if (first.distort > 0.0f)
    {
        const float k = 1.0f + 15.0f * (first.distort * first.distort);
        for (int i = 0; i < all; ++i)
            interleaved[i] *= k;
        TanhBlock(interleaved, all);
    }
    if (first.reduxRatio < 1.0f)
    {
        const float ratio = first.reduxRatio;
        for (int v = 0; v < 4; ++v)
        {
            float phase = chains[v]->reduxPhase;
            float held = chains[v]->reduxHeld;
            for (int i = 0; i < count; ++i)
            {
                phase += ratio;
                if (phase >= 1.0f)
                {
                    held = interleaved[4 * i + v];
                    phase -= 1.0f;
                }
                interleaved[4 * i + v] = held;
            }
            chains[v]->reduxPhase = phase;
            chains[v]->reduxHeld = held;
        }
    }

    Biquad* lows[4] = {&chains[0]->lowShelf, &chains[1]->lowShelf, &chains[2]->lowShelf, &chains[3]->lowShelf};
    filterLanes(lows, interleaved, count);
    Biquad* highs[4] = {&chains[0]->highShelf, &chains[1]->highShelf, &chains[2]->highShelf, &chains[3]->highShelf};
    filterLanes(highs, interleaved, count);

    for (int i = 0; i < count; ++i)
        for (int v = 0; v < 4; ++v)
            blocks[v][i] = interleaved[4 * i + v];
}

bool EffectsChain::AtRest() const
{
    for (const Biquad* f : {&hiPass, &lowShelf, &highShelf})
        if (f->x1 != 0.0 || f->x2 != 0.0 || f->y1 != 0.0 || f->y2 != 0.0)
            return false;
    return !(reduxRatio < 1.0f) || reduxHeld == 0.0f;
}

void EffectsChain::AdvanceSilent(int count)
{
    if (reduxRatio < 1.0f)
    {
        float phase = reduxPhase;
        const float ratio = reduxRatio;
        for (int i = 0; i < count; ++i)
        {
            phase += ratio;
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
        reduxPhase = phase;
        reduxHeld = 0.0f;
    }
    for (Biquad* f : {&hiPass, &lowShelf, &highShelf})
        f->SetHistory(0.0, 0.0, 0.0, 0.0);
}

void EffectsChain::Clear()
{
    hiPass.Clear();
    lowShelf.Clear();
    highShelf.Clear();
    reduxPhase = 0.0f;
}

} // namespace Quillmere
