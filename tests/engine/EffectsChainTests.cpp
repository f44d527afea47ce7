/*
 * Checks the effects chain by pushing noise, ramps, constant and alternating signals through it in
 * place and comparing the result with closed formulas, exact samples or stored state. Tests of the
 * fold, distortion and redux stages first neutralise the three filters, while the shelf tests
 * bring back just the filters they need by setting a gain. Filter histories, the redux phase and
 * the held sample live in the chain and carry over from one call to the next, so each test starts
 * from fresh chains. The sample rate has to be set before the redux frequency, because the stored
 * ratio depends on it. The last test compares four chains processed together with four processed
 * separately, bit for bit.
 */
#include "EffectsChain.h"
#include "EffectsSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using Quillmere::Biquad;
using Quillmere::EffectsChain;

namespace
{
constexpr int kEngineRate = 192000;

// Makes a filter pass its input exactly, so that the fold, distortion and
// redux stages can be checked on their own.
void MakeTransparent(Biquad& f)
{
    // With only b0 left, the output is the current input and the histories have no weight, so this
    // also works on a filter that has already run. Only coefficients change: a later setter that
    // redesigns the filter replaces them.
    f.b0 = 1.0;
    f.b1 = f.b2 = f.a1 = f.a2 = 0.0;
}

struct BareChain
{
    EffectsChain chain;
    BareChain()
    {
        // The rate must come first, since setting it redesigns all three filters and would
        // overwrite the transparent coefficients.
        chain.SetSamplerate(kEngineRate);
        MakeTransparent(chain.hiPass);
        MakeTransparent(chain.lowShelf);
        MakeTransparent(chain.highShelf);
    }
};

// The fixed default seed makes a call with the same arguments give the same samples, so a failure
// can be repeated.
std::vector<float> Noise(int count, float amplitude, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

// Runs the chain in sub-chunks of 64 like the block loop does.
void RunChain(EffectsChain& chain, std::vector<float>& samples)
{
    // The last piece may be shorter: 100 samples run as 64 and then 36. An empty vector makes no
    // call.
    for (size_t p = 0; p < samples.size(); p += 64)
        chain.Process(samples.data() + p, static_cast<int>(std::min<size_t>(64, samples.size() - p)));
}
} // namespace

TEST(EffectsChain, ConstructionSetsTheFilterDesigns)
{
    EffectsChain chain;
    EXPECT_EQ(chain.hiPass.type, Biquad::HighPass);
    EXPECT_FLOAT_EQ(chain.hiPass.frequency, 10.0f);
    EXPECT_FLOAT_EQ(chain.hiPass.q, 0.6f);
    EXPECT_EQ(chain.lowShelf.type, Biquad::LowShelf);
    EXPECT_FLOAT_EQ(chain.lowShelf.frequency, 90.0f);
    EXPECT_EQ(chain.highShelf.type, Biquad::HighShelf);
    EXPECT_FLOAT_EQ(chain.highShelf.frequency, 4000.0f);
    EXPECT_FLOAT_EQ(chain.reduxRatio, 1.0f);
    EXPECT_EQ(chain.fold, 0.0f);
    EXPECT_EQ(chain.distort, 0.0f);
}

TEST(EffectsChain, StagesAtZeroPassTheSignalUnchanged)
{
    BareChain bare;
    const std::vector<float> input = Noise(256, 0.9f);
    std::vector<float> out = input;
    RunChain(bare.chain, out);
    EXPECT_EQ(out, input);
}

// Fold: sin(x * g), g = 0.5 + 15 fold^2; distortion: tanh(x * k), k = 1 + 15 distort^2.
TEST(EffectsChain, FoldAndDistortionCurves)
{
    struct Case
    {
        float fold, distort;
        // The factor of the stage that is off is 0, and the check below uses that to pick the
        // curve.
        double g, k; // factors expected for the setting
    };
    // Setting 0.5 gives 0.5 + 15 * 0.25 = 4.25 for the fold and 1 + 15 * 0.25 = 4.75 for the
    // distortion. The 1.0e-4 rows are just above off: the squared term adds only 1.5e-7, so the
    // factors are 0.5 and 1 within the tolerance.
    const Case cases[] = {
        {1.0f, 0.0f, 15.5, 0.0},   {0.5f, 0.0f, 4.25, 0.0}, {1.0e-4f, 0.0f, 0.5, 0.0},
        {0.0f, 1.0f, 0.0, 16.0},   {0.0f, 0.5f, 0.0, 4.75}, {0.0f, 1.0e-4f, 0.0, 1.0},
    };
    const std::vector<float> input = Noise(128, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "fold " << c.fold << " distort " << c.distort);
        BareChain bare;
        bare.chain.SetFold(c.fold);
        bare.chain.SetDistort(c.distort);
        std::vector<float> out = input;
        RunChain(bare.chain, out);
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double x = input[i];
            const double expected = c.g > 0.0 ? std::sin(x * c.g) : std::tanh(x * c.k);
            EXPECT_NEAR(out[i], expected, 2.0e-6);
        }
    }
}

