// The effects chain's and the delay's vector loops against their plain C++
// loops, bit for bit, on every path this processor has; the fold's block
// sine against the library's sinf; and the guards' block scans against a
// sample-by-sample test.

#include "BlockScan.h"
#include "DelayBlock.h"
#include "EffectsChain.h"
#include "EffectsSettings.h"
#include "FxPath.h"
#include "ScopedFlushDenormals.h"
#include "SineBlock.h"

#include "FloatBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Quillmere;

namespace
{
constexpr FxPath kVectorPaths[] = {FxPath::Sse2, FxPath::Avx};

// Restores the path chosen at load time however a test ends.
struct PathGuard
{
    ~PathGuard()
    {
        EffectsChain::UsePath(BestFxPath());
        DelayBlock::UsePath(BestFxPath());
    }
};

// Noise over a wide range of magnitudes (from 1e-6 up to `peak`).
std::vector<float> WideNoise(size_t count, float peak, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> decade(0, 6);
    std::vector<float> out(count);
    for (float& x : out)
        x = peak * unit(random) * std::pow(10.0f, -static_cast<float>(decade(random)));
    return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool SameHistory(const Biquad& a, const Biquad& b)
{
    const double mine[4] = {a.x1, a.x2, a.y1, a.y2};
    const double theirs[4] = {b.x1, b.x2, b.y1, b.y2};
    return std::memcmp(mine, theirs, sizeof(mine)) == 0;
}

// Block lengths as the voice uses them (1 to 64), in an irregular order.
const int kBlockLengths[] = {64, 1, 2, 63, 17, 64, 5, 33, 64, 3};
} // namespace

TEST(FxPaths, EffectsChainGivesThePlainLoopsBits)
{
    PathGuard restore;
    const EffectsSettings cases[] = {
        {0.0f, 0.0f, 192000.0, 10.0f, 0.0f, 0.0f},    // filters only, shelves flat
        {0.0f, 0.25f, 192000.0, 90.0f, 4.0f, 8.0f},   // distortion, both shelves boost
        {0.4f, 0.0f, 192000.0, 300.0f, -12.0f, 6.0f}, // fold, one shelf cuts
        {0.3f, 0.5f, 9000.0, 120.0f, 3.0f, -9.0f},    // everything, redux on
        {0.0f, 0.0f, 2500.0, 20.0f, 60.0f, -60.0f},   // redux alone, extreme shelves
    };
    for (FxPath path : kVectorPaths)
    {
        if (!EffectsChain::UsePath(path))
            continue; // not on this processor; the plain path is compared with the others
        for (const EffectsSettings& s : cases)
        {
            EffectsChain chains[2];
            for (EffectsChain& c : chains)
                Configure(c, s);
            unsigned seed = 11u;
            for (int length : kBlockLengths)
            {
                const std::vector<float> in = WideNoise(static_cast<size_t>(length), 3.0f, seed++);
                std::vector<float> plain = in, vector = in;
                ASSERT_TRUE(EffectsChain::UsePath(FxPath::Plain));
                chains[0].Process(plain.data(), length);
                ASSERT_TRUE(EffectsChain::UsePath(path));
                chains[1].Process(vector.data(), length);
                ASSERT_TRUE(SameBits(plain, vector)) << "path " << static_cast<int>(path) << ", block of " << length;
                EXPECT_TRUE(SameHistory(chains[0].hiPass, chains[1].hiPass));
                EXPECT_TRUE(SameHistory(chains[0].lowShelf, chains[1].lowShelf));
                EXPECT_TRUE(SameHistory(chains[0].highShelf, chains[1].highShelf));
                EXPECT_EQ(chains[0].highShelf.lastOutput, chains[1].highShelf.lastOutput);
            }
        }
    }
}

TEST(FxPaths, DelayGivesThePlainLoopsBits)
{
    PathGuard restore;
    // At 1 kHz a line is 10010 samples, so 12000 samples go round it, and the
    // shortest free delay (30 samples) is shorter than a 64-sample block:
    // reads of positions written earlier in the same block.
    constexpr int kRate = 1000;
    struct Settings
    {
        float left, right, feedback, high, mix;
    };
    const Settings cases[] = {
        {0.0001f, 0.2f, 0.0f, 20000.0f, 0.5f}, // 30 samples, full feedback, filter wide open
        {0.5f, 0.8f, -6.0f, 3000.0f, 0.0f},    // mix 0: the dry block, lines still run
        {0.6f, 0.9f, -30.0f, 200.0f, 1.0f},    // long, dark, fully wet
    };
    for (FxPath path : kVectorPaths)
    {
        if (!DelayBlock::UsePath(path))
            continue;
        for (const Settings& s : cases)
        {
            std::unique_ptr<DelayBlock> delays[2] = {std::make_unique<DelayBlock>(), std::make_unique<DelayBlock>()};
            for (auto& d : delays)
            {
                d->SetSamplerate(kRate);
                d->SetDelay(s.left, s.right);
                d->SetFeedback(s.feedback);
                d->SetFilterFrequency(s.high);
                d->SetMix(s.mix);
            }
            unsigned seed = 5u;
            for (int done = 0, b = 0; done < 12000; ++b)
            {
                const int length = kBlockLengths[b % 10];
                const std::vector<float> dry = WideNoise(static_cast<size_t>(length), 0.5f, seed++);
                std::vector<float> out[2][2];
                for (int v = 0; v < 2; ++v)
                {
                    out[v][0].resize(static_cast<size_t>(length));
                    out[v][1].resize(static_cast<size_t>(length));
                    ASSERT_TRUE(DelayBlock::UsePath(v == 0 ? FxPath::Plain : path));
                    delays[v]->Process(dry.data(), out[v][0].data(), out[v][1].data(), length);
                }
                ASSERT_TRUE(SameBits(out[0][0], out[1][0]) && SameBits(out[0][1], out[1][1]))
                    << "path " << static_cast<int>(path) << ", samples from " << done;
                ASSERT_TRUE(SameHistory(delays[0]->leftFilter, delays[1]->leftFilter));
                ASSERT_TRUE(SameHistory(delays[0]->rightFilter, delays[1]->rightFilter));
                done += length;
            }
            EXPECT_EQ(std::memcmp(delays[0]->leftLine.get(), delays[1]->leftLine.get(),
                                  static_cast<size_t>(delays[0]->length) * sizeof(float)),
                      0);
            EXPECT_EQ(std::memcmp(delays[0]->rightLine.get(), delays[1]->rightLine.get(),
                                  static_cast<size_t>(delays[0]->length) * sizeof(float)),
                      0);
        }
    }
}

// One bad value at every position of blocks of every length up to 20 (the
// vector part and the tail), against the sample-by-sample test; and the
// quiet delay's test for an all-zero block (either sign of zero).
TEST(FxPaths, GuardScansFindEveryRunawaySample)
{
    const float limit = 1.0e6f;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                         std::nextafter(limit, 2.0f * limit), -2.0e6f, limit, -limit};
    for (float value : bad)
        for (int count = 0; count <= 20; ++count)
            for (int at = 0; at < count; ++at)
            {
                std::vector<float> a(static_cast<size_t>(count), 0.5f), b(a);
                (at % 2 == 0 ? a : b)[static_cast<size_t>(at)] = value;
                std::vector<float> zeros(static_cast<size_t>(count), -0.0f);
                zeros[static_cast<size_t>(at)] = at % 3 == 0 ? 0.0f : value;
                EXPECT_EQ(AllZero(zeros.data(), count), at % 3 == 0) << value << " at " << at;

                const bool expected = std::fabs(value) <= limit;
                EXPECT_EQ(BothWithin(a.data(), b.data(), count, limit), expected) << value << " at " << at;

                // Scaled by 2: the value / 2 becomes the value.
                std::vector<float> scaled(static_cast<size_t>(count), 0.25f);
                scaled[static_cast<size_t>(at)] = value * 0.5f;
                EXPECT_EQ(ScaleWithin(scaled.data(), count, 2.0f, limit), expected) << value << " at " << at;
                for (int i = 0; i < count; ++i)
                {
                    const float want = i == at ? value : 0.5f;
                    EXPECT_TRUE(std::memcmp(&scaled[static_cast<size_t>(i)], &want, sizeof(float)) == 0 ||
                                (std::isnan(want) && std::isnan(scaled[static_cast<size_t>(i)])));
                }
            }
}

