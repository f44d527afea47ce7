#include "DelayBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using Quillmere::Biquad;
using Quillmere::DelayBlock;

namespace
{
constexpr int kEngineRate = 192000;

// Time values that select note values (t * 9.999 picks entry and zone).
constexpr float kQuarter = 4.5f / 9.999f;         // 1/4
constexpr float kSixteenthTriplet = 2.1f / 9.999f; // 1/16T
constexpr float kEighthDotted = 3.8f / 9.999f;     // 1/8D
constexpr float kQuarterDotted = 4.8f / 9.999f;    // 1/4D

// A delay is about 15 MB at the engine rate: always on the heap.
std::unique_ptr<DelayBlock> MakeDelay(int rate = kEngineRate)
{
    auto d = std::make_unique<DelayBlock>();
    d->SetSamplerate(rate);
    return d;
}

struct Output
{
    std::vector<float> left, right;
    bool healthy = true;
};

// Runs `dry` through the delay in sub-chunks of 64, as the block loop does.
Output RunDelay(DelayBlock& d, const std::vector<float>& dry)
{
    Output out;
    out.left.resize(dry.size());
    out.right.resize(dry.size());
    for (size_t p = 0; p < dry.size(); p += 64)
    {
        const int n = static_cast<int>(std::min<size_t>(64, dry.size() - p));
        out.healthy &= d.Process(dry.data() + p, out.left.data() + p, out.right.data() + p, n);
    }
    return out;
}

std::vector<float> Impulse(size_t length)
{
    std::vector<float> v(length, 0.0f);
    v[0] = 1.0f;
    return v;
}
} // namespace

TEST(DelayBlock, ConstructionAndSampleRate)
{
    auto d = std::make_unique<DelayBlock>();
    EXPECT_EQ(d->sampleRate, 48000);
    EXPECT_EQ(d->length, 480010);
    EXPECT_EQ(d->leftDelay, 1000);
    EXPECT_EQ(d->rightDelay, 1000);
    EXPECT_FLOAT_EQ(d->tempo, 130.0f);
    EXPECT_EQ(d->leftFilter.type, Biquad::LowPass);
    EXPECT_FLOAT_EQ(d->leftFilter.frequency, 10000.0f);
    EXPECT_FLOAT_EQ(d->rightFilter.q, 0.6f);

    d->SetDelay(0.4f, 0.8f);
    std::vector<float> noise(1000, 0.3f);
    RunDelay(*d, noise);
    d->SetSamplerate(kEngineRate);
    EXPECT_EQ(d->length, 1920010);
    EXPECT_EQ(d->leftWrite, 0);
    EXPECT_EQ(d->rightWrite, 0);
    EXPECT_FLOAT_EQ(d->leftFilter.sampleRate, 192000.0f);
    EXPECT_EQ(d->leftFilter.y1, 0.0);
    // Times in samples wait for the parameters to be applied again.
    EXPECT_EQ(d->leftDelay, 3937);
    for (int i = 0; i < d->length; i += 997)
        ASSERT_EQ(d->leftLine[static_cast<size_t>(i)], 0.0f);
}

TEST(DelayBlock, FreeTimesAndReadouts)
{
    struct Case
    {
        float time;
        int samples;
        const char* text;
    };
    const Case cases[] = {
        {1.0e-7f, 5760, "30 ms"},
        {0.4f, 15748, "82 ms"},  // DelayLeft 0.5
        {0.8f, 78771, "410 ms"}, // DelayLeft 1
    };
    for (const Case& c : cases)
    {
        auto d = MakeDelay();
        d->SetDelay(c.time, 0.0f);
        EXPECT_EQ(d->leftDelay, c.samples) << c.time;
        EXPECT_EQ(d->GetReadout(false), c.text);
        d->SetDelay(0.0f, c.time);
        EXPECT_EQ(d->rightDelay, c.samples) << c.time;
        EXPECT_EQ(d->GetReadout(true), c.text);
        EXPECT_EQ(DelayBlock::ReadoutText(c.time, false), c.text);
    }
}

