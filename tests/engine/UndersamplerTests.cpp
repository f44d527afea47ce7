#include "Undersampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using Quillmere::Undersampler;

namespace
{

constexpr double kTwoPi = 6.283185307179586476925;

struct Stereo
{
    std::vector<float> left, right;
};

// Runs the adapter the way the processor's block loop does: host chunks of
// up to hostChunk samples, each preceded by the engine samples it is owed,
// appended in pieces of up to engineChunk. gen(n, l, r) yields engine sample
// n; sink(j, l, r) receives host sample j.
template <class Gen, class Sink>
void Drive(Undersampler& us, int64_t hostSamples, Gen&& gen, Sink&& sink, int hostChunk = 64, int engineChunk = 64)
{
    std::vector<float> el, er, hl(static_cast<size_t>(hostChunk)), hr(static_cast<size_t>(hostChunk));
    for (int64_t p = 0; p < hostSamples;)
    {
        const int n = static_cast<int>(std::min<int64_t>(hostChunk, hostSamples - p));
        for (int64_t owed = us.EngineSamplesOwed(n); owed > 0;)
        {
            const int s = static_cast<int>(std::min<int64_t>(owed, engineChunk));
            el.resize(static_cast<size_t>(s));
            er.resize(static_cast<size_t>(s));
            const int64_t first = us.GetEngineWritten();
            for (int i = 0; i < s; ++i)
                gen(first + i, el[static_cast<size_t>(i)], er[static_cast<size_t>(i)]);
            us.Append(el.data(), er.data(), s);
            owed -= s;
        }
        const int64_t j0 = us.GetHostRead();
        us.Produce(hl.data(), hr.data(), n);
        for (int i = 0; i < n; ++i)
            sink(j0 + i, hl[static_cast<size_t>(i)], hr[static_cast<size_t>(i)]);
        p += n;
    }
}

template <class Gen>
Stereo Render(Undersampler& us, int64_t hostSamples, Gen&& gen, int hostChunk = 64, int engineChunk = 64)
{
    Stereo out;
    Drive(
        us, hostSamples, gen,
        [&](int64_t, float l, float r) {
            out.left.push_back(l);
            out.right.push_back(r);
        },
        hostChunk, engineChunk);
    return out;
}

// A sine at the engine rate, phase 0 at engine sample 0.
auto EngineSine(double hz, double amplitude)
{
    return [hz, amplitude](int64_t n, float& l, float& r) {
        l = static_cast<float>(amplitude * std::sin(kTwoPi * hz * static_cast<double>(n) / Undersampler::kEngineRate));
        r = -l;
    };
}

double Db(double x)
{
    return 20.0 * std::log10(std::max(x, 1e-30));
}

struct Design
{
    double rate;
    int num, den, taps, latency, buffer;
};

const Design kDesigns[] = {
    {22050, 1280, 147, 608, 35, 2048}, {32000, 6, 1, 416, 34, 1024},   {44100, 640, 147, 304, 35, 1024},
    {48000, 4, 1, 160, 20, 512},       {88200, 320, 147, 64, 15, 256}, {96000, 2, 1, 64, 16, 256},
    {176400, 160, 147, 64, 30, 256},   {192000, 1, 1, 64, 32, 256},    {8000, 24, 1, 1656, 34, 4096},
    {16000, 12, 1, 832, 34, 2048},     {24000, 8, 1, 560, 35, 2048},   {64000, 3, 1, 64, 10, 512},
    {384000, 1, 2, 64, 65, 256},
};

} // namespace

