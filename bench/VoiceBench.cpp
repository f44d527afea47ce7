// Voice benchmarks: four voices rendering one second at the 192000 Hz engine
// rate, in 64-sample sub-chunks through the whole per-voice path (sound
// generation, effects chain, output gain, guard, stereo delay), as the block
// loop does. The counter "rtf" is the real-time factor (seconds of audio per
// second of CPU); the target is at least 25 for the worst mode.
//
// BM_VoiceGenerate times sound generation alone (the block path), so four
// times its figure against BM_FourVoices gives the share of the effects
// chain, output gain, guard and delay.

#include "Parameters.h"
#include "QuillmereController.h"
#include "ScopedFlushDenormals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{
constexpr int kEngineRate = 192000;
constexpr int kBlock = 64;
constexpr int kVoices = 4;

std::unique_ptr<Quillmere::QuillmereController> MakeVoice(int index, int mode)
{
    auto voice = std::make_unique<Quillmere::QuillmereController>(index);
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
        voice->SetParameter(i, Quillmere::parameterDefaults[i]);
    voice->SetSamplerate(kEngineRate);
    voice->SetParameter(Quillmere::kMode, mode / 5.0 + 0.01);
    // A busy patch: a sweep, an LFO on pitch and filter, S&H on, the delay
    // audible. (The filters and the delay run whatever their settings.)
    voice->SetParameter(Quillmere::kSweepRange, 0.5);
    voice->SetParameter(Quillmere::kLfoDepth, 0.3);
    voice->SetParameter(Quillmere::kMatrixLfoFilter, 0.3);
    voice->SetParameter(Quillmere::kNoiseMix, 0.5);
    voice->SetParameter(Quillmere::kDelayMix, 0.4);
    voice->SetParameter(Quillmere::kDecay, 0.8);
    return voice;
}

// Arguments: mode 0-5; effects 0 (defaults: fold, distortion, redux off) or
// 1 (all on).
void BM_FourVoices(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool effectsOn = state.range(1) != 0;
    std::array<std::unique_ptr<Quillmere::QuillmereController>, kVoices> voices;
    for (int v = 0; v < kVoices; ++v)
    {
        voices[static_cast<size_t>(v)] = MakeVoice(v + 1, mode);
        if (effectsOn)
        {
            voices[static_cast<size_t>(v)]->SetParameter(Quillmere::kFxFold, 0.3);
            voices[static_cast<size_t>(v)]->SetParameter(Quillmere::kFxDistort, 0.4);
            voices[static_cast<size_t>(v)]->SetParameter(Quillmere::kFxRedux, 0.6);
        }
    }

    alignas(16) float left[kBlock], right[kBlock], mixLeft[kBlock], mixRight[kBlock];
    Quillmere::ScopedFlushDenormals flush; // as the block loop does

    for (auto _ : state)
    {
        for (int v = 0; v < kVoices; ++v)
            voices[static_cast<size_t>(v)]->Trigger(48 + 5 * v, 0.9f);
        for (int done = 0; done < kEngineRate; done += kBlock)
        {
            for (int i = 0; i < kBlock; ++i)
                mixLeft[i] = mixRight[i] = 0.0f;
            for (auto& voice : voices)
            {
                voice->RenderBlock(left, right, kBlock);
                for (int i = 0; i < kBlock; ++i)
                {
                    mixLeft[i] += left[i];
                    mixRight[i] += right[i];
                }
            }
            benchmark::DoNotOptimize(mixLeft);
            benchmark::DoNotOptimize(mixRight);
        }
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kEngineRate * kVoices,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FourVoices)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0}})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

// Sound generation alone (GenerateBlock, the block path that RenderBlock
// uses), one voice, one second in 64-sample blocks.
void BM_VoiceGenerate(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    auto voice = MakeVoice(1, mode);
    Quillmere::ScopedFlushDenormals flush;
    alignas(16) float block[kBlock];
    for (auto _ : state)
    {
        voice->Trigger(60, 0.9f);
        for (int done = 0; done < kEngineRate; done += kBlock)
        {
            voice->GenerateBlock(block, kBlock);
            benchmark::DoNotOptimize(block);
        }
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kEngineRate,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceGenerate)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The per-sample step (RenderSample), for comparison.
void BM_VoiceRenderSample(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    auto voice = MakeVoice(1, mode);
    Quillmere::ScopedFlushDenormals flush;
    for (auto _ : state)
    {
        voice->Trigger(60, 0.9f);
        float sum = 0.0f;
        for (int i = 0; i < kEngineRate; ++i)
            sum += voice->RenderSample();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kEngineRate,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceRenderSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Construction (the shared wavetables are built once per process).
void BM_VoiceConstruction(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto voice = std::make_unique<Quillmere::QuillmereController>(1);
        voice->SetSamplerate(kEngineRate);
        benchmark::DoNotOptimize(voice.get());
    }
}
BENCHMARK(BM_VoiceConstruction)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
