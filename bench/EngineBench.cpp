// What one instance costs: one second of host audio at a host rate, rendered
// through the engine's block loop in 512-sample blocks. The counter
// "realtime" is seconds of audio per second of CPU: 25 means 25 times faster
// than real time, 4 % of one core.

#include "BenchScenes.h"
#include "Engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Quillmere;

namespace
{
using namespace QuillmereBench;

std::unique_ptr<Engine> MakeEngine(double hostRate, const std::vector<Setting>& settings)
{
    auto engine = std::make_unique<Engine>();
    engine->PrepareHostRate(hostRate);
    for (const auto& setting : settings)
        engine->PostParameter(setting.index, setting.value);
    engine->ApplyPendingChanges();
    engine->SetHostTempo(120.0);
    return engine;
}

// Renders one second per iteration; notes start at the top of every second.
void RenderSeconds(benchmark::State& state, Engine& engine, double hostRate, int notes)
{
    constexpr int kBlock = 512;
    const int samplesPerSecond = static_cast<int>(hostRate);
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state)
    {
        for (int start = 0; start < samplesPerSecond; start += kBlock)
        {
            const int length = std::min(kBlock, samplesPerSecond - start);
            NoteList midi;
            if (start == 0)
                for (int n = 0; n < notes; ++n)
                    midi.AddNoteOn(n, kFirstNote + kNoteStep * n, kStrikeVelocity);
            engine.Process(left.data(), right.data(), length, midi);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

static void BM_Idle(benchmark::State& state)
{
    auto engine = MakeEngine(48000.0, DirectNotes());
    RenderSeconds(state, *engine, 48000.0, 0);
}
BENCHMARK(BM_Idle)->Unit(benchmark::kMillisecond);

static void BM_OneVoiceMono(benchmark::State& state)
{
    auto engine = MakeEngine(48000.0, DirectNotes());
    RenderSeconds(state, *engine, 48000.0, 1);
}
BENCHMARK(BM_OneVoiceMono)->Unit(benchmark::kMillisecond);

// Four voices sounding in poly mode, one run per sound model.
static void BM_FourVoicesPoly(benchmark::State& state)
{
    const auto settings = FourVoicesPoly(static_cast<int>(state.range(0)));
    auto engine = MakeEngine(48000.0, settings);
    RenderSeconds(state, *engine, 48000.0, 4);
}
BENCHMARK(BM_FourVoicesPoly)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Four voices, every effect on, delay at full feedback and mix, LFO and
// sample-and-hold active, the arpeggiator running over held keys.
static void BM_WorstCase(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    auto engine = MakeEngine(rate, WorstCase());
    RenderSeconds(state, *engine, rate, 4);
}
BENCHMARK(BM_WorstCase)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