TEST(Undersampler, StartsAsUnpreparedOneToOne)
{
    Undersampler us;
    EXPECT_EQ(us.GetNum(), 1);
    EXPECT_EQ(us.GetDen(), 1);
    EXPECT_EQ(us.GetTaps(), 0);
    EXPECT_EQ(us.GetLatency(), 0);
    EXPECT_EQ(us.GetKernelRow(0), nullptr);

    // Unprepared it must still keep the counters and write silence.
    const float in[3] = {1.f, 1.f, 1.f};
    us.Append(in, in, 3);
    float l[2] = {5.f, 5.f}, r[2] = {5.f, 5.f};
    us.Produce(l, r, 2);
    EXPECT_EQ(us.GetEngineWritten(), 3);
    EXPECT_EQ(us.GetHostRead(), 2);
    EXPECT_EQ(l[0], 0.f);
    EXPECT_EQ(r[1], 0.f);
}

TEST(Undersampler, DesignsMatchTable)
{
    for (const Design& d : kDesigns)
    {
        SCOPED_TRACE(d.rate);
        Undersampler us;
        ASSERT_TRUE(us.Prepare(d.rate));
        EXPECT_EQ(us.GetNum(), d.num);
        EXPECT_EQ(us.GetDen(), d.den);
        EXPECT_EQ(us.GetTaps(), d.taps);
        EXPECT_EQ(us.GetLatency(), d.latency);
        EXPECT_EQ(us.GetBufferLength(), d.buffer);
        EXPECT_EQ(us.GetEngineWritten(), 0);
        EXPECT_EQ(us.GetHostRead(), 0);
    }
}

// Expected ratios worked out from the exact continued fractions of
// 192000 / rate: the last convergent whose denominator is at most 1024.
TEST(Undersampler, RatioUsesLastConvergentWithinDenominatorLimit)
{
    struct Case
    {
        double rate;
        int num, den;
    };
    const Case cases[] = {
        {44101, 3287, 755},  // next convergent 13505/3102
        {12345, 12800, 823}, // exact, 823 rows
        {47999, 4, 1},       // next 47997/11999
        {96001, 2, 1},       // next 95999/48000
        {8000.5, 16007, 667}, // next 47997/2000
        {11025, 2560, 147},  // exact
        {50000, 96, 25},     // exact
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Undersampler us;
        ASSERT_TRUE(us.Prepare(c.rate));
        EXPECT_EQ(us.GetNum(), c.num);
        EXPECT_EQ(us.GetDen(), c.den);
        EXPECT_EQ(us.GetTaps() % 8, 0);
    }
}

TEST(Undersampler, EveryKernelRowSumsToOne)
{
    std::vector<double> rates;
    for (const Design& d : kDesigns)
        rates.push_back(d.rate);
    rates.push_back(44101); // 755 rows
    for (double rate : rates)
    {
        SCOPED_TRACE(rate);
        Undersampler us;
        ASSERT_TRUE(us.Prepare(rate));
        for (int p = 0; p < us.GetDen(); ++p)
        {
            const float* row = us.GetKernelRow(p);
            ASSERT_NE(row, nullptr);
            double sum = 0.0;
            for (int k = 0; k < us.GetTaps(); ++k)
                sum += row[k];
            ASSERT_NEAR(sum, 1.0, 1e-6) << "row " << p;
        }
        EXPECT_EQ(us.GetKernelRow(-1), nullptr);
        EXPECT_EQ(us.GetKernelRow(us.GetDen()), nullptr);
    }
}

TEST(Undersampler, ConstantSignalKeepsItsLevel)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 44101.0})
    {
        SCOPED_TRACE(rate);
        Undersampler us;
        ASSERT_TRUE(us.Prepare(rate));
        const auto out = Render(us, 4000, [](int64_t, float& l, float& r) {
            l = 0.5f;
            r = -0.25f;
        });
        // Once the kernel lies wholly on the signal, every phase gives the level.
        for (size_t j = static_cast<size_t>(2 * us.GetLatency() + 2); j < out.left.size(); ++j)
        {
            ASSERT_NEAR(out.left[j], 0.5f, 2e-6f) << j;
            ASSERT_NEAR(out.right[j], -0.25f, 1e-6f) << j;
        }
    }
}

