#include "Undersampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using Quillmere::Undersampler;

namespace
{

// One second of host audio, produced as the block loop does: host chunks of
// 64, each preceded by the engine samples it is owed, appended 64 at a time.
// The real-time factor counter is seconds of audio per second of CPU.
void BM_UndersamplerOneSecond(benchmark::State& state)
{
    const int hostRate = static_cast<int>(state.range(0));
    Undersampler us;
    if (!us.Prepare(hostRate))
    {
        state.SkipWithError("Prepare failed");
        return;
    }

    // A fixed noise-like engine signal, read in a rotating window.
    constexpr int kSource = 8192;
    std::vector<float> srcL(kSource + 64), srcR(kSource + 64);
    uint32_t seed = 12345u;
    for (size_t i = 0; i < srcL.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        srcL[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        srcR[i] = -srcL[i];
    }
    std::vector<float> outL(64), outR(64);
    int read = 0;

    for (auto _ : state)
    {
        for (int p = 0; p < hostRate; p += 64)
        {
            const int n = std::min(64, hostRate - p);
            for (int64_t owed = us.EngineSamplesOwed(n); owed > 0;)
            {
                const int s = static_cast<int>(std::min<int64_t>(owed, 64));
                us.Append(srcL.data() + read, srcR.data() + read, s);
                read = (read + s) % kSource;
                owed -= s;
            }
            us.Produce(outL.data(), outR.data(), n);
            benchmark::DoNotOptimize(outL.data());
            benchmark::DoNotOptimize(outR.data());
            benchmark::ClobberMemory();
        }
    }
    state.counters["taps"] = us.GetTaps();
    state.counters["realtime_x"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_UndersamplerOneSecond)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
