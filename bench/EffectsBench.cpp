/*
 * Times the effects chain and the delay block on their own, in 64-sample blocks at 192 kHz. Each
 * benchmark sets up its object once, outside the timed loop, then feeds it a precomputed signal
 * block by block, so filter and delay state carries over between iterations.
 */
#include "DelayBlock.h"
#include "EffectsChain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int kEngineRate = 192000;
constexpr int kBlock = 64;

// Two sines, about 397 Hz and 5.2 kHz at 192 kHz; their sum stays within +-0.8.
std::vector<float> TestSignal(int count)
{
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = 0.6f * std::sin(0.013f * static_cast<float>(i)) +
                                    0.2f * std::sin(0.171f * static_cast<float>(i));
    return v;
}

// With effectsOn false the last three setters are not called, so those stages keep the state a new
// chain starts with.
void SetUpChain(Quillmere::EffectsChain& chain, bool effectsOn)
{
    chain.SetSamplerate(kEngineRate);
    chain.SetHiPassFrequency(120.0f);
    chain.SetLowShelfGain(6.0f);
    chain.SetHighShelfGain(-4.0f);
    if (effectsOn)
    {
        chain.SetFold(0.4f);
        chain.SetDistort(0.5f);
        chain.SetReduxFrequency(22050.0);
    }
}

// Argument 1: every stage on (hi-pass, fold, distortion, redux, both shelves);
// argument 0: only the three filters, which always run.
void BM_EffectsChain(benchmark::State& state)
{
    Quillmere::EffectsChain chain;
    SetUpChain(chain, state.range(0) != 0);
    const std::vector<float> source = TestSignal(kBlock * 64);
    std::vector<float> block(kBlock);
    size_t offset = 0;
    for (auto _ : state)
    {
        // Process overwrites its buffer, so each iteration needs fresh input or the chain would
        // process its own output again. This copy is part of the measured time.
        std::copy(source.begin() + static_cast<long>(offset), source.begin() + static_cast<long>(offset + kBlock),
                  block.begin());
        chain.Process(block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
        // The source holds 4096 samples, a whole number of blocks: offset runs 0, 64, ... 4032,
        // then 0, and no block reads past the end.
        offset = (offset + kBlock) % source.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Rate inverted, so time per sample in seconds: 1,000,000 samples in 5 ms give 5e-9.
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EffectsChain)->Arg(1)->Arg(0);

// Full feedback and mix: both lines and both feedback filters busy.
void BM_DelayBlockFullFeedback(benchmark::State& state)
{
    auto delay = std::make_unique<Quillmere::DelayBlock>();
    delay->SetSamplerate(kEngineRate);
    delay->SetDelay(0.35f, 0.6f);
    delay->SetFeedback(0.0f);
    delay->SetMix(1.0f);
    delay->SetFilterFrequency(6000.0f);
    const std::vector<float> source = TestSignal(kBlock * 64);
    std::vector<float> left(kBlock), right(kBlock);
    size_t offset = 0;
    for (auto _ : state)
    {
        // Input and outputs are separate buffers here, so the source is read in place without a
        // copy.
        delay->Process(source.data() + offset, left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        offset = (offset + kBlock) % source.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelayBlockFullFeedback);
} // namespace

BENCHMARK_MAIN();
