// A lower bound for the kick scene (BM_KickMono: the Berlin Club Kick, mono,
// a 48 kHz host): only the serial work its sound cannot do without, per
// engine sample, in the cheapest arrangement found. That is nine direct-form-I
// biquads in double precision (the voice's two tone filters, its output
// filter and voice 0's LFO smoother; the effects' hi-pass and two shelves;
// the delay's two feedback low-passes, which run while the delay's mix is 0
// because the lines ring on for later), the distortion's tanh, and the
// resampler's stereo dot products. Missing on purpose: the oscillator, the
// envelopes and pitch, the tone filters' coefficient sets (a new one every
// fourth sample), the guards. Run with the kick to see how much of the
// kick's time is left for those:
//   bench_processor --benchmark_filter='BM_KickMono/500|BM_KickFloor'

#include "Biquad.h"
#include "BlockMath.h"
#include "Undersampler.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

using Quillmere::Biquad;
using Quillmere::BiquadRun;

Biquad Designed(int type, float hz, float q, float dB)
{
    Biquad f;
    f.Design(type, hz, q, dB, 192000.0f);
    return f;
}

void BM_KickFloor(benchmark::State& state)
{
    constexpr int kBlock = 64; // one engine sub-chunk
    constexpr int kBlocksPerSecond = 192000 / kBlock;
    Quillmere::Undersampler resampler;
    resampler.Prepare(48000.0);
    const int taps = resampler.GetTaps();
    const float* kernel = resampler.GetKernelRow(0);

    BiquadRun tone1(Designed(Biquad::LowPass, 3000.0f, 1.6f, 0.0f));
    BiquadRun tone2(Designed(Biquad::LowPass, 3150.0f, 1.6f, 0.0f));
    BiquadRun output(Designed(Biquad::LowPass, 19000.0f, 1.0f, 0.0f));
    BiquadRun smoother(Designed(Biquad::LowPass, 15.0f, 0.707f, 0.0f));
    BiquadRun hiPass(Designed(Biquad::HighPass, 40.0f, 0.6f, 0.0f));
    BiquadRun lowShelf(Designed(Biquad::LowShelf, 90.0f, 0.707f, 3.0f));
    BiquadRun highShelf(Designed(Biquad::HighShelf, 4000.0f, 0.707f, 2.0f));
    BiquadRun delayLeft(Designed(Biquad::LowPass, 8000.0f, 0.707f, 0.0f));
    BiquadRun delayRight(Designed(Biquad::LowPass, 8000.0f, 0.707f, 0.0f));

    constexpr int kRing = 1 << 17; // a power of two: no modulo to pay for
    std::vector<float> leftLine(kRing), rightLine(kRing);
    // The resampler's history: a window that stays in cache, as its own ring does.
    constexpr int kHistory = 4096;
    std::vector<float> leftHistory(static_cast<size_t>(taps) + kHistory, 0.1f), rightHistory = leftHistory;
    float block[kBlock], lfo[kBlock], left[kBlock], right[kBlock];
    float phase = 0.0f;
    int write = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerSecond; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                phase += 0.003f;
                phase = phase >= 1.0f ? phase - 1.0f : phase;
                block[i] = phase - 0.5f; // a stand-in source: no oscillator cost
                lfo[i] = phase;
            }
            // The voice's filters in one loop, as the voice runs them.
            for (int i = 0; i < kBlock; ++i)
            {
                const float y = tone1.Step(block[i]);
                lfo[i] = smoother.Step(lfo[i]);
                block[i] = output.Step(tone2.Step(y) * 0.9f);
            }
            for (int i = 0; i < kBlock; ++i)
                block[i] = hiPass.Step(block[i]) * 1.94f;
            Quillmere::TanhBlock(block, kBlock);
            for (int i = 0; i < kBlock; ++i)
                block[i] = highShelf.Step(lowShelf.Step(block[i]));
            for (int i = 0; i < kBlock; ++i, ++write)
            {
                const int w = write & (kRing - 1);
                const float yl = leftLine[static_cast<size_t>((w - 20000) & (kRing - 1))];
                const float yr = rightLine[static_cast<size_t>((w - 23000) & (kRing - 1))];
                leftLine[static_cast<size_t>(w)] = delayLeft.Step(block[i] + 0.3f * yl);
                rightLine[static_cast<size_t>(w)] = delayRight.Step(block[i] + 0.3f * yr);
                left[i] = block[i] + 0.0f * yl;
                right[i] = block[i] + 0.0f * yr;
            }
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
            benchmark::DoNotOptimize(lfo);
            // Four host samples per sub-chunk at 48 kHz.
            for (int h = 0; h < kBlock / 4; ++h)
            {
                const size_t at = static_cast<size_t>((b * kBlock / 4 + h) & (kHistory - 1));
                float outLeft = 0.0f, outRight = 0.0f;
                Quillmere::DotStereo(kernel, leftHistory.data() + at, rightHistory.data() + at, taps, outLeft,
                                     outRight);
                benchmark::DoNotOptimize(outLeft);
                benchmark::DoNotOptimize(outRight);
            }
        }
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_KickFloor)->Unit(benchmark::kMillisecond);