TEST(DelayBlock, SyncedTimesAt120Bpm)
{
    struct Case
    {
        float time;
        int samples;
        const char* text;
    };
    const Case cases[] = {
        {kQuarter, 96000, "1/4"},
        {kSixteenthTriplet, 16000, "1/16T"},
        {kEighthDotted, 72000, "1/8D"},
        {kQuarterDotted, 144000, "1/4D"},
        {0.8f, 1152000, "2D"},   // 12 beats = 6 s
        {1.0e-7f, 4000, "1/64T"},
    };
    for (const Case& c : cases)
    {
        auto d = MakeDelay();
        d->SetTempo(120.0f);
        d->SetSync(true);
        d->SetDelay(c.time, c.time);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(d->leftDelay, c.samples);
        EXPECT_EQ(d->rightDelay, d->leftDelay);
        EXPECT_EQ(d->GetReadout(false), c.text);
        EXPECT_EQ(d->GetReadout(true), c.text);
    }
}

TEST(DelayBlock, LongNoteValuesAtSlowTemposClampToTenSeconds)
{
    for (const float bpm : {1.0f, 10.0f, 20.0f})
    {
        auto d = MakeDelay();
        d->SetTempo(bpm);
        d->SetSync(true);
        d->SetDelay(0.8f, kQuarter); // 2D: 12 beats
        EXPECT_EQ(d->leftDelay, 10 * kEngineRate) << bpm;
        EXPECT_EQ(d->rightDelay, bpm < 10.0f ? 10 * kEngineRate : static_cast<int>(192000.0 * 60.0 / bpm));
    }
}

TEST(DelayBlock, TimeZeroOrLessLeavesThatSideUnchanged)
{
    auto d = MakeDelay();
    d->SetDelay(0.0f, 0.4f);
    EXPECT_EQ(d->leftDelay, 1000); // never set: the initial delay stays
    EXPECT_EQ(d->rightDelay, 15748);
    d->SetDelay(0.8f, -1.0f);
    EXPECT_EQ(d->leftDelay, 78771);
    EXPECT_EQ(d->rightDelay, 15748);
    EXPECT_FLOAT_EQ(d->rightTime, 0.4f);
    d->SetDelay(std::nanf(""), 0.0f);
    EXPECT_EQ(d->leftDelay, 78771);
    EXPECT_FLOAT_EQ(d->leftTime, 0.8f);
}

TEST(DelayBlock, FeedbackGains)
{
    auto d = MakeDelay();
    d->SetDelay(1.0e-7f, 0.4f); // 5760 and 15748 samples
    d->SetFeedback(0.0f);        // DelayFb at 1
    EXPECT_EQ(d->leftFeedbackGain, 1.0f);
    EXPECT_EQ(d->rightFeedbackGain, 1.0f);

    d->SetFeedback(-30.0f); // DelayFb at 0
    EXPECT_NEAR(d->leftFeedbackGain, std::pow(10.0, -1.5), 1.0e-6);
    const double ratio = 15748.0 / 5760.0;
    EXPECT_NEAR(d->rightFeedbackGain, std::pow(10.0, -1.5 * ratio), 1.0e-7);

    // Both sides lose the same dB per second.
    const double leftDbPerSecond = 20.0 * std::log10(d->leftFeedbackGain) / (5760.0 / kEngineRate);
    const double rightDbPerSecond = 20.0 * std::log10(d->rightFeedbackGain) / (15748.0 / kEngineRate);
    EXPECT_NEAR(leftDbPerSecond, rightDbPerSecond, 1.0e-2);

    // A new delay recomputes the gains.
    d->SetDelay(0.4f, 0.0f);
    EXPECT_NEAR(d->rightFeedbackGain, d->leftFeedbackGain, 1.0e-7);
}

TEST(DelayBlock, EchoesArriveAfterEachSidesDelay)
{
    auto d = MakeDelay();
    d->SetDelay(1.0e-7f, 0.4f);
    d->SetMix(1.0f);
    d->SetFeedback(-30.0f);
    const Output out = RunDelay(*d, Impulse(20000));
    ASSERT_TRUE(out.healthy);
    EXPECT_EQ(out.left[0], 1.0f); // dry, unfiltered
    EXPECT_EQ(out.right[0], 1.0f);
    for (size_t i = 1; i < 5760; ++i)
        ASSERT_EQ(out.left[i], 0.0f) << i;
    for (size_t i = 1; i < 15748; ++i)
        ASSERT_EQ(out.right[i], 0.0f) << i;
    // The first echo already passed the low-pass once: its first sample is b0.
    EXPECT_FLOAT_EQ(out.left[5760], static_cast<float>(d->leftFilter.b0));
    EXPECT_FLOAT_EQ(out.right[15748], static_cast<float>(d->rightFilter.b0));
}

