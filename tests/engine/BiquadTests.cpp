#include "Biquad.h"
#include "ScopedFlushDenormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using Quillmere::Biquad;

namespace
{
constexpr double kPi = 3.14159265358979323846;

Biquad Make(int type, float frequency, float q, float gain, float rate = 192000.0f)
{
    Biquad f;
    f.type = type;
    f.frequency = frequency;
    f.q = q;
    f.gain = gain;
    f.SetSampleRate(rate);
    f.Clear();
    f.Update();
    return f;
}

// The pre-warped K of a design, recovered from its coefficients: a low-pass
// and a high-pass of the same frequency and Q differ in b0 by a factor K^2.
double PrewarpedK(float frequency, float rate)
{
    const Biquad lp = Make(Biquad::LowPass, frequency, 0.707f, 0.0f, rate);
    const Biquad hp = Make(Biquad::HighPass, frequency, 0.707f, 0.0f, rate);
    return std::sqrt(lp.b0 / hp.b0);
}

std::vector<float> Noise(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& s : v)
        s = dist(rng);
    return v;
}
} // namespace

TEST(Biquad, PrewarpAtQuarterRateIsRoundedToSingle)
{
    // x = 0.5: the double result 1.00000625 becomes 1.0000061989 as a float.
    EXPECT_NEAR(PrewarpedK(48000.0f, 192000.0f), 1.0000061989, 1.0e-9);
}

