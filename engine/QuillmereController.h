#pragma once

// One voice of Quillmere: oscillators, envelopes,
// tone filters, LFO, sample-and-hold, and the per-voice effects chain and
// stereo delay.
//
// Threading: after construction every method except the two Get...() read-outs
// runs on the audio thread only (the engine queues parameter changes and
// applies them at the start of a sub-chunk). The fields are therefore plain;
// activityLevel and lfoDisplayValue are additionally published as relaxed
// atomics for the editor's timer.
//
// Size: the wavetables are shared by all oscillators (VoiceComponents.h), so
// the object itself is small, but it owns two delay lines of 10 s on the heap.
// Build it with std::make_unique, never on the stack.

#include "Biquad.h"
#include "DelayBlock.h"
#include "EffectsChain.h"
#include "Parameters.h"
#include "VoiceComponents.h"

#include <atomic>
#include <limits>

namespace Quillmere
{

class QuillmereController
{
public:
    static constexpr int kMaxBlock = 64; // one engine sub-chunk

    explicit QuillmereController(int index); // 1..4, seeds shRandom
    ~QuillmereController();
    QuillmereController(const QuillmereController&) = delete;
    QuillmereController& operator=(const QuillmereController&) = delete;

    // Sets every component to a new engine rate, re-applies all parameters
    // and clears the running state.
    void SetSamplerate(int rate);

    // Applies one normalised value (0..1) of parameter index 0..50.
    // Indices 31-35 and 48 only store the raw value. Out-of-range indices
    // are ignored.
    void SetParameter(int index, double value);

    // The note trigger. note may be 0..255.
    void Trigger(int note, float velocity);

    // The per-sample step of sound generation.
    float RenderSample();

    // count consecutive per-sample steps at once: the same samples and the
    // same state afterwards as count calls of RenderSample(), computed in
    // passes over the block (sources, the 2^x of the notes, the filter
    // schedule, then oscillators and filters with their state in registers).
    // RenderBlock uses it. Audio thread.
    void GenerateBlock(float* out, int count);

    // The per-voice path of one engine sub-chunk:
    // activity decay, count generated samples, effects chain, output gain,
    // guard 1, stereo delay (with its guard 2). Writes left/right (does not
    // add). count above 64 is processed in pieces of 64.
    void RenderBlock(float* left, float* right, int count);

    // GenerateBlock of voiceCount voices (0..4) at once: the same samples
    // and state as one call each. With two or more, their oscillators (where
    // the voices share the sound model and its settings), tone filters and
    // output filters run side by side as the lanes of one vector.
    static void GenerateSeveral(QuillmereController* const voices[], int voiceCount, float* const out[],
                                int count);

    // How GenerateSeveral runs the filters: one voice after the other, in
    // vector lanes of the baseline instruction set, or with AVX.
    enum class Lanes
    {
        Scalar,
        Plain,
        Avx
    };
    // GenerateSeveral with a given way (tests compare them); returns the way
    // used: Avx needs a processor with AVX, Plain and Avx need GCC or Clang,
    // and a single voice always runs Scalar.
    static Lanes GenerateSeveralWith(QuillmereController* const voices[], int voiceCount, float* const out[],
                                     int count, Lanes lanes);

    // RenderBlock of four voices at once, the same samples and state as four
    // calls: their effects chains and delays run side by side
    // (EffectsChain::ProcessFour, DelayBlock::ProcessFour).
    static void RenderFour(QuillmereController* const voices[4], float* const left[4], float* const right[4],
                           int count);

    // What reset() and guard 1 clear: phases of the three oscillators, the
    // filter histories (tone filters, output low-pass, LFO smoother and the
    // effects chain's filters), the envelope values, reduxPhase,
    // feedbackSample and filterCounter.
    void ClearRunningState();

    // All Sound Off: the running state as above, and the delay's tail, at
    // once and in constant time (audio thread).
    void SilenceNow()
    {
        ClearRunningState();
        delay.Silence();
    }

    void SetTempo(float bpm) { delay.SetTempo(bpm); }

