// The engine's resampler beside libsoxr at matched quality, converting one
// second of the 192 kHz engine output (stereo) to a host rate, fed the way
// the block loop feeds it (64 host samples at a time, about 256 engine
// samples in).
//
// Matched quality: soxr gets the same pass band (flat to 20 kHz, or 0.4535 of
// the host rate), the same start of the stop band and about the same
// rejection (the precision in bits is the second argument; 15 bits measures
// close to ours, 103-119 dB), linear phase, one thread. Both are timed alternately inside every iteration (the
// order swapping each time), so a busy machine slows both alike; the counter
// "soxr_over_ours" is soxr's CPU time divided by ours (above 1: ours is
// faster).
//
// Alias rejection: sine tones at the engine rate whose images land in the
// audible band (0..20 kHz) after conversion; the counter is the weakest
// rejection over the tones, in dB (output RMS against input RMS), measured
// the same way for both.

#include "ThreadCpuTime.h"
#include "Undersampler.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

using Quillmere::Undersampler;

namespace
{
constexpr double kEngineRate = 192000.0;
constexpr double kPi = 3.14159265358979323846;

// The band edges of the engine's design for a host rate.
void BandEdges(double hostRate, double& pass, double& stop)
{
    const double r = std::min(kEngineRate, hostRate);
    pass = std::min(0.4535 * r, 20000.0);
    stop = std::min(r - pass, 40000.0);
}

struct SoxrDeleter
{
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using SoxrPtr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

SoxrPtr MakeSoxr(double hostRate, double bits)
{
    double pass = 0.0, stop = 0.0;
    BandEdges(hostRate, pass, stop);
    const double nyquist = hostRate * 0.5;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, 0);
    quality.precision = bits;
    // soxr refuses a transition band that does not reach half its Nyquist
    // frequency (at 96 kHz ours starts at 20 kHz): it then gets the narrowest
    // it accepts, flat to 24 kHz, a slightly harder job than ours.
    quality.passband_end = std::max(pass / nyquist, 0.5);
    quality.stopband_begin = stop / nyquist;
    quality.phase_response = 50.0; // linear, like the Kaiser sinc
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(kEngineRate, hostRate, 2, &error, &io, &quality, &runtime);
    if (error != nullptr)
    {
        soxr_delete(s);
        return nullptr;
    }
    return SoxrPtr(s);
}

// One converter fed in host chunks of 64 (the engine samples they owe).
class Converter
{
public:
    virtual ~Converter() = default;
    // Converts `engineSamples` samples of left/right; writes what comes out.
    virtual void Run(const float* left, const float* right, int64_t engineSamples, std::vector<float>& outLeft,
                     std::vector<float>& outRight) = 0;
};

class OursConverter final : public Converter
{
public:
    explicit OursConverter(double hostRate) { ok = us.Prepare(hostRate); }
    bool ok = false;

    void Run(const float* left, const float* right, int64_t engineSamples, std::vector<float>& outLeft,
             std::vector<float>& outRight) override
    {
        outLeft.clear();
        outRight.clear();
        int64_t consumed = 0;
        float bufL[64], bufR[64];
        while (true)
        {
            const int64_t owed = us.EngineSamplesOwed(64);
            if (consumed + owed > engineSamples)
                break;
            for (int64_t done = 0; done < owed;)
            {
                const int s = static_cast<int>(std::min<int64_t>(64, owed - done));
                us.Append(left + consumed + done, right + consumed + done, s);
                done += s;
            }
            consumed += owed;
            us.Produce(bufL, bufR, 64);
            outLeft.insert(outLeft.end(), bufL, bufL + 64);
            outRight.insert(outRight.end(), bufR, bufR + 64);
        }
    }

    Undersampler us;
};

class SoxrConverter final : public Converter
{
public:
    SoxrConverter(double hostRate, double bits) : soxr(MakeSoxr(hostRate, bits)), ratio(hostRate / kEngineRate) {}
    SoxrPtr soxr;
    double ratio;