// The block sine was compared with sinf over all 2^32 inputs once, with and
// without flushed denormals. Here: a stride through every bit pattern, and
// dense runs around the points where its path changes (2^-12, where the
// reduction by pi/2 starts to matter, every multiple of pi/4 up to 120, 120
// itself, infinity and NaN), in blocks whose lengths leave a tail.
TEST(FxPaths, FoldSineMatchesTheLibraryBitForBit)
{
    std::vector<float> in;
    for (uint64_t u = 0; u < (uint64_t{1} << 32); u += 4099)
        in.push_back(FloatOf(static_cast<uint32_t>(u)));
    std::vector<float> edges = {0x1p-12f, 0.75f, 120.0f, INFINITY, FloatOf(0x7f800001u)};
    for (int k = 1; k <= 153; ++k)
        edges.push_back(static_cast<float>(k) * 0.78539816f);
    for (float edge : edges)
        for (uint32_t sign : {0u, 0x80000000u})
            for (uint32_t d = 0; d < 2048; ++d)
                in.push_back(FloatOf((BitsOf(edge) | sign) - 1024u + d));
    for (bool flushed : {false, true})
    {
        std::unique_ptr<ScopedFlushDenormals> flush(flushed ? new ScopedFlushDenormals : nullptr);
        std::vector<float> out = in;
        for (size_t at = 0; at < out.size(); at += 61)
            SineBlock(out.data() + at, static_cast<int>(std::min<size_t>(61, out.size() - at)));
        size_t mismatches = 0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float reference = std::sin(in[i]);
            const bool same = BitsOf(out[i]) == BitsOf(reference) || (std::isnan(out[i]) && std::isnan(reference));
            EXPECT_TRUE(same || ++mismatches > 5) << std::hexfloat << in[i] << ": " << out[i] << ", library "
                                                  << reference << (flushed ? " (denormals flushed)" : "");
        }
        EXPECT_EQ(mismatches, 0u) << (SineBlockIsVector() ? "vector form" : "library calls");
    }
}
