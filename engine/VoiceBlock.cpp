// The voice's block form: the same samples as RenderSample, a sub-chunk at a
// time in passes (recurrences, 2^x, filter schedule, sources, filters).

#include "QuillmereController.h"
#include "VoiceFilterPass.h"
#include "VoiceRecurrence.h"
#include "VoiceSourcePass.h"
#include "VoiceSteps.h"

#include "FastPaths.h"
#include "PowBlock.h"

namespace Quillmere
{

void QuillmereController::GenerateBlock(float* out, int count)
{
    if (!FastPathOn(FastPath::BlockVoice))
    {
        for (int i = 0; i < count; ++i)
            out[i] = RenderSample();
        return;
    }
    GenerateInto<kFull>(out, count);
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

    // Pass 1: steps 1-7 (sweep, LFO, pitch, envelopes, amp, noise), the
    // four-voice lanes' pass on one lane of plain scalars.
    VoiceLanes::RecurrenceState<VoiceLanes::OneLane> l;
    l.count = count;
    l.Load(0, *this, b.pitches, b.amps, b.clicks, b.noises, b.lfos);
    VoiceLanes::RecurrencePass(l);
    l.Store(0, *this);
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
    VoiceLanes::SourceState<VoiceLanes::OneLane> s;
    s.Load(0, *this, b.ratiosA, b.ratiosB, b.pitches, b.noises, b.clicks, b.outA);
    if (mode >= 1 && mode <= 4)
        s.RunA(b.count);
    if (mode == 1)
        ModeOneRatios(b);
    VoiceLanes::ForMode(mode, [&](auto m) {
        FinishBlock<kStage>(b, out, [&](int i) { return s.template Sample<m>(i); });
    });
    s.Store(0, *this);
}

// Mode 1's operator B plays at the notes that follow from A's samples.
void QuillmereController::ModeOneRatios(BlockScratch& b) const
{
    float notes[kMaxBlock];
    for (int i = 0; i < b.count; ++i)
        notes[i] = b.pitches[i] + freqB + b.outA[i] * modB;
    NoteRatios(notes, b.ratiosB, b.count);
}

// Step 11 for the block, with X of sample i from x(i) (called once per
// sample, in order), and the LFO smoother of step 2. The source runs in the
// filters' loop, where its chain (mode E's feedback) overlaps with theirs.
// kSourceOnly: out receives X itself, and no filter but the LFO smoother runs
// (GenerateSeveral runs the others).
template <int kStage, typename Source>
inline void QuillmereController::FinishBlock(const BlockScratch& b, float* out, Source x)
{
    if (kStage == kSourceOnly)
    {
        for (int i = 0; i < b.count; ++i)
            out[i] = x(i);
        SmoothLfo(b);
        return;
    }
    using namespace VoiceLanes;
    FilterState<OneLane> f;
    f.Load(0, *this, b.setOf, b.sets);
#if defined(QUILLMERE_FILTER_LANES)
    if (smoothsLfoDisplay)
    {
        // The LFO smoother runs beside tone filter 1, in the other lane of
        // its vector: for nothing, where its own loop would take time.
        LaneFilter<TwoLanes> pair;
        pair.Load(0, toneFilter);
        pair.Load(1, lfoSmoother);
        for (int i = 0; i < b.count; ++i)
        {
            const float in = x(i);
            if (f.SwitchSets(i))
                pair.SetCoefficients(0, f.tone1, 0);
            const Double2 both = {static_cast<double>(in), static_cast<double>(b.lfos[i])};
            out[i] = f.AfterTone1(static_cast<float>(pair.Step(both)[0]), b.amps[i]);
        }
        f.Store(0, *this);
        pair.Store(0, toneFilter); // after f's, which holds tone filter 1 unmoved
        pair.Store(1, lfoSmoother);
        lfoDisplayValue = lfoSmoother.lastOutput;
        return;
    }
#endif
    for (int i = 0; i < b.count; ++i)
        out[i] = f.Step(i, x(i), b.amps[i]);
    f.Store(0, *this);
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

// The lanes run the sources alone and the voice by voice fallback whole blocks.
template void QuillmereController::ProduceBlock<QuillmereController::kSourceOnly>(BlockScratch&, float*);
template void QuillmereController::GenerateInto<QuillmereController::kFull>(float*, int);

} // namespace Quillmere