    void Run(const float* left, const float* right, int64_t engineSamples, std::vector<float>& outLeft,
             std::vector<float>& outRight) override
    {
        outLeft.clear();
        outRight.clear();
        // Input in pieces of 256 engine samples (64 host samples at 48 kHz).
        constexpr int64_t kPiece = 256;
        const size_t room = static_cast<size_t>(static_cast<double>(kPiece) * ratio) + 64;
        std::vector<float> bufL(room), bufR(room);
        for (int64_t at = 0; at < engineSamples; at += kPiece)
        {
            const size_t n = static_cast<size_t>(std::min(kPiece, engineSamples - at));
            const float* in[2] = {left + at, right + at};
            float* out[2] = {bufL.data(), bufR.data()};
            size_t inDone = 0, outDone = 0;
            soxr_process(soxr.get(), in, n, &inDone, out, room, &outDone);
            outLeft.insert(outLeft.end(), bufL.data(), bufL.data() + outDone);
            outRight.insert(outRight.end(), bufR.data(), bufR.data() + outDone);
        }
    }
};

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

double Rms(const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < v.size(); ++i, ++n)
        sum += static_cast<double>(v[i]) * v[i];
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Weakest rejection (dB) of tones whose images fall into 0..20 kHz: tones
// from the stop band's start up to the engine's Nyquist frequency.
template <typename Make>
double AliasRejection(double hostRate, Make make)
{
    double pass = 0.0, stop = 0.0;
    BandEdges(hostRate, pass, stop);
    const int64_t length = 48000; // 0.25 s of engine samples
    double worst = 1e9;
    constexpr int kTones = 24;
    for (int t = 0; t < kTones; ++t)
    {
        const double f = stop + (kEngineRate * 0.5 - 1000.0 - stop) * (t + 0.5) / kTones;
        // Only tones whose image lands in the audible band count.
        double image = std::fmod(f, hostRate);
        if (image > hostRate * 0.5)
            image = hostRate - image;
        if (image > 20000.0)
            continue;
        std::vector<float> tone(static_cast<size_t>(length));
        for (int64_t i = 0; i < length; ++i)
            tone[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f * i / kEngineRate));
        auto converter = make();
        std::vector<float> outL, outR;
        converter->Run(tone.data(), tone.data(), length, outL, outR);
        const double in = 0.5 / std::sqrt(2.0);
        const double out = Rms(outL, outL.size() / 4); // past the start-up transient
        const double rejection = out > 0.0 ? 20.0 * std::log10(in / out) : 300.0;
        worst = std::min(worst, rejection);
    }
    return worst;
}

void BM_ResamplerVsSoxr(benchmark::State& state)
{
    const double hostRate = static_cast<double>(state.range(0));
    const double bits = static_cast<double>(state.range(1));
    OursConverter ours(hostRate);
    SoxrConverter theirs(hostRate, bits);
    if (!ours.ok || !theirs.soxr)
    {
        state.SkipWithError("converter set-up failed");
        return;
    }

    const int64_t engineSamples = static_cast<int64_t>(kEngineRate); // one second
    const std::vector<float> left = Noise(static_cast<size_t>(engineSamples), 1u);
    const std::vector<float> right = Noise(static_cast<size_t>(engineSamples), 2u);
    std::vector<float> outL, outR, soxL, soxR;
    outL.reserve(200000);
    outR.reserve(200000);
    soxL.reserve(200000);
    soxR.reserve(200000);

    double oursTime = 0.0, soxrTime = 0.0;
    bool oursFirst = true;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool runOurs = (turn == 0) == oursFirst;
            const double t0 = QuillmereBench::ThreadCpuSeconds();
            if (runOurs)
                ours.Run(left.data(), right.data(), engineSamples, outL, outR);
            else
                theirs.Run(left.data(), right.data(), engineSamples, soxL, soxR);
            const double t1 = QuillmereBench::ThreadCpuSeconds();
            (runOurs ? oursTime : soxrTime) += t1 - t0;
        }
        oursFirst = !oursFirst;
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(soxL.data());
    }

    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000.0 * oursTime / iterations;
    state.counters["soxr_ms"] = 1000.0 * soxrTime / iterations;
    state.counters["soxr_over_ours"] = oursTime > 0.0 ? soxrTime / oursTime : 0.0;
    state.counters["ours_realtime_x"] = oursTime > 0.0 ? iterations / oursTime : 0.0;
    state.counters["soxr_realtime_x"] = soxrTime > 0.0 ? iterations / soxrTime : 0.0;

    // Rejection does not depend on timing; measured once per run.
    state.counters["ours_alias_db"] =
        AliasRejection(hostRate, [hostRate] { return std::make_unique<OursConverter>(hostRate); });
    state.counters["soxr_alias_db"] =
        AliasRejection(hostRate, [hostRate, bits] { return std::make_unique<SoxrConverter>(hostRate, bits); });
}

} // namespace

// 15 bits gives soxr about the rejection of ours (see the alias counters).
BENCHMARK(BM_ResamplerVsSoxr)->Args({44100, 15})->Args({48000, 15})->Args({96000, 15})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