// A fold just above zero does not approach the bypassed signal: the factor starts at 0.5, so the
// level drops by half. For 0.01 the result is sin(0.005), which is about 2e-8 below 0.005 and so
// inside the tolerance.
TEST(EffectsChain, SmallestFoldHalvesSmallSignals)
{
    BareChain bare;
    bare.chain.SetFold(1.0e-6f);
    std::vector<float> out = {0.01f, -0.002f};
    bare.chain.Process(out.data(), 2);
    EXPECT_NEAR(out[0], 0.005f, 1.0e-7f);
    EXPECT_NEAR(out[1], -0.001f, 1.0e-8f);
}

// The two orders give clearly different results. For x = 0.3, folding first gives tanh(16 *
// sin(4.65)), about -1, while distorting first would give sin(15.5 * tanh(4.8)), about 0.21.
TEST(EffectsChain, FoldRunsBeforeDistortion)
{
    BareChain bare;
    bare.chain.SetFold(1.0f);
    bare.chain.SetDistort(1.0f);
    const std::vector<float> input = Noise(64, 0.3f);
    std::vector<float> out = input;
    RunChain(bare.chain, out);
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_NEAR(out[i], std::tanh(16.0 * std::sin(15.5 * input[i])), 2.0e-6);
}

TEST(EffectsChain, ReduxAt1000HzHoldsEachSampleFor192EngineSamples)
{
    BareChain bare;
    bare.chain.SetReduxFrequency(1000.0);
    // Every ramp value is different and none is 0, so an output sample tells exactly which input
    // was captured, or that none was yet. The values stay far below 2^24 and are therefore exact
    // as floats.
    std::vector<float> ramp(192 * 20);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i + 1);
    std::vector<float> out = ramp;
    RunChain(bare.chain, out); // 64-sample sub-chunks: the phase carries across them

    // Nothing is captured until the phase first reaches 1: the held 0 shows.
    // 192 single-precision steps of 1/192 land a hair below 1, so the first
    // capture is at sample 192; from there every capture lasts 192 samples.
    constexpr size_t kFirst = 192;
    for (size_t i = 0; i < kFirst; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    for (size_t i = kFirst; i < out.size(); ++i)
    {
        // Integer division rounds down to the start of the current hold. For i = 400, (400 - 192)
        // / 192 is 1, so the captured index is 384.
        const size_t captured = kFirst + (i - kFirst) / 192 * 192;
        ASSERT_EQ(out[i], ramp[captured]) << i;
    }
}

TEST(EffectsChain, ReduxAtRatioOneOrMoreIsOffAndKeepsItsState)
{
    // These give ratios of exactly 1 and about 1.3, the edge of the off range and a value beyond
    // it.
    for (const double hz : {192000.0, 250000.0})
    {
        BareChain bare;
        // Marker values: a running stage would advance the phase, and the noise stays within 1, so
        // a capture could not leave 3 in the held sample.
        bare.chain.reduxPhase = 0.25f;
        bare.chain.reduxHeld = 3.0f;
        bare.chain.SetReduxFrequency(hz);
        const std::vector<float> input = Noise(100, 1.0f);
        std::vector<float> out = input;
        RunChain(bare.chain, out);
        EXPECT_EQ(out, input) << hz;
        EXPECT_EQ(bare.chain.reduxPhase, 0.25f);
        EXPECT_EQ(bare.chain.reduxHeld, 3.0f);
    }
}

