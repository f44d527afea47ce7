#pragma once

#include "Biquad.h"
#include "Temposync.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Quillmere
{

// A voice's stereo delay: two lines of up to 10 s with their own times, a
// shared feedback in dB, a low-pass in each feedback loop and a wet mix over
// the untouched dry signal. Times are free (ms) or note values at the host
// tempo. The lines are allocated only by SetSamplerate, never while audio
// runs; every setter runs on the audio thread once audio runs (the engine
// applies parameter changes there), so times, gains and filter coefficients
// are never seen half-updated. GetReadout may be called from any thread.
class DelayBlock
{
public:
    DelayBlock();
    ~DelayBlock();
    DelayBlock(const DelayBlock&) = delete;
    DelayBlock& operator=(const DelayBlock&) = delete;

    // Allocates two zeroed lines of 10 s + 10 samples; filters redesigned and cleared.
    void SetSamplerate(int rate);

    // Time values 0 < t <= 0.8 (scaled DelayLeft / DelayRight); 0 or less
    // leaves that side unchanged. Recomputes the delays and feedback gains.
    void SetDelay(float left, float right);
    void SetFeedback(float dB);             // scaled DelayFb, -30..0
    void SetFilterFrequency(float hz);      // scaled DelayHigh
    void SetMix(float mix);                 // raw DelayMix
    void SetSync(bool on);                  // DelaySync; recomputes both sides
    void SetTempo(float bpm);               // host tempo; recomputes when it differs

    // dry in -> left/right out. Returns false when the runaway guard fired
    // (lines and filters wiped, both outputs replaced by the dry block).
    bool Process(const float* dry, float* left, float* right, int count);

    // Four delays (the four voices) at once, the same samples and state as
    // four Process calls. The voices share the delay settings, so the left
    // filters share one coefficient set and the right filters another, and
    // each side's four run as lanes of one vector; if the settings differ
    // after all, each delay runs alone. dry must not overlap the outputs.
    static void ProcessFour(DelayBlock* const delays[4], const float* const dry[4], float* const left[4],
                            float* const right[4], int count);

    // Zero both lines and the filter histories.
    void Clear();

    // The same sound as Clear(), in constant time, for the audio thread (All
    // Sound Off, the runaway guard): zeroing two 10 s lines at 192 kHz would
    // take longer than a block. What the lines hold now counts as zero, and
    // each such sample is zeroed just before it would be read; once the
    // write position has gone round the ring, none is left.
    void Silence();

    // "82 ms" or a note value such as "1/4D". Safe from any thread: built from
    // a single published word per side.
    std::string GetReadout(bool right) const;
    static std::string ReadoutText(float time, bool sync);

    int sampleRate = 48000;
    Biquad leftFilter;
    Biquad rightFilter;
    std::unique_ptr<float[]> leftLine;
    std::unique_ptr<float[]> rightLine;
    int length = 0;
    int leftWrite = 0;
    int rightWrite = 0;
    int leftDelay = 1000;
    int rightDelay = 1000;
    bool sync = false;
    float tempo = 130.0f;
    float leftTime = 0.0f;
    float rightTime = 0.0f;
    float feedback = -6.0f;
    float leftFeedbackGain = 0.5f;
    float rightFeedbackGain = 0.5f;
    float mix = 0.5f;

    // Samples written since the last Silence(), counted from where it
    // found the write position; length or more means no stale sample is left.
    struct StaleSpan
    {
        int start = 0;
        int fresh = 1 << 30;
    };
    StaleSpan leftStale;
    StaleSpan rightStale;

private:
    // Zeroes the stale samples that the next `count` reads of a line would see.
    static void ZeroStaleReads(float* line, int n, int write, int delay, StaleSpan& stale, int count);
    void ZeroStaleReads(int count);
    int DelayTimeInSamples(float time) const;
    void UpdateFeedbackGains();
    void PublishReadouts();

    // time value bits in the low 32 bits, sync in bit 32: one word per side.
    std::atomic<uint64_t> publishedLeft{0};
    std::atomic<uint64_t> publishedRight{0};
};

} // namespace Quillmere
