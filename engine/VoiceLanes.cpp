// The voice block form for several voices at once: the driver that runs the
// passes of VoiceLanePasses.h over up to four voices, or each voice alone
// where the lanes cannot share a pass.

#include "QuillmereController.h"
#include "FastPaths.h"
#include "VoiceLanePasses.h"
#include "VoiceSteps.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace Quillmere
{

#if defined(QUILLMERE_FILTER_LANES)
using namespace VoiceLanes;
#endif

namespace
{
// Compares representations rather than values: a NaN matches an identical NaN, while 0.0f and
// -0.0f differ. Settings that pass can therefore share one lane value without changing a bit of
// any voice's result.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
} // namespace

void QuillmereController::ToneCoefficientsForFour(const float* cutoffs, int count, ToneCoefficients* sets) const
{
#if defined(QUILLMERE_FILTER_LANES)
    ToneCoefficientsForFourWith(cutoffs, count, sets,
                                haveAvx && FastPathOn(FastPath::AvxLanes) ? Lanes::Avx : Lanes::Plain);
#else
    ToneCoefficientsForFourWith(cutoffs, count, sets, Lanes::Scalar);
#endif
}

// Returns the lanes that really ran, which can be narrower than the ones asked for: Avx falls back
// to Plain, and builds without filter lanes use Scalar.
QuillmereController::Lanes QuillmereController::ToneCoefficientsForFourWith(const float* cutoffs, int count,
                                                                            ToneCoefficients* sets, Lanes lanes) const
{
    // A pass has four lanes, so entries of sets from the fifth on are left untouched, on the
    // scalar path too.
    if (count > 4)
        count = 4;
#if defined(QUILLMERE_FILTER_LANES)
    // AVX instructions would fault on a processor without them, so the request is lowered before
    // any pass is picked.
    if (lanes == Lanes::Avx && !haveAvx)
        lanes = Lanes::Plain;
#if defined(__x86_64__) || defined(__i386__)
    if (lanes == Lanes::Avx)
    {
        RunToneSets(toneFilter.inverseSampleRate, toneFilter.q, toneFilter2.inverseSampleRate, cutoffs, count, sets,
                    true);
        return lanes;
    }
#endif
    if (lanes == Lanes::Plain)
    {
        RunToneSets(toneFilter.inverseSampleRate, toneFilter.q, toneFilter2.inverseSampleRate, cutoffs, count, sets,
                    false);
        return lanes;
    }
#else
    lanes = Lanes::Scalar;
#endif
    // Reached for Scalar only; the lane paths have returned by now.
    for (int v = 0; v < count; ++v)
        sets[v] = ToneCoefficientsFor(cutoffs[v]);
    return Lanes::Scalar;
}

// Whether the voices' oscillators can run as lanes: a mode with oscillators,
// and the same settings wherever the lanes share a value.
bool QuillmereController::SourcesInLanes(QuillmereController* const voices[], int voiceCount)
{
    // A single voice gains nothing from lanes, and mode 5 has no oscillators to run in them.
    if (voiceCount < 2 || voices[0]->mode == 5)
        return false;
    const QuillmereController& first = *voices[0];
    // Comparing each voice with voice 0 is enough, since equality with it makes the others equal
    // to each other.
    for (int v = 1; v < voiceCount; ++v)
    {
        const QuillmereController& other = *voices[v];
        if (other.mode != first.mode || !SameBits(other.noiseGain, first.noiseGain) ||
            !SameBits(other.freqE, first.freqE) || !SameBits(other.modE, first.modE) ||
            !SameBits(other.fbE, first.fbE))
            return false;
        // Only what the rate fixes has to agree; phase, increment and slew state may differ
        // between the voices.
        for (const auto& [mine, theirs] : {std::pair{&other.oscA, &first.oscA}, {&other.oscB, &first.oscB}})
            if (mine->halfSampleRate != theirs->halfSampleRate ||
                !SameBits(mine->inverseSampleRate, theirs->inverseSampleRate) || mine->tables != theirs->tables)
                return false;
    }
    return true;
}

// Chooses the widest lanes that the fast-path switches and the processor allow. Switching off
// either VoiceLanes or BlockVoice forces one voice at a time.
void QuillmereController::GenerateSeveral(QuillmereController* const voices[], int voiceCount, float* const out[],
                                          int count)
{
#if defined(QUILLMERE_FILTER_LANES)
    const Lanes lanes = !FastPathOn(FastPath::VoiceLanes) || !FastPathOn(FastPath::BlockVoice) ? Lanes::Scalar
                        : haveAvx && FastPathOn(FastPath::AvxLanes)                            ? Lanes::Avx
                                                                                               : Lanes::Plain;
    GenerateSeveralWith(voices, voiceCount, out, count, lanes);
#else
    GenerateSeveralWith(voices, voiceCount, out, count, Lanes::Scalar);
#endif
}

#if defined(QUILLMERE_FILTER_LANES)
// Runs the recurrences of up to four voices together, then finishes each voice's scratch on its
// own. Expects 1 to 4 voices and a count of at most kMaxBlock.
void QuillmereController::PrepareSeveral(QuillmereController* const voices[], int voiceCount, BlockScratch scratch[],
                                         int count, bool avx)
{
    RecurrenceLanes l;
    l.count = count;
    BlockScratch spare; // the lanes without a voice repeat the first and write here
    for (int v = 0; v < 4; ++v)
    {
        // With three voices, lane 3 loads voice 0 again but writes to spare, so voice 0's own rows
        // are written by lane 0 alone.
        BlockScratch& b = v < voiceCount ? scratch[v] : spare;
        b.count = count;
        l.Load(v, *voices[v < voiceCount ? v : 0], b.pitches, b.amps, b.clicks, b.noises, b.lfos);
    }
    RunRecurrenceLanes(l, avx);
    for (int v = 0; v < voiceCount; ++v)
    {
        // Only lanes with a voice are stored. The envelopes, LFO phase and noise state go back
        // before PrepareRest runs on that voice.
        l.Store(v, *voices[v]);
        voices[v]->PrepareRest(scratch[v], count);
    }
}
#endif

// Produces count samples for each voice and returns the lanes used. The lane path needs at most
// four voices, as its scratch and interleaved buffers are sized for four; the scalar path takes
// any number.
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
            voices[v]->GenerateBlock(out[v], count);
        return lanes;
    }