    // A voice that has died away sleeps, with the shortcuts on. At the start
    // of every piece a voice renders (at most 64 engine samples: the block
    // loop's sub-chunks, which also end at each MIDI event and arpeggiator
    // step), if the amplitude and click envelopes' values and outputs are all
    // below kSleepFloor (2^-24, -144 dB of a note's peak) and both tone
    // filters' histories are finite, those four become exactly 0 and the
    // voice sleeps through that piece. Asleep, these hold still: the
    // oscillators (phases, slew states), operator E's feedback sample, the
    // noise generator, the tone filters (histories and coefficients), the
    // filter-update counter and the amplitude and click envelopes. These move
    // exactly as in a sounding voice: the LFO phase (jumped exactly, or
    // stepped) and lfoValue (the LFO at the last sample's phase); the sweep
    // envelope, stepped every sample until, at a piece start, its value and
    // output are both below kSleepFloor and become 0; the activity level; the
    // output filter, fed +0 every sample, then the effects chain, output gain,
    // guard and delay as always. The display shows the LFO value itself, and
    // the LFO smoother's history is set to it (inputs and outputs) at the end
    // of each sleeping piece, so the lamp goes on smoothly when the voice
    // wakes. A trigger does what it always does; it sets the amplitude
    // envelope to 1, so the next piece finds the voice awake and its sources
    // go on from where they held. So silence before a note no longer moves
    // the oscillators and noise: a render no longer depends on how many blocks
    // the host ran first (unless a free-running LFO plays a part).
    //
    // Other shortcuts change no sample: an output filter, effects chain and
    // delay at rest skip their arithmetic. Off, no voice sleeps and every
    // step runs in full, as specified sample by sample.
    static constexpr float kSleepFloor = 0x1p-24f;
    void SetShortcuts(bool on)
    {
        shortcuts = on;
        delay.shortcuts = on;
    }
    bool shortcuts = true;
    // Pieces this voice slept through, and of those the ones whose output
    // was known to be zero (tests check that a session really reached them).
    uint64_t sleepingPieces = 0;
    uint64_t silentPieces = 0;
    // Sleeping pieces that were not silent but whose output filter was at
    // rest (its arithmetic skipped while the effects settle).
    uint64_t restingFilterPieces = 0;

    // Whether the voice may go to sleep now (the condition above, without
    // changing anything).
    bool CanSleep() const;
    // Whether a whole host block may pass without a piece being rendered:
    // asleep with the sweep envelope and the activity at 0, the output
    // filter and effects at rest and the delay reading only zeros. Then
    // SkipAsleep(count) leaves the same state as rendering count samples of
    // silence piece by piece.
    bool CanSkip() const;
    void SkipAsleep(int count);

    // Relaxed read-outs for the editor (any thread).
    float GetActivityLevel() const { return publishedActivityLevel.load(std::memory_order_relaxed); }
    float GetLfoDisplayValue() const { return publishedLfoDisplayValue.load(std::memory_order_relaxed); }

    // Sets the LFO frequency from lfoRate x lfoRateMultiplier.
    void UpdateLfoFrequency();

    // --- the voice's state, in declaration order where it matters -------
    int sampleRate = 48000;
    Oscillator oscA;
    Oscillator oscB;
    Oscillator lfo;
    Biquad toneFilter;
    Biquad toneFilter2;
    DecayEnvelope sweepEnv;
    DecayEnvelope ampEnv;
    DecayEnvelope clickEnv;
    RandomGenerator shRandom;
    float shValue = 0.0f;
    bool shEnabled = false;
    RandomGenerator noiseRandom;
    Biquad lfoSmoother;
    Biquad outputFilter;
    EffectsChain effects; // hiPass, lowShelf, highShelf, redux, fold, distort
    DelayBlock delay;
    int mode = 0;
    float keyOffset = 20.0f;
    float tune = 0.0f;
    float triggerVelocity = 0.0f;
    float noteVelocityAmount = 0.0f;
    float notePitchAmount = 0.0f;
    float outputGain = 1.0f;
    float decay = 0.0f;
    float lfoValue = 0.0f;
    float lfoDecayAmount = 0.0f;
    float lfoFilterAmount = 0.0f;
    float lfoRateMultiplier = 1.0f;
    float lfoRate = 0.1f;
    float noiseGain = 0.001f;
    float pitchBend = 0.0f; // written by the engine on pitch-bend messages
    float pitchBendRange = 0.0f;
    float freqB = 0.0f, modB = 0.0f, freqC = 0.0f, freqD = 0.0f, egD = 0.0f, freqE = 0.0f,
          modE = 0.0f, fbE = 0.0f;
    float shFilterAmount = 0.0f;
    float shDecayAmount = 0.0f;
    float shPitchAmount = 0.0f;
    float feedbackSample = 0.0f;
    int filterCounter = 0;
    float velocityLevel = 0.0f;
    float filterEnvAmount = 0.0f;
    float sweepRange = 0.0f;
    float lfoDepth = 0.0f;
    bool sweepUp = false;
    bool lfoTriangle = false;
    bool retriggerLfo = false;
    // Whether this voice keeps lfoDisplayValue up to date (the engine shows
    // the first voice's only; the LFO itself always runs).
    bool smoothsLfoDisplay = true;
    float rawParameters[kNumParameters] = {};
    float activityLevel = 0.0f;
    float lfoDisplayValue = 0.0f;

    // Derived state: the velocity gain g of the sound generation
    // step 5, recomputed whenever triggerVelocity, noteVelocityAmount or
    // velocityLevel changes (same formula, same result as per sample).
    float velocityGain = 0.0f;

    // Derived: the last input and output of the cut-off curve
    // u = (10^(3 max(0, w)) - 1) x 0.00100100099 (the cut-off curve).
    float cutoffCurveInput = std::numeric_limits<float>::quiet_NaN();
    float cutoffCurveOutput = 0.0f;

