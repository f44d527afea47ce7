#include "EffectsChain.h"

#include "FastPaths.h"

#include "BlockMath.h"
#include "CpuFeatures.h"
#include "SineBlock.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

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
// The 32-byte vectors stay inside the functions below (the steps that take
// them are always inlined), so no call passes one; the compilers warn about
// the ABI of such a call regardless.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// kStages filter sets in series (each stage's float output the next one's
// input), in one loop so that their recurrences overlap.
template <int kStages>
__attribute__((always_inline)) inline void FilterLanesBody(Biquad* const* const stages, float* interleaved, int count)
{
    double c0[kStages], c1[kStages], c2[kStages], d1[kStages], d2[kStages];
    Double4 x1[kStages], x2[kStages], y1[kStages], y2[kStages];
    for (int k = 0; k < kStages; ++k)
    {
        Biquad* const* filters = stages + 4 * k;
        const Biquad& f = *filters[0];
        c0[k] = f.b0;
        c1[k] = f.b1;
        c2[k] = f.b2;
        d1[k] = f.a1;
        d2[k] = f.a2;
        x1[k] = Double4{filters[0]->x1, filters[1]->x1, filters[2]->x1, filters[3]->x1};
        x2[k] = Double4{filters[0]->x2, filters[1]->x2, filters[2]->x2, filters[3]->x2};
        y1[k] = Double4{filters[0]->y1, filters[1]->y1, filters[2]->y1, filters[3]->y1};
        y2[k] = Double4{filters[0]->y2, filters[1]->y2, filters[2]->y2, filters[3]->y2};
    }
    for (int i = 0; i < count; ++i)
    {
        Float4 value;
        std::memcpy(&value, interleaved + 4 * i, sizeof(value));
        for (int k = 0; k < kStages; ++k)
        {
            const Double4 in = __builtin_convertvector(value, Double4);
            const Double4 out =
                Biquad::DirectFormOne<Double4>(in, c0[k], c1[k], c2[k], d1[k], d2[k], x1[k], x2[k], y1[k], y2[k]);
            value = __builtin_convertvector(out, Float4);
        }
        std::memcpy(interleaved + 4 * i, &value, sizeof(value));
    }
    for (int k = 0; k < kStages; ++k)
        for (int v = 0; v < 4; ++v)
            stages[4 * k + v]->SetHistory(x1[k][v], x2[k][v], y1[k][v], y2[k][v]);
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

// One filter over the block, and two or three in series (block[i] =
// second(first(block[i])), each filter's float output the next one's input).
// (FilterBody is inlined into the AVX encoding below as well.)
__attribute__((always_inline)) inline void FilterBody(Biquad& filter, float* block, int count)
{
    BiquadRun run(filter);
    for (int i = 0; i < count; ++i)
        block[i] = run.Step(block[i]);
    run.StoreTo(filter);
}

void FilterPlain(Biquad& filter, float* block, int count)
{
    FilterBody(filter, block, count);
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

#if defined(__SSE2__)
// The last two filters run as the two lanes of an SSE2 vector, kLag samples
// apart: lane 0 filters sample i with the first while lane 1 filters the
// first's output for sample i - kLag (left in the block) with the second.
// The lag keeps the hand-over out of the filters' own recurrences, so that
// the two still run side by side. An optional filter before them runs in
// the same loop in scalar form. Each lane does the operations of
// BiquadRun::Step, in its order.
constexpr int kLag = 4;

template <bool kPre>
__attribute__((always_inline)) inline void CascadeBody(Biquad* pre, Biquad& first, Biquad& second, float* block,
                                                      int count)
{
    BiquadRun p(kPre ? *pre : first);
    BiquadRun a(first);
    BiquadRun b(second);
    const int head = count < kLag ? count : kLag;
    for (int i = 0; i < head; ++i)
        block[i] = a.Step(kPre ? p.Step(block[i]) : block[i]);
    if (count > kLag)
    {
        const __m128d c0 = _mm_setr_pd(a.b0, b.b0), c1 = _mm_setr_pd(a.b1, b.b1), c2 = _mm_setr_pd(a.b2, b.b2);
        const __m128d d1 = _mm_setr_pd(a.a1, b.a1), d2 = _mm_setr_pd(a.a2, b.a2);
        __m128d x1 = _mm_setr_pd(a.x1, b.x1), x2 = _mm_setr_pd(a.x2, b.x2);
        __m128d y1 = _mm_setr_pd(a.y1, b.y1), y2 = _mm_setr_pd(a.y2, b.y2);
        for (int i = kLag; i < count; ++i)
        {
            const float v = kPre ? p.Step(block[i]) : block[i];
            const __m128d in = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(v), _mm_load_ss(block + i - kLag)));
            const __m128d y = Biquad::DirectFormOne<__m128d>(in, c0, c1, c2, d1, d2, x1, x2, y1, y2);
            const __m128 out = _mm_cvtpd_ps(y);
            _mm_store_ss(block + i, out);
            _mm_store_ss(block + i - kLag, _mm_shuffle_ps(out, out, 1));
        }
        double h[4][2];
        _mm_storeu_pd(h[0], x1);
        _mm_storeu_pd(h[1], x2);
        _mm_storeu_pd(h[2], y1);
        _mm_storeu_pd(h[3], y2);
        a.x1 = h[0][0];
        a.x2 = h[1][0];
        a.y1 = h[2][0];
        a.y2 = h[3][0];
        b.x1 = h[0][1];
        b.x2 = h[1][1];
        b.y1 = h[2][1];
        b.y2 = h[3][1];
    }
    for (int i = count - head; i < count; ++i)
        block[i] = b.Step(block[i]);
    if (kPre)
        p.StoreTo(*pre);
    a.StoreTo(first);
    b.StoreTo(second);
}