TEST(Biquad, PrewarpFollowsTheTangentUpTo095)
{
    double worst = 0.0;
    for (int i = 1; i <= 95; ++i)
    {
        const double x = i / 100.0;
        const float frequency = static_cast<float>(x * 96000.0);
        const double exact = std::tan(kPi * frequency / 192000.0);
        const double error = std::fabs(PrewarpedK(frequency, 192000.0f) / exact - 1.0);
        worst = std::max(worst, error);
        EXPECT_LT(error, 2.0e-4) << "x = " << x;
    }
    RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(Biquad, ShelvesAtZeroDbAreFlatInBothForms)
{
    // -1e-30 dB takes the cut form with V = 1 exactly.
    for (const int type : {Biquad::LowShelf, Biquad::HighShelf})
        for (const float gain : {0.0f, -1.0e-30f})
            for (const float frequency : {90.0f, 4000.0f, 60000.0f})
            {
                SCOPED_TRACE(testing::Message() << type << " " << gain << " " << frequency);
                Biquad f = Make(type, frequency, 0.707f, gain);
                // b = a with a0 = 1: b0 = 1, b1 = a1, b2 = a2.
                EXPECT_NEAR(f.b0, 1.0, 1.0e-12);
                EXPECT_NEAR(f.b1, f.a1, 1.0e-12);
                EXPECT_NEAR(f.b2, f.a2, 1.0e-12);
                for (const float s : Noise(256, 1))
                    ASSERT_NEAR(f.Process(s), s, 1.0e-6f);
            }
}

TEST(Biquad, PlusAndMinusSixDbShelvesAreInverses)
{
    for (const int type : {Biquad::LowShelf, Biquad::HighShelf})
        for (const float frequency : {90.0f, 4000.0f, 30000.0f})
        {
            SCOPED_TRACE(testing::Message() << type << " " << frequency);
            const Biquad boost = Make(type, frequency, 0.707f, 6.0f);
            const Biquad cut = Make(type, frequency, 0.707f, -6.0f);
            // The cut's poles are the boost's zeros and the other way round:
            // with each numerator scaled to its a0 the sections match.
            const double boostA0 = 1.0 / boost.b0; // cut's a0 relative to the boost's b
            EXPECT_NEAR(cut.a1, boost.b1 * boostA0, 1.0e-12);
            EXPECT_NEAR(cut.a2, boost.b2 * boostA0, 1.0e-12);
            EXPECT_NEAR(cut.b1 / cut.b0, boost.a1, 1.0e-12);
            EXPECT_NEAR(cut.b2 / cut.b0, boost.a2, 1.0e-12);
            EXPECT_NEAR(cut.b0 * boost.b0, 1.0, 1.0e-12);

            // In series they give back the input.
            Biquad a = boost, b = cut;
            for (const float s : Noise(2048, 2))
                ASSERT_NEAR(b.Process(a.Process(s)), s, 2.0e-6f);
        }
}

TEST(Biquad, ShelfWithNanGainTakesTheCutForm)
{
    const Biquad f = Make(Biquad::LowShelf, 90.0f, 0.707f, std::nanf(""));
    // V is NaN: the cut form puts it in the denominator, so every coefficient is NaN.
    EXPECT_TRUE(std::isnan(f.b0));
    EXPECT_TRUE(std::isnan(f.a1));
}

TEST(Biquad, OnePoleAtZeroHertzHoldsItsOutput)
{
    Biquad f = Make(Biquad::OnePoleLowPass, 1000.0f, 0.707f, 0.0f);
    for (int i = 0; i < 500; ++i)
        f.Process(0.8f);
    const float held = f.lastOutput;
    ASSERT_GT(held, 0.5f);
    f.frequency = 0.0f;
    f.Update();
    EXPECT_EQ(f.b0, 0.0);
    EXPECT_EQ(f.a1, -1.0);
    for (const float s : Noise(100, 3))
        ASSERT_EQ(f.Process(s), held);
}

TEST(Biquad, OnePolePoleAndDcGain)
{
    Biquad f = Make(Biquad::OnePoleLowPass, 1000.0f, 0.707f, 0.0f);
    EXPECT_NEAR(-f.a1, std::exp(-2.0 * kPi * 1000.0 / 192000.0), 1.0e-7);
    EXPECT_NEAR(f.b0, 1.0 + f.a1, 1.0e-15); // b0 = 1 - p, a1 = -p
    float y = 0.0f;
    for (int i = 0; i < 5000; ++i)
        y = f.Process(1.0f);
    EXPECT_NEAR(y, 1.0f, 1.0e-6f);
}

TEST(Biquad, LowAndHighPassGains)
{
    struct Case
    {
        int type;
        bool alternating; // Nyquist instead of DC
        float expected;
    };
    const Case cases[] = {
        {Biquad::LowPass, false, 1.0f},
        {Biquad::LowPass, true, 0.0f},
        {Biquad::HighPass, false, 0.0f},
        {Biquad::HighPass, true, 1.0f},
    };
    for (const Case& c : cases)
    {
        Biquad f = Make(c.type, 5000.0f, 0.707f, 0.0f);
        float y = 0.0f;
        for (int i = 0; i < 20000; ++i)
            y = f.Process(c.alternating && (i & 1) ? -1.0f : 1.0f);
        EXPECT_NEAR(std::fabs(y), c.expected, 1.0e-5f) << c.type << " " << c.alternating;
    }
}

TEST(Biquad, UpdateOnARunningFilterKeepsItsHistory)
{
    Biquad f = Make(Biquad::LowPass, 2000.0f, 0.707f, 0.0f);
    for (int i = 0; i < 20000; ++i)
        f.Process(1.0f);
    const double x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
    ASSERT_NEAR(y1, 1.0, 1.0e-6);

    f.frequency = 2500.0f;
    f.Update();
    EXPECT_EQ(f.x1, x1);
    EXPECT_EQ(f.x2, x2);
    EXPECT_EQ(f.y1, y1);
    EXPECT_EQ(f.y2, y2);
    // Settled on DC, the next output continues at 1 instead of restarting.
    EXPECT_NEAR(f.Process(1.0f), 1.0f, 1.0e-6f);
}

TEST(Biquad, UnknownTypeKeepsItsCoefficients)
{
    for (const int type : {1, 4, 9, -1})
    {
        Biquad f = Make(Biquad::LowPass, 2000.0f, 0.707f, 0.0f);
        const double b0 = f.b0, a1 = f.a1;
        f.type = type;
        f.frequency = 9000.0f;
        f.Update();
        EXPECT_EQ(f.b0, b0) << type;
        EXPECT_EQ(f.a1, a1) << type;
    }
}

TEST(Biquad, ProcessBlockMatchesTheSampleStep)
{
    Biquad a = Make(Biquad::HighShelf, 3000.0f, 0.707f, 9.0f);
    Biquad b = a;
    std::vector<float> block = Noise(300, 4);
    std::vector<float> single = block;
    a.ProcessBlock(block.data(), static_cast<int>(block.size()));
    for (auto& s : single)
        s = b.Process(s);
    EXPECT_EQ(block, single);
    EXPECT_EQ(a.y1, b.y1);
    EXPECT_EQ(a.lastOutput, single.back());
}

// RestsOnZeros allows skipping steps of +0 only where they would change
// nothing: each case it refuses is one where a step of +0 changes a bit.
TEST(Biquad, RestsOnZerosOnlyWhereStepsOfZeroChangeNothing)
{
    auto bits = [](double x) {
        uint64_t u;
        std::memcpy(&u, &x, sizeof(u));
        return u;
    };
    const Biquad atRest = Make(Biquad::LowPass, 19000.0f, 1.0f, 0.0f);
    ASSERT_TRUE(atRest.RestsOnZeros());
    Biquad stepped = atRest;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bits(stepped.Process(0.0f)), 0u);
    EXPECT_EQ(bits(stepped.x1) | bits(stepped.x2) | bits(stepped.y1) | bits(stepped.y2), 0u);

    // A -0 in the history: the steps turn it into +0.
    Biquad negative = atRest;
    negative.SetHistory(0.0, 0.0, 0.0, -0.0);
    EXPECT_FALSE(negative.RestsOnZeros());
    negative.Process(0.0f);
    EXPECT_EQ(bits(negative.y2), 0u);

    // A denormal compares equal to zero where denormals are read as zero (as
    // the engine renders), but it is not zero, and the steps move it.
    {
        Quillmere::ScopedFlushDenormals flush;
        Biquad tiny = atRest;
        tiny.SetHistory(0.0, 4.9406564584124654e-324, 0.0, 0.0);
        EXPECT_FALSE(tiny.RestsOnZeros());
        tiny.Process(0.0f);
        EXPECT_EQ(bits(tiny.x2), 0u);
    }

    // Coefficients whose step of +0 gives -0.
    Biquad negativeStep = atRest;
    negativeStep.b0 = negativeStep.b1 = negativeStep.b2 = -1.0;
    negativeStep.a1 = negativeStep.a2 = 0.5;
    EXPECT_FALSE(negativeStep.RestsOnZeros());
    EXPECT_TRUE(std::signbit(negativeStep.Process(0.0f)));

    // A coefficient that is not a number makes the step of +0 NaN.
    Biquad broken = atRest;
    broken.a2 = std::nan("");
    EXPECT_FALSE(broken.RestsOnZeros());
    EXPECT_TRUE(std::isnan(broken.Process(0.0f)));
}
