#include "EffectsChain.h"

#include "FastPaths.h"

#include "BlockMath.h"
#include "CpuFeatures.h"
#include "LaneFilter.h"
#include "SineBlock.h"

#include <cmath>
#include <cstring>
#include <initializer_list>


namespace Quillmere
{

namespace
{
using namespace LaneTypes;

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
// (sample i of chain v at 4 i + v): filter v of a stage in lane v.
#if defined(QUILLMERE_FILTER_LANES)
// kStages filter sets in series (each stage's float output the next one's
// input), in one loop so that their recurrences overlap.
template <int kStages>
QUILLMERE_INLINE void FilterLanesBody(Biquad* const* const stages, float* interleaved, int count)
{
    LaneFilter<FourLanes> filters[kStages];
    for (int k = 0; k < kStages; ++k)
        for (int v = 0; v < 4; ++v)
            filters[k].Load(v, *stages[4 * k + v]);
    for (int i = 0; i < count; ++i)
    {
        Float4 value;
        std::memcpy(&value, interleaved + 4 * i, sizeof(value));
        for (int k = 0; k < kStages; ++k)
            value = filters[k].Step(value);
        std::memcpy(interleaved + 4 * i, &value, sizeof(value));
    }
    for (int k = 0; k < kStages; ++k)
        for (int v = 0; v < 4; ++v)
            filters[k].Store(v, *stages[4 * k + v]);
}

void FilterLanesPlain(Biquad* const* stages, int count, float* interleaved, int samples)
{
    if (count == 1)
        FilterLanesBody<1>(stages, interleaved, samples);
    else if (count == 2)
        FilterLanesBody<2>(stages, interleaved, samples);
    else
        FilterLanesBody<3>(stages, interleaved, samples);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void FilterLanesAvx(Biquad* const* stages, int count, float* interleaved, int samples)
{
    if (count == 1)
        FilterLanesBody<1>(stages, interleaved, samples);
    else if (count == 2)
        FilterLanesBody<2>(stages, interleaved, samples);
    else
        FilterLanesBody<3>(stages, interleaved, samples);
}

using FilterLanesFunction = void (*)(Biquad* const*, int, float*, int);
FilterLanesFunction ChooseFilterLanes()
{
    return CpuHas(CpuFeature::Avx) ? FilterLanesAvx : FilterLanesPlain;
}
// Chosen when the library loads, never on the audio thread.
const FilterLanesFunction chosenFilterLanes = ChooseFilterLanes();
void filterLanes(Biquad* const* stages, int count, float* interleaved, int samples)
{
    (FastPathOn(FastPath::AvxLanes) ? chosenFilterLanes : FilterLanesPlain)(stages, count, interleaved, samples);
}
#else
void (*const filterLanes)(Biquad* const*, int, float*, int) = FilterLanesPlain;
#endif
#else
// stages: `count` sets of four filters, run in series.
void filterLanes(Biquad* const* stages, int count, float* interleaved, int samples)
{
    for (int k = 0; k < count; ++k)
        for (int v = 0; v < 4; ++v)
        {
            BiquadRun run(*stages[4 * k + v]);
            for (int i = 0; i < samples; ++i)
                interleaved[4 * i + v] = run.Step(interleaved[4 * i + v]);
            run.StoreTo(*stages[4 * k + v]);
        }
}
#endif

// The rate reduction over count samples of `chains` (lane v chain v), sample
// i of lane v at samples[stride i + v]: the phase steps by the ratio, and
// where it reaches 1 the lane takes the input as its held sample.
template <class T>
QUILLMERE_INLINE void ReduceRate(EffectsChain* const chains[], float ratio, float* samples, int stride, int count)
{
    using F = typename T::F;
    F phase = Lanes<F>([&](int v) { return chains[v]->reduxPhase; });
    F held = Lanes<F>([&](int v) { return chains[v]->reduxHeld; });
    for (int i = 0; i < count; ++i)
    {
        F in;
        std::memcpy(&in, samples + stride * i, sizeof(in));
        phase += ratio;
        const auto wrapped = phase >= 1.0f;
        held = wrapped ? in : held;
        phase = wrapped ? phase - 1.0f : phase;
        std::memcpy(samples + stride * i, &held, sizeof(held));
    }
    for (int v = 0; v < T::kWidth; ++v)
    {
        chains[v]->reduxPhase = LaneOf(phase, v);
        chains[v]->reduxHeld = LaneOf(held, v);
    }
}

// One filter over the block, and two or three in series (block[i] =
// second(first(block[i])), each filter's float output the next one's input).
void FilterPlain(Biquad& filter, float* block, int count)
{
    BiquadRun run(filter);
    for (int i = 0; i < count; ++i)
        block[i] = run.Step(block[i]);
    run.StoreTo(filter);
}

void FilterTwoPlain(Biquad& first, Biquad& second, float* block, int count)
{
    BiquadRun a(first);
    BiquadRun b(second);
    for (int i = 0; i < count; ++i)
        block[i] = b.Step(a.Step(block[i]));
    a.StoreTo(first);
    b.StoreTo(second);
}

void FilterThreePlain(Biquad& pre, Biquad& first, Biquad& second, float* block, int count)
{
    BiquadRun p(pre);
    BiquadRun a(first);
    BiquadRun b(second);
    for (int i = 0; i < count; ++i)
        block[i] = b.Step(a.Step(p.Step(block[i])));
    p.StoreTo(pre);
    a.StoreTo(first);
    b.StoreTo(second);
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

    // Stage after stage over the block: each stage sees the samples the one
    // before it gives, whatever order the samples are visited in. Filters
    // that follow each other directly share a loop, so that their
    // recurrences overlap.
    if (!folding && !distorting && !reducing)
    {
        FilterThreePlain(hiPass, lowShelf, highShelf, block, count);
        return;
    }
    FilterPlain(hiPass, block, count);

    if (folding)
    {
        const double g = 0.5 + static_cast<double>(15.0f * (fold * fold));
        for (int i = 0; i < count; ++i)
            block[i] = static_cast<float>(static_cast<double>(block[i]) * g);
        SineBlock(block, count);
    }
    if (distorting)
    {
        const float k = 1.0f + 15.0f * (distort * distort);
        for (int i = 0; i < count; ++i)
            block[i] *= k;
        TanhBlock(block, count);
    }
    if (reducing)
    {
        EffectsChain* self = this;
        ReduceRate<OneLane>(&self, reduxRatio, block, 1, count);
    }
    FilterTwoPlain(lowShelf, highShelf, block, count);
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

    // hi-pass, low shelf, high shelf; filters that follow each other directly
    // run in one loop.
    Biquad* const stages[12] = {&chains[0]->hiPass,    &chains[1]->hiPass,    &chains[2]->hiPass,
                                &chains[3]->hiPass,    &chains[0]->lowShelf,  &chains[1]->lowShelf,
                                &chains[2]->lowShelf,  &chains[3]->lowShelf,  &chains[0]->highShelf,
                                &chains[1]->highShelf, &chains[2]->highShelf, &chains[3]->highShelf};
    if (!(first.fold > 0.0f) && !(first.distort > 0.0f) && !(first.reduxRatio < 1.0f))
    {
        filterLanes(stages, 3, interleaved, count);
        for (int i = 0; i < count; ++i)
            for (int v = 0; v < 4; ++v)
                blocks[v][i] = interleaved[4 * i + v];
        return;
    }
    filterLanes(stages, 1, interleaved, count);

    if (first.fold > 0.0f)
    {
        const double g = 0.5 + static_cast<double>(15.0f * (first.fold * first.fold));
        for (int i = 0; i < all; ++i)
            interleaved[i] = static_cast<float>(static_cast<double>(interleaved[i]) * g);
        SineBlock(interleaved, all);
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
#if defined(QUILLMERE_FILTER_LANES)
        ReduceRate<FourLanes>(chains, first.reduxRatio, interleaved, 4, count);
#else
        for (int v = 0; v < 4; ++v)
            ReduceRate<OneLane>(chains + v, first.reduxRatio, interleaved + v, 4, count);
#endif
    }

    filterLanes(stages + 4, 2, interleaved, count);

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