#if defined(QUILLMERE_FILTER_LANES)
    for (int done = 0; done < count;)
    {
        // Splits long requests to fit the stack buffers: a count of kMaxBlock + 10 takes two
        // rounds, of kMaxBlock and then 10 samples. Voice state is stored back each round, so the
        // next one continues from it.
        const int n = count - done < kMaxBlock ? count - done : kMaxBlock;
        BlockScratch scratch[4];
        alignas(16) float sources[4][kMaxBlock];
        // Zeroed because lanes without a voice may never be filled below, yet the filter pass
        // reads all four.
        alignas(16) float x[4 * kMaxBlock] = {};
        alignas(16) float amps[4 * kMaxBlock] = {};
        alignas(16) float filtered[4 * kMaxBlock];
        PrepareSeveral(voices, voiceCount, scratch, n, lanes == Lanes::Avx);
        if (SourcesInLanes(voices, voiceCount))
        {
            SourceLanes s;
            // Takes oscillator A's output from the repeated lanes, which would otherwise write
            // into voice 0's outA.
            alignas(16) float unusedA[kMaxBlock];
            for (int v = 0; v < 4; ++v)
            {
                const int w = v < voiceCount ? v : 0;
                BlockScratch& b = scratch[w];
                s.Load(v, *voices[w], b.ratiosA, b.ratiosB, b.pitches, b.noises, b.clicks,
                       v < voiceCount ? b.outA : unusedA);
            }
            const int mode = voices[0]->mode;
            const bool avx = lanes == Lanes::Avx;
            RunSourceLanes(s, n, mode, x, false, avx);
            if (mode == 1)
            {
                // B's ratios follow from A's finished output, so they are computed between the two
                // halves. The second half reads them through the row pointers that s was loaded
                // with.
                for (int v = 0; v < voiceCount; ++v)
                    voices[v]->ModeOneRatios(scratch[v]);
                RunSourceLanes(s, n, mode, x, true, avx);
            }
            // Stored only after the last half, because s carries the oscillator state from one
            // call to the next.
            for (int v = 0; v < voiceCount; ++v)
                s.Store(v, *voices[v]);
            for (int v = 0; v < voiceCount; ++v)
                voices[v]->SmoothLfo(scratch[v]);
        }
        else
        {
            for (int v = 0; v < voiceCount; ++v)
            {
                // The voices differ in a shared setting or use mode 5, so each makes its sources
                // alone; the filters still run in lanes below.
                voices[v]->ProduceBlock<kSourceOnly>(scratch[v], sources[v]);
                // Interleaves by sample: sample 3 of voice 2 lands at x[14].
                for (int i = 0; i < n; ++i)
                    x[4 * i + v] = sources[v][i];
            }
        }
        // Loaded after the sources, with each lane pointing at its voice's coefficient sets in
        // scratch, which must outlive the pass.
        FilterLanes l;
        for (int v = 0; v < 4; ++v)
        {
            const int w = v < voiceCount ? v : 0;
            l.Load(v, *voices[w], scratch[w].setOf, scratch[w].sets);
        }
        for (int v = 0; v < voiceCount; ++v)
            for (int i = 0; i < n; ++i)
                amps[4 * i + v] = scratch[v].amps[i];
        RunFilterLanes(l, n, x, amps, filtered, lanes == Lanes::Avx);
        for (int v = 0; v < voiceCount; ++v)
            l.Store(v, *voices[v]);
        // Undoes the interleaving and drops the repeated lanes; done offsets the write past
        // earlier rounds.
        for (int v = 0; v < voiceCount; ++v)
            for (int i = 0; i < n; ++i)
                out[v][done + i] = filtered[4 * i + v];
        done += n;
    }
#endif
    return lanes;
}

} // namespace Quillmere