void FilterTwoSse2(Biquad& first, Biquad& second, float* block, int count)
{
    CascadeBody<false>(nullptr, first, second, block, count);
}

void FilterThreeSse2(Biquad& pre, Biquad& first, Biquad& second, float* block, int count)
{
    CascadeBody<true>(&pre, first, second, block, count);
}

// The same instructions in their three-operand AVX encoding, which saves the
// register copies.
__attribute__((target("avx"))) void FilterAvx(Biquad& filter, float* block, int count)
{
    FilterBody(filter, block, count);
}

__attribute__((target("avx"))) void FilterTwoAvx(Biquad& first, Biquad& second, float* block, int count)
{
    CascadeBody<false>(nullptr, first, second, block, count);
}

// With AVX all three filters run as three lanes of one vector, each kLag
// samples behind the one before it: lane 0 filters sample i with the first
// filter, lane 1 sample i - kLag with the second, lane 2 sample i - 2 kLag
// with the third, each reading what the lane before it left in the block.
// One recurrence instead of two, and per lane the operations of
// BiquadRun::Step in its order; the first and last samples of the block,
// where not every lane has one, run one filter at a time.
__attribute__((target("avx"))) void FilterThreeAvx(Biquad& pre, Biquad& first, Biquad& second, float* block,
                                                   int count)
{
    constexpr int kSpan = 2 * kLag;
    if (count <= kSpan)
    {
        CascadeBody<true>(&pre, first, second, block, count);
        return;
    }
    BiquadRun p(pre);
    BiquadRun a(first);
    BiquadRun b(second);
    for (int i = 0; i < kSpan; ++i)
        block[i] = p.Step(block[i]);
    for (int i = 0; i < kLag; ++i)
        block[i] = a.Step(block[i]);

    const __m256d c0 = _mm256_setr_pd(p.b0, a.b0, b.b0, 0.0), c1 = _mm256_setr_pd(p.b1, a.b1, b.b1, 0.0);
    const __m256d c2 = _mm256_setr_pd(p.b2, a.b2, b.b2, 0.0), d1 = _mm256_setr_pd(p.a1, a.a1, b.a1, 0.0);
    const __m256d d2 = _mm256_setr_pd(p.a2, a.a2, b.a2, 0.0);
    __m256d x1 = _mm256_setr_pd(p.x1, a.x1, b.x1, 0.0), x2 = _mm256_setr_pd(p.x2, a.x2, b.x2, 0.0);
    __m256d y1 = _mm256_setr_pd(p.y1, a.y1, b.y1, 0.0), y2 = _mm256_setr_pd(p.y2, a.y2, b.y2, 0.0);
    for (int i = kSpan; i < count; ++i)
    {
        const __m256d in = _mm256_cvtps_pd(_mm_setr_ps(block[i], block[i - kLag], block[i - kSpan], 0.0f));
        // Biquad::DirectFormOne written out: Clang refuses to pass a 32-byte
        // vector from this AVX function to one built without AVX, even an
        // always-inlined one.
        const __m256d y = _mm256_sub_pd(
            _mm256_sub_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, in), _mm256_mul_pd(c1, x1)), _mm256_mul_pd(c2, x2)),
                _mm256_mul_pd(d1, y1)),
            _mm256_mul_pd(d2, y2));
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        const __m128 out = _mm256_cvtpd_ps(y);
        _mm_store_ss(block + i, out);
        _mm_store_ss(block + i - kLag, _mm_shuffle_ps(out, out, 1));
        _mm_store_ss(block + i - kSpan, _mm_shuffle_ps(out, out, 2));
    }
    double h[4][4];
    _mm256_storeu_pd(h[0], x1);
    _mm256_storeu_pd(h[1], x2);
    _mm256_storeu_pd(h[2], y1);
    _mm256_storeu_pd(h[3], y2);
    BiquadRun* const runs[3] = {&p, &a, &b};
    for (int k = 0; k < 3; ++k)
    {
        runs[k]->x1 = h[0][k];
        runs[k]->x2 = h[1][k];
        runs[k]->y1 = h[2][k];
        runs[k]->y2 = h[3][k];
    }

    for (int i = count - kLag; i < count; ++i)
        block[i] = a.Step(block[i]);
    for (int i = count - kSpan; i < count; ++i)
        block[i] = b.Step(block[i]);
    p.StoreTo(pre);
    a.StoreTo(first);
    b.StoreTo(second);
}
#endif