TEST(EffectsChain, ClearResetsHistoriesAndPhaseButKeepsTheHeldSample)
{
    EffectsChain chain;
    chain.SetSamplerate(kEngineRate);
    // The ratio is 5000 / 192000, about 0.026, so a capture falls roughly every 38 samples and the
    // 200 samples below contain several.
    chain.SetReduxFrequency(5000.0);
    chain.SetLowShelfGain(6.0f);
    std::vector<float> signal = Noise(200, 0.5f);
    RunChain(chain, signal);
    const float held = chain.reduxHeld;
    // Without a non-zero held sample and phase beforehand, the checks after Clear would prove
    // nothing.
    ASSERT_NE(held, 0.0f);
    ASSERT_NE(chain.reduxPhase, 0.0f);

    chain.Clear();
    EXPECT_EQ(chain.reduxPhase, 0.0f);
    EXPECT_EQ(chain.reduxHeld, held);
    for (const Biquad* f : {&chain.hiPass, &chain.lowShelf, &chain.highShelf})
    {
        EXPECT_EQ(f->x1, 0.0);
        EXPECT_EQ(f->x2, 0.0);
        EXPECT_EQ(f->y1, 0.0);
        EXPECT_EQ(f->y2, 0.0);
    }

    // After the reset the stage outputs the old held sample until the phase reaches 1.
    MakeTransparent(chain.hiPass);
    MakeTransparent(chain.lowShelf);
    MakeTransparent(chain.highShelf);
    // Eight steps move the phase from 0 to only about 0.21, so no capture happens and the input
    // 0.75 must not appear.
    std::vector<float> next(8, 0.75f);
    chain.Process(next.data(), 8);
    for (float s : next)
        EXPECT_EQ(s, held);
}

TEST(EffectsChain, SetSamplerateRedesignsAndClears)
{
    EffectsChain chain;
    std::vector<float> signal = Noise(64, 0.5f);
    chain.SetReduxFrequency(2000.0);
    // Leaves non-zero state behind, so that the zeros checked below come from the rate change.
    RunChain(chain, signal);
    chain.SetSamplerate(kEngineRate);
    EXPECT_EQ(chain.sampleRate, kEngineRate);
    EXPECT_EQ(chain.reduxPhase, 0.0f);
    for (const Biquad* f : {&chain.hiPass, &chain.lowShelf, &chain.highShelf})
    {
        EXPECT_FLOAT_EQ(f->sampleRate, 192000.0f);
        EXPECT_EQ(f->y1, 0.0);
        EXPECT_EQ(f->x1, 0.0);
    }
    // The redux ratio is relative to the rate in force when it is set.
    chain.SetReduxFrequency(96000.0);
    EXPECT_FLOAT_EQ(chain.reduxRatio, 0.5f);
}

TEST(EffectsChain, HiPassRemovesDcAtItsFrequency)
{
    for (const float hz : {10.0f, 400.0f})
    {
        EffectsChain chain;
        chain.SetSamplerate(kEngineRate);
        chain.SetHiPassFrequency(hz);
        EXPECT_EQ(chain.hiPass.frequency, hz);
        std::vector<float> dc(kEngineRate, 1.0f); // one second
        // One second is ten periods of the lowest corner tested, long enough for the filter's
        // response to the initial step to die away before the last sample is read.
        RunChain(chain, dc);
        EXPECT_LT(std::fabs(dc.back()), 1.0e-3f) << hz;
    }
}

TEST(EffectsChain, ShelvesAtZeroDbAreFlat)
{
    BareChain bare;
    // Even a gain of 0 dB replaces the transparent coefficients with a real shelf design, so this
    // tests the design itself. The comparison leaves room for rounding.
    bare.chain.SetLowShelfGain(0.0f);
    bare.chain.SetHighShelfGain(0.0f);
    const std::vector<float> input = Noise(4096, 1.0f);
    std::vector<float> out = input;
    RunChain(bare.chain, out);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(out[i], input[i], 1.0e-6f) << i;
}