// Compares every settled host sample against the ideal delayed sine, which
// checks gain, frequency and delay at once.
TEST(Undersampler, PassBandSineComesThroughUnchanged)
{
    for (double rate : {44100.0, 48000.0, 22050.0, 384000.0})
    {
        const double passEdge = std::min(0.4535 * std::min(rate, 192000.0), 20000.0);
        for (double share : {0.05, 0.5, 0.95})
        {
            const double hz = share * passEdge;
            SCOPED_TRACE(std::to_string(rate) + " Hz host, tone " + std::to_string(hz));
            Undersampler us;
            ASSERT_TRUE(us.Prepare(rate));
            const int latency = us.GetLatency();
            double worst = 0.0;
            Drive(us, 6000, EngineSine(hz, 0.5), [&](int64_t j, float l, float r) {
                if (j < 2 * latency + 2)
                    return;
                const double expected = 0.5 * std::sin(kTwoPi * hz * static_cast<double>(j - latency) / rate);
                worst = std::max({worst, std::fabs(l - expected), std::fabs(r + expected)});
            });
            EXPECT_LT(worst, 5e-5);
        }
    }
}

TEST(Undersampler, StopBandToneIsRejectedByAbout100Db)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        const double r = std::min(rate, 192000.0);
        const double stopEdge = std::min(r - std::min(0.4535 * r, 20000.0), 40000.0);
        for (double hz : {stopEdge * 1.02, stopEdge * 1.3, 61000.0, 95000.0})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz host, tone " + std::to_string(hz));
            Undersampler us;
            ASSERT_TRUE(us.Prepare(rate));
            const int latency = us.GetLatency();
            double peak = 0.0;
            Drive(us, 20000, EngineSine(hz, 1.0), [&](int64_t j, float l, float) {
                if (j >= 2 * latency + 2)
                    peak = std::max(peak, static_cast<double>(std::fabs(l)));
            });
            EXPECT_LT(Db(peak), -98.0) << Db(peak) << " dB";
        }
    }
}

// A note that starts at engine sample 0 must not be heard before `latency`
// host samples. Only the kernel's far tail reaches ahead of its centre, so a
// faint pre-ringing is allowed; being the filter's answer to the note's onset
// it grows with the onset's steepness (the slope of a sine starting at phase
// 0), so the bound is stated per note.
TEST(Undersampler, FirstLatencySamplesAreNearlySilent)
{
    struct Note
    {
        double startHz; // a sine falling from here to 50 Hz, phase 0 at the start
        double boundDb; // pre-ringing peak relative to the note's peak
    };
    const Note notes[] = {{200.0, -55.0}, {5000.0, -30.0}};
    for (const Note& n : notes)
    {
        for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz host, note from " + std::to_string(n.startHz));
            Undersampler us;
            ASSERT_TRUE(us.Prepare(rate));
            auto note = [startHz = n.startHz](int64_t i, float& l, float& r) {
                const double t = static_cast<double>(i) / Undersampler::kEngineRate;
                const double phase = kTwoPi * (50.0 * t + (startHz - 50.0) * 0.02 * (1.0 - std::exp(-t / 0.02)));
                l = r = static_cast<float>(std::sin(phase));
            };
            for (int pass = 0; pass < 2; ++pass) // after Prepare, then after Clear
            {
                const int latency = us.GetLatency();
                const auto out = Render(us, 4 * latency + 200, note);
                double before = 0.0, after = 0.0;
                for (size_t j = 0; j < out.left.size(); ++j)
                {
                    double& peak = static_cast<int>(j) < latency ? before : after;
                    peak = std::max(peak, static_cast<double>(std::fabs(out.left[j])));
                }
                // The kernel's last tap, the only one reaching engine sample 0
                // at host sample 0, is a zero of the window.
                EXPECT_EQ(out.left[0], 0.0f);
                EXPECT_GT(after, 0.3);
                EXPECT_LT(Db(before / after), n.boundDb) << "pre-ringing " << Db(before / after) << " dB";
                us.Clear();
            }
        }
    }
}