TEST(DelayBlock, EchoesDarkenOnEveryPass)
{
    auto d = MakeDelay();
    d->SetDelay(1.0e-7f, 1.0e-7f); // 5760 samples
    d->SetFeedback(0.0f);
    d->SetMix(1.0f);
    d->SetFilterFrequency(2000.0f);
    const Output out = RunDelay(*d, Impulse(5760 * 5));
    ASSERT_TRUE(out.healthy);

    float previousPeak = 2.0f;
    for (size_t pass = 1; pass < 5; ++pass)
    {
        float peak = 0.0f;
        double sum = 0.0;
        for (size_t i = pass * 5760; i < (pass + 1) * 5760; ++i)
        {
            peak = std::max(peak, std::fabs(out.left[i]));
            sum += out.left[i];
        }
        // The low-pass keeps the echo's level (DC gain 1 at 0 dB feedback)
        // but smears it further each time.
        EXPECT_NEAR(sum, 1.0, 1.0e-3) << pass;
        EXPECT_LT(peak, previousPeak) << pass;
        previousPeak = peak;
    }
    EXPECT_EQ(out.left, out.right);
}

TEST(DelayBlock, MixZeroGivesTheDryBlockButTheLinesKeepRunning)
{
    auto d = MakeDelay();
    d->SetDelay(1.0e-7f, 1.0e-7f);
    d->SetMix(0.0f);
    d->SetFeedback(0.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> dry(6000);
    for (auto& s : dry)
        s = dist(rng);
    const Output out = RunDelay(*d, dry);
    EXPECT_EQ(out.left, dry);
    EXPECT_EQ(out.right, dry);

    // The lines filled meanwhile: wet output appears as soon as mix rises.
    d->SetMix(1.0f);
    const Output later = RunDelay(*d, std::vector<float>(64, 0.0f));
    float energy = 0.0f;
    for (float s : later.left)
        energy += s * s;
    EXPECT_GT(energy, 0.0f);
}

TEST(DelayBlock, GuardWipesTheLinesAndReturnsTheDryBlock)
{
    const float bad[] = {2.0e6f, std::nanf(""), INFINITY};
    for (const float poison : bad)
    {
        SCOPED_TRACE(poison);
        auto d = MakeDelay();
        d->SetDelay(1.0e-7f, 0.4f);
        d->SetFeedback(0.0f);
        d->SetMix(1.0f);
        ASSERT_TRUE(RunDelay(*d, std::vector<float>(7000, 0.5f)).healthy);
        const int leftWrite = d->leftWrite;

        std::vector<float> dry(64, 0.25f);
        dry[10] = poison;
        std::vector<float> left(64), right(64);
        EXPECT_FALSE(d->Process(dry.data(), left.data(), right.data(), 64));
        for (size_t i = 0; i < 64; ++i)
        {
            if (i == 10)
                continue;
            EXPECT_EQ(left[i], dry[i]);
            EXPECT_EQ(right[i], dry[i]);
        }
        EXPECT_EQ(d->leftWrite, (leftWrite + 64) % d->length); // positions carry on
        EXPECT_EQ(d->leftDelay, 5760);                         // settings stay
        EXPECT_EQ(d->leftFilter.y1, 0.0);
        EXPECT_EQ(d->rightFilter.x1, 0.0);

        // Nothing of the poison, nor of what the lines held, echoes back
        // later, at the old times or at the longest.
        const Output after = RunDelay(*d, std::vector<float>(20000, 0.0f));
        EXPECT_TRUE(after.healthy);
        for (float s : after.left)
            ASSERT_EQ(s, 0.0f);
        d->SetDelay(0.8f, 0.8f);
        const Output longest = RunDelay(*d, std::vector<float>(static_cast<size_t>(d->length), 0.0f));
        for (size_t i = 0; i < longest.left.size(); ++i)
        {
            ASSERT_EQ(longest.left[i], 0.0f) << i;
            ASSERT_EQ(longest.right[i], 0.0f) << i;
        }
    }
}

TEST(DelayBlock, OutputAtExactlyTheLimitPasses)
{
    auto d = MakeDelay();
    d->SetMix(0.0f);
    std::vector<float> dry(8, 1.0e6f), left(8), right(8);
    EXPECT_TRUE(d->Process(dry.data(), left.data(), right.data(), 8));
    EXPECT_EQ(left[0], 1.0e6f);
}

TEST(DelayBlock, SyncToggleAndTempoRecompute)
{
    auto d = MakeDelay();
    d->SetDelay(kQuarter, kEighthDotted);
    const int freeLeft = d->leftDelay;
    const int freeRight = d->rightDelay;

    d->SetTempo(120.0f);
    EXPECT_EQ(d->leftDelay, freeLeft); // free times ignore the tempo
    d->SetSync(true);
    EXPECT_EQ(d->leftDelay, 96000);
    EXPECT_EQ(d->rightDelay, 72000);
    EXPECT_EQ(d->GetReadout(false), "1/4");

    // The same tempo again recomputes nothing; a new one recomputes both sides.
    d->leftDelay = 12345;
    d->SetTempo(120.0f);
    EXPECT_EQ(d->leftDelay, 12345);
    d->SetTempo(60.0f);
    EXPECT_EQ(d->leftDelay, 192000);
    EXPECT_EQ(d->rightDelay, 144000);
    // Only the tempo's integer part counts.
    d->SetTempo(60.9f);
    EXPECT_EQ(d->leftDelay, 192000);

    // Tempos below 1 or not finite are ignored.
    for (const float bpm : {0.5f, 0.0f, -120.0f, std::nanf(""), INFINITY})
    {
        d->SetTempo(bpm);
        EXPECT_FLOAT_EQ(d->tempo, 60.9f);
    }

    d->SetSync(false);
    EXPECT_EQ(d->leftDelay, freeLeft);
    EXPECT_EQ(d->rightDelay, freeRight);
    EXPECT_NE(d->GetReadout(false).find(" ms"), std::string::npos);
}

TEST(DelayBlock, NewDelayTakesEffectAtTheNextSample)
{
    auto d = MakeDelay();
    d->SetDelay(1.0e-7f, 1.0e-7f); // 5760
    d->SetMix(1.0f);
    d->SetFeedback(-30.0f);
    RunDelay(*d, Impulse(100)); // impulse written at position 0
    d->SetDelay(0.4f, 0.0f); // 15748: the echo now lies further back
    const Output out = RunDelay(*d, std::vector<float>(20000, 0.0f));
    // Absolute sample index of out[k] is 100 + k.
    for (size_t k = 0; k < 15748 - 100; ++k)
        ASSERT_EQ(out.left[k], 0.0f) << k;
    EXPECT_NE(out.left[15748 - 100], 0.0f);
    EXPECT_NE(out.right[5760 - 100], 0.0f);
}

// The block loop wraps its positions with compares; a straightforward model
// with the modulo arithmetic must give the same samples bit for bit.
TEST(DelayBlock, MatchesAModuloReferenceAcrossManyWraps)
{
    constexpr int kRate = 1000; // a ring of 10010 samples, wrapped many times
    auto d = MakeDelay(kRate);
    d->SetFeedback(-3.0f);
    d->SetMix(0.7f);
    d->SetFilterFrequency(300.0f);
    d->SetDelay(0.3f, 0.05f);

    const int n = d->length;
    std::vector<float> refL(static_cast<size_t>(n), 0.0f), refR(static_cast<size_t>(n), 0.0f);
    Biquad fL = d->leftFilter, fR = d->rightFilter;
    int wL = 0, wR = 0;

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::uniform_int_distribution<int> blockSize(1, 64);
    const float times[] = {0.8f, 0.01f, 0.55f};
    long long done = 0;
    int changes = 0;
    while (done < 120000)
    {
        if (done > (changes + 1) * 30000LL && changes < 3)
            d->SetDelay(times[changes], times[2 - changes]), ++changes;
        const int count = blockSize(rng);
        std::vector<float> dry(static_cast<size_t>(count)), left(dry.size()), right(dry.size());
        for (auto& s : dry)
            s = dist(rng);
        ASSERT_TRUE(d->Process(dry.data(), left.data(), right.data(), count));
        for (int i = 0; i < count; ++i)
        {
            const float x = dry[static_cast<size_t>(i)];
            const int rL = static_cast<int>((static_cast<long long>(wL) + 10LL * n - d->leftDelay) % n);
            const int rR = static_cast<int>((static_cast<long long>(wR) + 10LL * n - d->rightDelay) % n);
            const float yL = refL[static_cast<size_t>(rL)];
            const float yR = refR[static_cast<size_t>(rR)];
            refL[static_cast<size_t>(wL)] = fL.Process(x + d->leftFeedbackGain * yL);
            refR[static_cast<size_t>(wR)] = fR.Process(x + d->rightFeedbackGain * yR);
            wL = (wL + 1) % n;
            wR = (wR + 1) % n;
            ASSERT_EQ(left[static_cast<size_t>(i)], x + d->mix * yL) << done + i;
            ASSERT_EQ(right[static_cast<size_t>(i)], x + d->mix * yR) << done + i;
        }
        done += count;
    }
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(d->leftWrite, wL);
    EXPECT_EQ(d->leftFilter.y1, fL.y1);
}

TEST(DelayBlock, LowerRateKeepsOldDelaysInsideTheRing)
{
    auto d = MakeDelay();
    d->SetDelay(0.8f, 0.8f); // 78771 samples, longer than the coming ring
    d->SetSamplerate(1000);  // ring of 10010; times wait for the parameters
    ASSERT_GT(d->leftDelay, d->length);
    d->SetMix(1.0f);
    const Output out = RunDelay(*d, std::vector<float>(30000, 0.1f));
    EXPECT_TRUE(out.healthy);
}

TEST(DelayBlock, RefusesRatesThatCannotHoldALine)
{
    auto d = MakeDelay(48000);
    for (const int rate : {0, -1, 2147483647})
    {
        d->SetSamplerate(rate);
        EXPECT_EQ(d->sampleRate, 48000) << rate;
        EXPECT_EQ(d->length, 480010);
    }
}

TEST(DelayBlock, ReadoutTextOfStrangeTimeValuesIsSafe)
{
    EXPECT_EQ(DelayBlock::ReadoutText(0.0f, false), "30 ms");
    EXPECT_EQ(DelayBlock::ReadoutText(std::nanf(""), true), "1");
    EXPECT_FALSE(DelayBlock::ReadoutText(std::nanf(""), false).empty());
    EXPECT_FALSE(DelayBlock::ReadoutText(1.0e30f, false).empty());
}

// Four delays side by side must give, delay for delay, the samples and state
// of four Process calls: rings wrapping at different places, delays shorter
// than a block (30 ms at 1 kHz), a time change mid-run, one delay's guard
// tripping alone, and a delay with its own filter (then each runs alone).
// Delays of a few samples (set directly; only absurd tempos give them) read
// what the same block wrote a moment before, whether all are 0 or at least
// four or one of them is shorter.
TEST(DelayBlock, FourSideBySideMatchFourAlone)
{
    constexpr int kRate = 1000; // rings of 10010 samples: many wraps
    struct ShortDelays
    {
        int left[4];
        int right[4];
    };
    const ShortDelays noShort = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
    const ShortDelays shortCases[] = {{{0, 4, 5, 9}, {4, 7, 0, 12}}, {{0, 4, 2, 9}, {4, 7, 0, 1}}};
    struct Variant
    {
        bool oneDiffers;
        ShortDelays delays;
    };
    const Variant variants[] = {{false, noShort}, {true, noShort}, {false, shortCases[0]}, {false, shortCases[1]}};
    for (const Variant& variant : variants)
    {
        const bool oneDiffers = variant.oneDiffers;
        auto setShort = [&](DelayBlock& d, int v) {
            if (variant.delays.left[v] >= 0)
            {
                d.leftDelay = variant.delays.left[v];
                d.rightDelay = variant.delays.right[v];
            }
        };
        std::unique_ptr<DelayBlock> alone[4], together[4];
        for (int v = 0; v < 4; ++v)
        {
            for (auto* d : {&alone[v], &together[v]})
            {
                *d = MakeDelay(kRate);
                (*d)->SetFeedback(-2.0f);
                (*d)->SetMix(0.6f);
                (*d)->SetFilterFrequency(oneDiffers && v == 1 ? 150.0f : 300.0f);
                (*d)->SetDelay(0.0f + 1e-6f, 0.35f);
            }
        }
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        std::uniform_int_distribution<int> blockSize(1, 64);
        // Different histories and ring positions: each delay first runs alone.
        for (int v = 0; v < 4; ++v)
        {
            std::vector<float> warm(static_cast<size_t>(3000 + 777 * v));
            for (auto& s : warm)
                s = dist(rng);
            RunDelay(*alone[v], warm);
            RunDelay(*together[v], warm);
            setShort(*alone[v], v);
            setShort(*together[v], v);
        }
        long long done = 0;
        while (done < 40000)
        {
            if (done > 20000 && done < 20064)
                for (int v = 0; v < 4; ++v)
                {
                    alone[v]->SetDelay(0.02f, 0.5f);
                    together[v]->SetDelay(0.02f, 0.5f);
                    setShort(*alone[v], v);
                    setShort(*together[v], v);
                }
            const int count = blockSize(rng);
            std::vector<float> dry[4], la[4], ra[4], lt[4], rt[4];
            for (int v = 0; v < 4; ++v)
            {
                dry[v].resize(static_cast<size_t>(count));
                for (auto& s : dry[v])
                    s = dist(rng);
                la[v].resize(dry[v].size());
                ra[v].resize(dry[v].size());
                lt[v].resize(dry[v].size());
                rt[v].resize(dry[v].size());
            }
            if (done > 30000 && done < 30064)
                dry[2][0] = std::nanf(""); // voice 3's guard trips, the others play on
            for (int v = 0; v < 4; ++v)
                alone[v]->Process(dry[v].data(), la[v].data(), ra[v].data(), count);
            DelayBlock* const delays[4] = {together[0].get(), together[1].get(), together[2].get(), together[3].get()};
            const float* const in[4] = {dry[0].data(), dry[1].data(), dry[2].data(), dry[3].data()};
            float* const left[4] = {lt[0].data(), lt[1].data(), lt[2].data(), lt[3].data()};
            float* const right[4] = {rt[0].data(), rt[1].data(), rt[2].data(), rt[3].data()};
            DelayBlock::ProcessFour(delays, in, left, right, count);
            for (int v = 0; v < 4; ++v)
            {
                ASSERT_EQ(std::memcmp(la[v].data(), lt[v].data(), sizeof(float) * static_cast<size_t>(count)), 0)
                    << "delay " << v << " left at " << done << (oneDiffers ? ", one filter differs" : "");
                ASSERT_EQ(std::memcmp(ra[v].data(), rt[v].data(), sizeof(float) * static_cast<size_t>(count)), 0)
                    << "delay " << v << " right at " << done;
            }
            done += count;
        }
        for (int v = 0; v < 4; ++v)
        {
            EXPECT_EQ(alone[v]->leftWrite, together[v]->leftWrite);
            EXPECT_EQ(alone[v]->rightWrite, together[v]->rightWrite);
            EXPECT_EQ(alone[v]->leftFilter.y1, together[v]->leftFilter.y1);
            EXPECT_EQ(alone[v]->rightFilter.x2, together[v]->rightFilter.x2);
            EXPECT_EQ(std::memcmp(alone[v]->leftLine.get(), together[v]->leftLine.get(),
                                  sizeof(float) * static_cast<size_t>(alone[v]->length)),
                      0);
        }
    }
}

// Silence() promises the sound of Clear() without touching the lines at
// once: compare the two over random signals, random times (shorter and longer
// than a block, changed before and after the silence) and more than one trip
// round the ring, at a low rate so the ring is short.
TEST(DelayBlock, SilenceSoundsExactlyLikeClear)
{
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u})
    {
        SCOPED_TRACE(seed);
        auto silenced = MakeDelay(1000);
        auto cleared = MakeDelay(1000);
        uint32_t state = seed * 2654435761u;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (DelayBlock* d : {silenced.get(), cleared.get()})
        {
            d->SetFeedback(-3.0f);
            d->SetMix(0.7f);
            d->SetFilterFrequency(5000.0f);
        }
        const int ring = silenced->length;
        for (int round = 0; round < 12; ++round)
        {
            const float left = 0.8f * next() + 1.0e-4f;
            const float right = round % 3 == 0 ? 1.0e-4f : 0.8f * next() + 1.0e-4f;
            const int count = 1 + static_cast<int>(next() * static_cast<float>(ring) * 0.7f);
            std::vector<float> dry(static_cast<size_t>(count));
            for (float& x : dry)
                x = round % 4 == 3 ? 0.0f : next() * 2.0f - 1.0f;
            if (round % 2 == 1)
            {
                silenced->Silence();
                cleared->Clear();
            }
            silenced->SetDelay(left, right);
            cleared->SetDelay(left, right);
            const Output a = RunDelay(*silenced, dry);
            const Output b = RunDelay(*cleared, dry);
            ASSERT_EQ(a.left, b.left) << "round " << round;
            ASSERT_EQ(a.right, b.right) << "round " << round;
        }
    }
}
