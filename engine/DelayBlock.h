#pragma once

#include "Biquad.h"
#include "Temposync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Quillmere
{

// Releases a delay line. The lines come zeroed from the system (mapped on
// demand, never written at allocation), so a line nobody has written costs no
// resident memory.
struct DelayLineDeleter
{
    size_t bytes = 0;  // the whole mapping
    size_t offset = 0; // of the line inside it
    void operator()(float* line) const;
};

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

    // Whether silence going in now comes out as zeros for as long as it
    // lasts (shortcuts on, filter histories zero, the reads past the last
    // non-zero value of each line). AdvanceQuiet(count) then leaves the same
    // state as Process over count samples of silence.
    bool QuietAhead() const;
    void AdvanceQuiet(int64_t count);

    // Whether a block of silence may take the short path: when the dry input,
    // the filter histories and everything the reads reach are zero, the
    // outputs are zero and the lines need no writes where they hold zero
    // already (untouched pages of a line then stay out of memory). Off, every
    // sample runs the full path; the samples are the same either way.
    bool shortcuts = true;

    using LineDeleter = DelayLineDeleter;
    using Line = std::unique_ptr<float[], LineDeleter>;
    // `slot` staggers where the line starts inside its first page (slot x
    // 512 bytes, eight slots a page), so that the lines of the four voices,
    // which are written at the same index, neither share L1 sets nor alias
    // each other's addresses modulo 4 KB, the same way in every process.
    static Line AllocateLine(size_t count, int slot = 0);
    // The voice's number (0..3), for the lines' slots.
    int lineSlotBase = 0;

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
    Line leftLine;
    Line rightLine;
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

    // Samples processed since the lines were allocated, and for each line the
    // sample count at (one past) the last non-zero value written to it; the
    // content written after that is zero, whatever the path that wrote it.
    static constexpr int64_t kNeverWritten = INT64_MIN / 4;
    int64_t clock = 0;
    int64_t leftNonZeroEnd = kNeverWritten;
    int64_t rightNonZeroEnd = kNeverWritten;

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
    // Process's full path for one delay or for ProcessFour's four, lane v
    // holding delay v. Returns false when a delay's guard fired.
    template <class Lanes>
    static bool ProcessLanes(DelayBlock* const delays[], const float* const dry[], float* const left[],
                             float* const right[], int count);
    bool QuietBlock(const float* dry, int count) const;
    void ProcessQuiet(float* left, float* right, int count);
    void NoteWrites(const float* written, int count, int64_t at, bool rightSide);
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