TEST(Undersampler, RefusedRatesChangeNothing)
{
    const double refused[] = {
        0.0,
        -0.0,
        -48000.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(),
        1e-300,
        1.0,
        500.0, // kernel far longer than any real rate needs
        1e9,   // even 1/1024 is too coarse: numerator 0
        1e300,
    };
    // Twin adapters fed the same signal; one is offered every refused rate
    // half way through. Their outputs must not differ by a bit.
    Undersampler a, b;
    ASSERT_TRUE(a.Prepare(44100));
    ASSERT_TRUE(b.Prepare(44100));
    const auto gen = EngineSine(3000, 0.5);
    const auto a1 = Render(a, 1000, gen);
    const auto b1 = Render(b, 1000, gen);
    const std::vector<float> row(b.GetKernelRow(100), b.GetKernelRow(100) + b.GetTaps());
    for (double rate : refused)
    {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(b.Prepare(rate));
        EXPECT_EQ(b.GetNum(), 640);
        EXPECT_EQ(b.GetDen(), 147);
        EXPECT_EQ(b.GetTaps(), 304);
        EXPECT_EQ(b.GetLatency(), 35);
        EXPECT_EQ(b.GetBufferLength(), 1024);
        EXPECT_EQ(b.GetHostRead(), a.GetHostRead());
        EXPECT_EQ(b.GetEngineWritten(), a.GetEngineWritten());
    }
    EXPECT_TRUE(std::equal(row.begin(), row.end(), b.GetKernelRow(100)));
    const auto a2 = Render(a, 1000, gen);
    const auto b2 = Render(b, 1000, gen);
    EXPECT_EQ(a2.left, b2.left);
    EXPECT_EQ(a2.right, b2.right);
}

TEST(Undersampler, LowestRatesWithinLimitsAreAccepted)
{
    Undersampler us;
    ASSERT_TRUE(us.Prepare(1000));
    EXPECT_EQ(us.GetNum(), 192);
    EXPECT_LE(us.GetTaps(), Undersampler::kMaxTaps);
    const auto out = Render(us, 300, [](int64_t, float& l, float& r) { l = r = 1.0f; });
    EXPECT_NEAR(out.left.back(), 1.0f, 1e-5f);
}

TEST(Undersampler, ClearKeepsDesignAndDropsHistory)
{
    Undersampler us;
    ASSERT_TRUE(us.Prepare(44100));
    const std::vector<float> row(us.GetKernelRow(7), us.GetKernelRow(7) + us.GetTaps());
    Render(us, 500, [](int64_t n, float& l, float& r) { l = r = (n % 3 == 0) ? 1.0f : -0.7f; });

    us.Clear();
    EXPECT_EQ(us.GetNum(), 640);
    EXPECT_EQ(us.GetDen(), 147);
    EXPECT_EQ(us.GetTaps(), 304);
    EXPECT_EQ(us.GetLatency(), 35);
    EXPECT_EQ(us.GetBufferLength(), 1024);
    EXPECT_EQ(us.GetEngineWritten(), 0);
    EXPECT_EQ(us.GetHostRead(), 0);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), us.GetKernelRow(7)));

    // Silence in, silence out: nothing of the old signal may leak through.
    const auto out = Render(us, 500, [](int64_t, float& l, float& r) { l = r = 0.0f; });
    for (size_t j = 0; j < out.left.size(); ++j)
    {
        ASSERT_EQ(out.left[j], 0.0f) << j;
        ASSERT_EQ(out.right[j], 0.0f) << j;
    }
}