TEST(EffectsChain, ShelvesBoostTheirOwnBand)
{
    // +12 dB (x 3.98) at DC for the low shelf, near Nyquist for the high shelf.
    struct Case
    {
        float lowDb, highDb;
        bool alternating; // test signal at Nyquist instead of DC
        float expectedGain;
    };
    // The gains are 10^(dB / 20): 12 dB gives 3.981 and -12 dB gives 0.2512. The 1.0 rows check
    // that a shelf leaves the opposite end of the spectrum alone.
    const Case cases[] = {
        {12.0f, 0.0f, false, 3.981f}, {12.0f, 0.0f, true, 1.0f},
        {0.0f, 12.0f, false, 1.0f},   {0.0f, 12.0f, true, 3.981f},
        {-12.0f, 0.0f, false, 0.2512f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.lowDb << " " << c.highDb << " " << c.alternating);
        BareChain bare;
        bare.chain.SetLowShelfGain(c.lowDb);
        bare.chain.SetHighShelfGain(c.highDb);
        // Half a second lets the 90 Hz shelf settle, as only the last sample is measured. Its
        // index, 95999, is odd, so it is negative in the alternating signal, hence the absolute
        // value below.
        std::vector<float> signal(96000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = c.alternating && (i & 1) ? -0.1f : 0.1f;
        RunChain(bare.chain, signal);
        EXPECT_NEAR(std::fabs(signal.back()) / 0.1f, c.expectedGain, 2.0e-3f);
    }
}

// The cut has to undo the boost in phase as well as in level, since the comparison is sample by
// sample. The hi-pass stays transparent in both chains because nothing here would undo its effect.
TEST(EffectsChain, PlusAndMinusSixDbShelvesCancel)
{
    BareChain boost;
    BareChain cut;
    boost.chain.SetLowShelfGain(6.0f);
    boost.chain.SetHighShelfGain(6.0f);
    cut.chain.SetLowShelfGain(-6.0f);
    cut.chain.SetHighShelfGain(-6.0f);
    const std::vector<float> input = Noise(4096, 0.5f, 11);
    std::vector<float> out = input;
    RunChain(boost.chain, out);
    RunChain(cut.chain, out);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(out[i], input[i], 2.0e-6f) << i;
}

TEST(EffectsChain, ShelfGainsAreLimitedAndNanReadsFlat)
{
    EffectsChain chain;
    chain.SetLowShelfGain(100.0f);
    chain.SetHighShelfGain(-100.0f);
    EXPECT_EQ(chain.lowShelf.gain, 60.0f);
    EXPECT_EQ(chain.highShelf.gain, -60.0f);
    // A NaN gain would spread into the coefficients and from there into the recursive histories,
    // so b0 is checked as well as the stored gain.
    chain.SetLowShelfGain(std::nanf(""));
    EXPECT_EQ(chain.lowShelf.gain, 0.0f);
    EXPECT_TRUE(std::isfinite(chain.lowShelf.b0));
}

TEST(EffectsChain, ProcessWritesOnlyCountSamples)
{
    EffectsChain chain;
    chain.SetSamplerate(kEngineRate);
    chain.SetFold(1.0f);
    chain.SetDistort(1.0f);
    chain.SetReduxFrequency(3000.0);
    std::vector<float> block(64, 0.5f);
    chain.Process(block.data(), 10);
    for (size_t i = 10; i < block.size(); ++i)
        EXPECT_EQ(block[i], 0.5f);
    chain.Process(block.data(), 0); // nothing to do, nothing touched
    EXPECT_EQ(block[20], 0.5f);
}

// Four voices' chains side by side must give, chain for chain, the samples and
// the state of four separate Process calls: with the settings the voices
// share (every combination of stages), with differing histories, and with a
// chain set on its own (then each runs alone).
TEST(EffectsChain, FourSideBySideMatchFourAlone)
{
    // Columns are fold, distortion, redux in Hz, hi-pass in Hz, then low and high shelf in dB. A
    // redux of 192000 is ratio 1, which is off. At 2500 Hz a hold lasts about 77 samples, longer
    // than any block below.
    const EffectsSettings cases[] = {
        {0.0f, 0.0f, 192000.0, 10.0f, 0.0f, 0.0f},      // filters only
        {0.4f, 0.0f, 192000.0, 300.0f, 6.0f, -3.0f},    // fold
        {0.0f, 0.7f, 192000.0, 40.0f, -6.0f, 9.0f},     // distortion
        {0.3f, 0.5f, 9000.0, 120.0f, 3.0f, 3.0f},       // everything, redux on
        {0.0f, 0.0f, 2500.0, 20.0f, 0.0f, 12.0f},       // redux without fold or distortion
    };
    // Compares bit patterns because == would accept 0.0 for -0.0 and would reject two identical
    // NaNs.
    auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; };
    for (const EffectsSettings& s : cases)
    {
        for (bool oneDiffers : {false, true})
        {
            EffectsChain alone[4], together[4];
            for (int v = 0; v < 4; ++v)
            {
                Configure(alone[v], s);
                Configure(together[v], s);
            }
            if (oneDiffers)
            {
                // The same change goes to both sets, so only chain 2 differs from its neighbours
                // and the expected results still correspond.
                alone[2].SetHiPassFrequency(s.hiPass * 2.0f);
                together[2].SetHiPassFrequency(s.hiPass * 2.0f);
            }
            // Different histories: each chain first runs a block of its own.
            for (int v = 0; v < 4; ++v)
            {
                // Lengths of 37, 48, 59 and 70 with separate seeds leave the chains with different
                // histories and, where redux is on, at different points of a hold.
                std::vector<float> warm = Noise(37 + 11 * v, 0.8f, 100u + static_cast<unsigned>(v));
                std::vector<float> copy = warm;
                alone[v].Process(warm.data(), static_cast<int>(warm.size()));
                together[v].Process(copy.data(), static_cast<int>(copy.size()));
            }
            // State carries from one count to the next, so the second block of 64 starts from
            // wherever the shorter ones left the chains.
            for (int count : {64, 1, 23, 64})
            {
                std::vector<float> a[4], b[4];
                for (int v = 0; v < 4; ++v)
                {
                    a[v] = Noise(count, 0.3f + 0.4f * static_cast<float>(v), 7u * static_cast<unsigned>(count + v));
                    // The copy must be taken before Process, which overwrites its input.
                    // Amplitudes run from 0.3 to 1.5, so some voices go beyond full scale.
                    b[v] = a[v];
                    alone[v].Process(a[v].data(), count);
                }
                EffectsChain* const chains[4] = {&together[0], &together[1], &together[2], &together[3]};
                float* const blocks[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
                EffectsChain::ProcessFour(chains, blocks, count);
                for (int v = 0; v < 4; ++v)
                {
                    // Stops at the first difference, since later blocks would inherit the diverged
                    // state and fail too.
                    ASSERT_EQ(std::memcmp(a[v].data(), b[v].data(), sizeof(float) * static_cast<size_t>(count)), 0)
                        << "chain " << v << ", count " << count << ", fold " << s.fold << ", distort " << s.distort
                        << (oneDiffers ? ", one chain differs" : "");
                    for (const auto& pair : {std::make_pair(&alone[v].hiPass, &together[v].hiPass),
                                             std::make_pair(&alone[v].lowShelf, &together[v].lowShelf),
                                             std::make_pair(&alone[v].highShelf, &together[v].highShelf)})
                    {
                        // Equal samples alone would not show a history written back wrongly, which
                        // would surface only in a later block.
                        EXPECT_TRUE(sameBits(pair.first->x1, pair.second->x1) && sameBits(pair.first->x2, pair.second->x2) &&
                                    sameBits(pair.first->y1, pair.second->y1) && sameBits(pair.first->y2, pair.second->y2) &&
                                    pair.first->lastOutput == pair.second->lastOutput);
                    }
                    EXPECT_EQ(alone[v].reduxPhase, together[v].reduxPhase);
                    EXPECT_EQ(alone[v].reduxHeld, together[v].reduxHeld);
                }
            }
        }
    }
}