struct FilterPaths
{
    void (*one)(Biquad&, float*, int) = FilterPlain;
    void (*two)(Biquad&, Biquad&, float*, int) = FilterTwoPlain;
    void (*three)(Biquad&, Biquad&, Biquad&, float*, int) = FilterThreePlain;

    explicit FilterPaths(FxPath path)
    {
#if defined(__SSE2__)
        if (path == FxPath::Sse2)
        {
            two = FilterTwoSse2;
            three = FilterThreeSse2;
        }
        if (path == FxPath::Avx)
        {
            one = FilterAvx;
            two = FilterTwoAvx;
            three = FilterThreeAvx;
        }
#else
        (void) path;
#endif
    }
};

// Chosen when the library loads, never on the audio thread (tests may
// choose another).
FilterPaths filterPaths(BestFxPath());
const FilterPaths plainPaths(FxPath::Plain);

const FilterPaths& Paths()
{
    return FastPathOn(FastPath::EffectsVectors) ? filterPaths : plainPaths;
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
        Paths().three(hiPass, lowShelf, highShelf, block, count);
        return;
    }
    Paths().one(hiPass, block, count);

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
        float phase = reduxPhase;
        float held = reduxHeld;
        const float ratio = reduxRatio;
        for (int i = 0; i < count; ++i)
        {
            phase += ratio;
            if (phase >= 1.0f)
            {
                held = block[i];
                phase -= 1.0f;
            }
            block[i] = held;
        }
        reduxPhase = phase;
        reduxHeld = held;
    }
    Paths().two(lowShelf, highShelf, block, count);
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
        const float ratio = first.reduxRatio;
#if defined(__GNUC__) || defined(__clang__)
        // The four phases side by side, each lane stepping as Process does.
        Float4 phase = {chains[0]->reduxPhase, chains[1]->reduxPhase, chains[2]->reduxPhase, chains[3]->reduxPhase};
        Float4 held = {chains[0]->reduxHeld, chains[1]->reduxHeld, chains[2]->reduxHeld, chains[3]->reduxHeld};
        for (int i = 0; i < count; ++i)
        {
            Float4 in;
            std::memcpy(&in, interleaved + 4 * i, sizeof(in));
            phase += ratio;
            const auto wrapped = phase >= 1.0f;
            held = wrapped ? in : held;
            phase = wrapped ? phase - 1.0f : phase;
            std::memcpy(interleaved + 4 * i, &held, sizeof(held));
        }
        for (int v = 0; v < 4; ++v)
        {
            chains[v]->reduxPhase = phase[v];
            chains[v]->reduxHeld = held[v];
        }
#else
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
#endif
    }

    filterLanes(stages + 4, 2, interleaved, count);

    for (int i = 0; i < count; ++i)
        for (int v = 0; v < 4; ++v)
            blocks[v][i] = interleaved[4 * i + v];
}

bool EffectsChain::UsePath(FxPath path)
{
    if (!FxPathAvailable(path))
        return false;
    filterPaths = FilterPaths(path);
    return true;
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