TEST(Undersampler, OwedSamplesAndEventOffsetsUseFloor)
{
    Undersampler us;
    ASSERT_TRUE(us.Prepare(44100)); // 640 / 147
    EXPECT_EQ(us.EngineSamplesOwed(0), 0);
    EXPECT_EQ(us.EngineSamplesOwed(1), 4);    // 640 / 147 = 4.35
    EXPECT_EQ(us.EngineSamplesOwed(64), 278); // 40960 / 147 = 278.6
    EXPECT_EQ(us.EngineOffset(0), 0);
    EXPECT_EQ(us.EngineOffset(10), 43);  // 6400 / 147 = 43.5
    EXPECT_EQ(us.EngineOffset(-1), -5);  // -4.35 floors to -5, not -4
    EXPECT_EQ(us.EngineOffset(-64), -279);

    Render(us, 64, EngineSine(1000, 0.1));
    EXPECT_EQ(us.GetEngineWritten(), 278);
    EXPECT_EQ(us.GetHostRead(), 64);
    EXPECT_EQ(us.EngineSamplesOwed(64), 279); // floor(81920 / 147) = 557
    EXPECT_EQ(us.EngineOffset(10), 44);       // floor(47360 / 147) = 322
    EXPECT_EQ(us.EngineOffset(-64), -278);
    EXPECT_EQ(us.EngineOffset(-1), -4);       // floor(40320 / 147) = 274
}

// The block loop cuts engine runs at MIDI events and arpeggiator steps, and
// hosts use any block size: the output must not depend on either.
TEST(Undersampler, OutputIndependentOfChunking)
{
    for (double rate : {44100.0, 48000.0, 384000.0})
    {
        SCOPED_TRACE(rate);
        auto gen = [](int64_t n, float& l, float& r) {
            l = static_cast<float>(std::sin(0.0123 * static_cast<double>(n)));
            r = static_cast<float>(((n * 7919) % 1000) / 1000.0 - 0.5);
        };
        Undersampler ref;
        ASSERT_TRUE(ref.Prepare(rate));
        const auto expected = Render(ref, 3000, gen);
        const int chunkings[][2] = {{1, 1}, {13, 7}, {64, 1000}, {64, 64}, {5, 3}, {64, 33}};
        for (const auto& c : chunkings)
        {
            SCOPED_TRACE(std::to_string(c[0]) + " / " + std::to_string(c[1]));
            Undersampler us;
            ASSERT_TRUE(us.Prepare(rate));
            const auto out = Render(us, 3000, gen, c[0], c[1]);
            EXPECT_EQ(out.left, expected.left);
            EXPECT_EQ(out.right, expected.right);
        }
    }
}

// 32-bit host-position products overflow after about 76 s at 44100 Hz
// (3355444 host samples); run past that and check the signal is still exact.
TEST(Undersampler, LongRunStaysCorrect)
{
    Undersampler us;
    ASSERT_TRUE(us.Prepare(44100));
    const int latency = us.GetLatency();
    const int64_t total = 3500000;
    // 1 kHz has a period of exactly 192 engine and 44.1 host samples, so both
    // sides can use exact integer phases however far the run goes.
    float table[192];
    for (int i = 0; i < 192; ++i)
        table[i] = static_cast<float>(0.5 * std::sin(kTwoPi * i / 192.0));
    double worst = 0.0;
    int64_t checked = 0;
    Drive(
        us, total,
        [&](int64_t n, float& l, float& r) {
            l = table[n % 192];
            r = -l;
        },
        [&](int64_t j, float l, float r) {
            if (j < total - 20000)
                return;
            const int64_t m = ((j - latency) * 1000) % 44100;
            const double expected = 0.5 * std::sin(kTwoPi * static_cast<double>(m) / 44100.0);
            worst = std::max({worst, std::fabs(l - expected), std::fabs(r + expected)});
            ++checked;
        });
    EXPECT_EQ(checked, 20000);
    EXPECT_LT(worst, 5e-5);
    EXPECT_EQ(us.GetHostRead(), total);
    EXPECT_EQ(us.GetEngineWritten(), total * 640 / 147);
    EXPECT_GT(us.GetEngineWritten(), int64_t(76) * Undersampler::kEngineRate);
}
