#pragma once

#include <cstdint>
#include <vector>

namespace Quillmere
{

// The resampler's dot product of one kernel row with both channels.
// The dot products of one kernel row with both channels, in a fixed
// summation order (the same bits on every processor).
void DotStereo(const float* kernelRow, const float* left, const float* right, int taps, float& outLeft,
               float& outRight);

// Converts the engine's fixed-rate stereo mix to the host rate with a
// polyphase Kaiser-windowed sinc (about 100 dB stop band). The ratio
// engine rate / host rate is held as num / den; kernel row p filters for the
// fractional engine position p / den. Engine samples go into two ring buffers
// stored twice over, so every dot product reads contiguous memory.
//
// Prepare() allocates; Append() and Produce() never allocate, lock or block.
class Undersampler
{
public:
    static constexpr int kEngineRate = 192000;

    // Design limits. Real host rates need at most 1656 taps (8000 Hz) and,
    // for odd rates, up to 1024 kernel rows; far beyond that the rate is
    // broken, not real. kMaxTaps admits host rates down to about 810 Hz;
    // kMaxKernel caps the kernel at 16 MB (about a second to compute), which
    // refuses odd rates below about 3.2 kHz whose ratio needs a large
    // denominator.
    static constexpr int kMaxDen = 1024;
    static constexpr int kMaxTaps = 16384;
    static constexpr int64_t kMaxKernel = 4 * 1024 * 1024;

    Undersampler();

    // Designs ratio, kernel, latency and ring buffers for hostRate and zeroes
    // buffers and counters. Returns false and leaves everything untouched for
    // a rate <= 0, a non-finite rate, or a design outside the limits above
    // (which includes a ratio whose numerator would be 0, rates above about
    // 196.6 MHz) or when memory runs out.
    bool Prepare(double hostRate);

    // Zeroes both ring buffers and both counters; the design is kept.
    void Clear();

    // Engine samples that must be appended before the next hostSamples host
    // samples can be produced: floor((hostRead + n) * num / den) - engineWritten.
    int64_t EngineSamplesOwed(int hostSamples) const;

    // Engine offset, relative to the next sample to append, of the engine
    // sample that lines up with host sample hostRead + hostOffset. The
    // offset may be negative (an event in the past).
    int64_t EngineOffset(int64_t hostOffset) const;

    // Appends count engine samples. Only the last bufferLength of them are
    // kept, so the caller must not run ahead of Produce() by more than that.
    void Append(const float* left, const float* right, int count);

    // Writes count host samples. Every engine sample they need must have been
    // appended (see EngineSamplesOwed).
    void Produce(float* left, float* right, int count);

    // When the zero shortcut is on and exact and the ring holds nothing but
    // zeros: appends the zeros owed for hostSamples, writes hostSamples zeros
    // (either output may be null) and returns true, the same state and
    // samples as Append and Produce would give. Otherwise returns false and
    // changes nothing.
    bool SkipZeros(float* outLeft, float* outRight, int hostSamples);

    // Whether Produce may write zeros without computing them when every
    // engine sample its kernel reaches is zero, and Append may skip writing
    // zeros over a ring that holds only zeros. Only taken where the dot
    // product of a zero history is checked to give +0 for every kernel row
    // (Prepare), so the samples are the same either way.
    void SetZeroShortcut(bool on) { zeroShortcut = on; }
    bool ZeroShortcutExact() const { return zeroOutputExact; }

    int GetLatency() const { return latency; }
    int GetNum() const { return num; }
    int GetDen() const { return den; }
    int GetTaps() const { return taps; }
    int GetBufferLength() const { return bufferLength; }
    int64_t GetEngineWritten() const { return engineWritten; }
    int64_t GetHostRead() const { return hostRead; }

    // Row `phase` of the kernel (taps floats), or nullptr for a phase outside
    // 0 .. den - 1 or before the first successful Prepare().
    const float* GetKernelRow(int phase) const;

private:
    void ProduceComputed(float* left, float* right, int count);
    bool CheckZeroOutput();

    // One past the engine position of the last appended sample that is not
    // +0 in either channel; kNothing when none since the last Clear.
    static constexpr int64_t kNothing = INT64_MIN / 4;
    int64_t nonZeroEnd = kNothing;
    bool zeroShortcut = true;
    bool zeroOutputExact = false;

    int den = 1;
    int num = 1;
    int taps = 0;
    int latency = 0;
    int64_t engineWritten = 0;
    int64_t hostRead = 0;
    std::vector<float> kernel;
    int bufferLength = 0;
    std::vector<float> left;
    std::vector<float> right;
};

} // namespace Quillmere