    // Both tone filters' frequencies and coefficients.
    struct ToneCoefficients
    {
        float frequency;            // toneFilter
        double b0, b1, b2, a1, a2;  // toneFilter
        float frequency2;           // toneFilter2
        double c0, c1, c2, d1, d2;  // toneFilter2
    };

    // Sets both tone filters to a new cut-off and recomputes their
    // coefficients (identical to frequency + Update() on each; nothing to do
    // when they are at that cut-off already).
    void UpdateToneFilters(float cutoff);
    ToneCoefficients ToneCoefficientsFor(float cutoff) const;
    // ToneCoefficientsFor of cutoffs[0 .. min(count, 4) - 1] into sets, the
    // same bits, computed side by side.
    void ToneCoefficientsForFour(const float* cutoffs, int count, ToneCoefficients* sets) const;
    // The same in a given way (tests compare them); returns the way used.
    Lanes ToneCoefficientsForFourWith(const float* cutoffs, int count, ToneCoefficients* sets, Lanes lanes) const;
    ToneCoefficients CurrentToneFilters() const;
    bool ToneFiltersAt(float cutoff) const;
    void SetToneFilters(const ToneCoefficients& c);

    // The terms of the pitch sum that stay the same within a block: the
    // first three terms' sum, the sweep range and the LFO depth (as they
    // enter the products) and the sample-and-hold term.
    struct PitchTerms
    {
        double base;
        float sweepRange;
        float lfoDepth;
        double sampleAndHold;
    };
    inline PitchTerms CurrentPitchTerms() const;

private:
    // Per-sample values of one sub-chunk for GenerateBlock's passes.
    struct BlockScratch
    {
        int count = 0;
        float pitches[kMaxBlock], amps[kMaxBlock], clicks[kMaxBlock], noises[kMaxBlock], lfos[kMaxBlock];
        float ratiosA[kMaxBlock], ratiosB[kMaxBlock], outA[kMaxBlock];
        unsigned char setOf[kMaxBlock];
        float cutoffs[kMaxBlock / 4 + 1];
        ToneCoefficients sets[kMaxBlock / 4 + 2];
    };

    // What a block of generation delivers: the voice's samples, or the tone
    // filters' input.
    enum Stage
    {
        kFull,
        kSourceOnly
    };
    template <int kStage>
    void GenerateInto(float* out, int count);
    void PrepareBlock(BlockScratch& b, int count);
    // PrepareBlock after its first pass (the recurrences and the pitch).
    void PrepareRest(BlockScratch& b, int count);
    // PrepareBlock for several voices, their first passes side by side in
    // the lanes of one vector.
    static void PrepareSeveral(QuillmereController* const voices[], int voiceCount, BlockScratch scratch[], int count,
                               bool avx);
    void SmoothLfo(const BlockScratch& b);
    static bool SourcesInLanes(QuillmereController* const voices[], int voiceCount);
    template <int kStage>
    void ProduceBlock(BlockScratch& b, float* out);
    void ModeOneRatios(BlockScratch& b) const;
    template <int kStage, typename Source>
    inline void FinishBlock(const BlockScratch& b, float* out, Source x);
    bool OutputAtRest() const;
    // Sleep (see kSleepFloor): FallAsleep checks the condition at a piece's
    // start and, when it holds, zeroes the two envelopes; GenerateAsleep then
    // renders the piece, returning true with mono zero when the output
    // filter and effects are at rest (the effects may then be skipped).
    bool FallAsleep();
    bool GenerateAsleep(float* mono, int count);
    void AdvanceLfoAsleep(int64_t count);
    inline float SweepValue(float e1) const;
    static inline float SweepValue(float e1, bool up);
    static inline float LfoValueAt(double phase, bool triangle);
    inline float LfoStep();
    inline float LfoValueAt(double phase) const;
    void AdvanceActivity(int count);
    inline double PitchBase() const;
    inline float Pitch(double base, float sw, float lfoNow) const;
    static inline float PitchFrom(const PitchTerms& terms, float sw, float lfoNow);
    static inline double AdvancedLfoPhase(double phase, float increment);
    static inline float Click(float noise, float a3);
    inline float Cutoff(float pitchRatio, float lfoNow, float amp);
    // The same with the curve's input w (CutoffCurveInput(lfoNow)), amp^1.5
    // (0 for an amp of 0) and, unless null, the 10^x of the curve for w given.
    inline float CutoffWithCurve(float pitchRatio, float w, float ampCurve, const float* tenToThe);
    // The cut-off curve's input w and the exponent of its 10^x.
    inline float CutoffCurveInput(float lfoNow) const;
    static inline float CutoffCurveExponent(float w);
    void UpdateVelocityGain();
    void RenderPiece(float* left, float* right, int count);
    void EndPiece(float* mono, float* left, float* right, int count);
    void ApplyOutputGain(float* mono, int count);

    std::atomic<float> publishedActivityLevel{0.0f};
    std::atomic<float> publishedLfoDisplayValue{0.0f};
};

} // namespace Quillmere
