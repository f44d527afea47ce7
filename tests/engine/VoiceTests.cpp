// Tests of the voice: components, parameter
// application, note trigger, sound generation, LFO and sample-and-hold, the
// per-voice block path and its runaway guard. Sound tests render at the
// engine rate of 192000 Hz and measure the result as a listener would:
// level, pitch (zero crossings or an FFT), decay time, clicks, finiteness.

#include "PowBlock.h"
#include "QuillmereController.h"
#include "ScopedFlushDenormals.h"
#include "VoiceComponents.h"

#include "FloatBits.h"
#include "../common/ZeroCrossings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace Quillmere;

namespace
{

constexpr int kRate = 192000;
constexpr double kPi = 3.14159265358979323846;

double NoteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// A voice as the processor builds it: defaults pushed, then 192000 Hz.
// Never on the stack (it owns two 10 s delay lines and is large).
std::unique_ptr<QuillmereController> MakeVoice(int index = 1)
{
    auto voice = std::make_unique<QuillmereController>(index);
    for (int i = 0; i < kNumParameters; ++i)
        voice->SetParameter(i, parameterDefaults[i]);
    voice->SetSamplerate(kRate);
    return voice;
}

// Defaults, but with no random or periodic pitch modulation, no sweep, a
// long decay and the tone filter held at its key frequency (Width 0, so its
// phase does not drift as the sound decays): a steady tone whose pitch can
// be measured.
std::unique_ptr<QuillmereController> MakeSteadyVoice(int mode, int index = 1)
{
    auto voice = MakeVoice(index);
    voice->SetParameter(kMode, mode / 5.0 + 0.01);
    voice->SetParameter(kSampleAndHold, 0.0);
    voice->SetParameter(kLfoDepth, 0.0);
    voice->SetParameter(kSweepRange, 0.0);
    voice->SetParameter(kDecay, 1.0);
    voice->SetParameter(kNoiseMix, 0.0);
    voice->SetParameter(kWidth, 0.0);
    return voice;
}

// Renders count samples through the whole voice path in sub-chunks of
// `chunk` samples; returns the left channel (and the right one if asked).
std::vector<float> Render(QuillmereController& voice, int count, int chunk = 64,
                          std::vector<float>* rightOut = nullptr)
{
    std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    for (int pos = 0; pos < count; pos += chunk)
    {
        const int n = std::min(chunk, count - pos);
        voice.RenderBlock(left.data() + pos, right.data() + pos, n);
    }
    if (rightOut)
        *rightOut = right;
    return left;
}

double Rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double Peak(const std::vector<float>& x, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    return peak;
}

double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

bool AllFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Fundamental from upward zero crossings at the engine rate.
double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to)
{
    return ::ZeroCrossingHz(x, from, to, kRate);
}

// In-place iterative radix-2 FFT.
void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * kPi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Hann-windowed magnitude spectrum of x[from, from + n), n a power of two.
std::vector<double> Spectrum(const std::vector<float>& x, size_t from, size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
        a[i] = x[from + i] * w;
    }
    Fft(a);
    std::vector<double> mag(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        mag[i] = std::abs(a[i]);
    return mag;
}

// Frequency of the strongest bin in [loHz, hiHz], refined by a parabola
// through the log magnitudes of its neighbours.
double PeakHz(const std::vector<double>& mag, size_t n, double loHz, double hiHz)
{
    const double binHz = static_cast<double>(kRate) / static_cast<double>(n);
    size_t lo = std::max<size_t>(1, static_cast<size_t>(loHz / binHz));
    size_t hi = std::min(mag.size() - 2, static_cast<size_t>(hiHz / binHz) + 1);
    size_t best = lo;
    for (size_t i = lo; i <= hi; ++i)
        if (mag[i] > mag[best])
            best = i;
    const double l = std::log(mag[best - 1] + 1e-30), c = std::log(mag[best] + 1e-30),
                 r = std::log(mag[best + 1] + 1e-30);
    const double denom = l - 2.0 * c + r;
    const double offset = denom != 0.0 ? 0.5 * (l - r) / denom : 0.0;
    return (static_cast<double>(best) + offset) * binHz;
}

double BandEnergy(const std::vector<double>& mag, size_t n, double loHz, double hiHz)
{
    const double binHz = static_cast<double>(kRate) / static_cast<double>(n);
    double sum = 0.0;
    for (size_t i = static_cast<size_t>(loHz / binHz); i <= static_cast<size_t>(hiHz / binHz) && i < mag.size(); ++i)
        sum += mag[i] * mag[i];
    return sum;
}

// Independent model of the S&H draw, in unsigned 64-bit arithmetic.
float ModelDraw(uint64_t& state)
{
    state = ((state & 0xffffffffu) * 22695477u + 1u) & 0x7fffffffu;
    return static_cast<float>(state) * 4.656613e-10f * 2.0f - 1.0f;
}

} // namespace

// ===========================================================================
// Components
// ===========================================================================

TEST(WaveTables, TriangleHarmonicsAndBandLimits)
{
    const WaveTables& w = SharedWaveTables();
    // Table 1 is the fundamental alone.
    EXPECT_NEAR(w.table[1][512], 0.81056947f, 1e-6f);
    EXPECT_NEAR(w.table[1][0], 0.0f, 1e-7f);
    // Table 16 (harmonics up to 15) peaks near 1 at a quarter cycle and is
    // odd-symmetric.
    float peak = 0.0f;
    for (int j = 0; j < kWaveTableSize; ++j)
        peak = std::max(peak, w.table[16][j]);
    EXPECT_NEAR(peak, 0.9749f, 0.001f); // 8/pi^2 x sum of 1/h^2, odd h <= 15
    EXPECT_NEAR(w.table[16][512], -w.table[16][1536], 1e-6f);
    // Tables 15 and 16 are the same (harmonic 16 is even); 2 equals 1.
    for (int j = 0; j < kWaveTableSize; j += 97)
    {
        EXPECT_EQ(w.table[15][j], w.table[16][j]);
        EXPECT_EQ(w.table[1][j], w.table[2][j]);
    }
    // Every table holds exactly its harmonics: a DFT of table 5 finds 1, 3, 5.
    for (int h = 1; h <= 8; ++h)
    {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < kWaveTableSize; ++j)
        {
            re += w.table[5][j] * std::cos(2.0 * kPi * h * j / kWaveTableSize);
            im += w.table[5][j] * std::sin(2.0 * kPi * h * j / kWaveTableSize);
        }
        const double amp = std::hypot(re, im) * 2.0 / kWaveTableSize;
        const double expected = (h <= 5) ? std::fabs(kTriangleHarmonics[h]) : 0.0;
        EXPECT_NEAR(amp, expected, 1e-5) << "harmonic " << h;
    }
}

TEST(WaveTables, SharedByAllOscillators)
{
    Oscillator a, b;
    EXPECT_EQ(a.tables, b.tables);
    EXPECT_EQ(a.tables, SharedWaveTables().table);
}

TEST(OscillatorTest, FrequencyIsLimitedToHalfTheRate)
{
    Oscillator o;
    o.SetSampleRate(48000.0f);
    o.SetFrequency(30000.0f);
    EXPECT_EQ(o.frequency, 24000.0f);
    EXPECT_FLOAT_EQ(o.increment, 0.5f);
    o.SetFrequency(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(o.frequency, 24000.0f);
    o.SetFrequency(1000.0f);
    EXPECT_EQ(o.frequency, 1000.0f);
    // A new rate limits the stored frequency again.
    o.SetFrequency(20000.0f);
    o.SetSampleRate(32000.0f);
    EXPECT_EQ(o.frequency, 16000.0f);
}

TEST(OscillatorTest, StepPlaysTheNoteAndStaysFinite)
{
    Oscillator o;
    o.SetSampleRate(static_cast<float>(kRate));
    std::vector<float> out(kRate);
    for (auto& s : out)
        s = o.Step(69.0f);
    EXPECT_FLOAT_EQ(o.frequency, 440.0f);
    EXPECT_NEAR(ZeroCrossingHz(out, 0, out.size()), 440.0, 0.05);
    EXPECT_NEAR(Peak(out, 0, out.size()), 0.9749, 0.001);

    // Extreme operator notes: far below 0 and far above 127.
    for (float note : {-400.0f, -100.0f, 300.0f, 1000.0f,
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()})
    {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(std::isfinite(o.Step(note))) << note;
        ASSERT_GE(o.phase, 0.0);
        ASSERT_LT(o.phase, 1.0);
    }
}

TEST(OscillatorTest, CachedTableIndexEqualsTheDivision)
{
    // The table index is kept from sample to sample and only checked; it
    // must equal trunc(half rate / f) limited to 1..16 for every f, also at
    // the exact boundaries half / k and their float neighbours, at every
    // rate the engine runs at.
    for (int rate : {kRate, 44100, 48000, 96000, 88200})
    {
        Oscillator o;
        o.SetSampleRate(static_cast<float>(rate));
        auto reference = [&](float f) {
            const double ratio = o.halfSampleRate / static_cast<double>(f);
            return !(ratio < 16.0) ? 16 : (ratio < 1.0 ? 1 : static_cast<int>(ratio));
        };
        std::vector<float> fs;
        for (int k = 1; k <= 17; ++k)
        {
            const float edge = static_cast<float>(o.halfSampleRate / k);
            fs.push_back(edge);
            fs.push_back(std::nextafter(edge, 0.0f));
            fs.push_back(std::nextafter(edge, 1e9f));
        }
        uint64_t state = 12345;
        for (int i = 0; i < 200000; ++i)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
            fs.push_back(static_cast<float>(std::pow(2.0, -4.0 + u * 21.0))); // 0.06 Hz .. 128 kHz
        }
        fs.push_back(0.0f);
        for (float f : fs)
        {
            o.SetFrequency(f);
            ASSERT_EQ(o.TableIndex(o.frequency), reference(o.frequency)) << o.frequency;
        }
        // Sweeping up and down through every table.
        for (int i = 0; i < 100000; ++i)
        {
            const float f = 20.0f * std::pow(2.0f, 12.0f * std::fabs(std::sin(i * 0.001f)));
            o.SetFrequency(f);
            ASSERT_EQ(o.TableIndex(o.frequency), reference(o.frequency)) << o.frequency;
        }
    }
}

TEST(OscillatorTest, SlewLimitIsFrequencyOverThousand)
{
    Oscillator o;
    o.SetSampleRate(static_cast<float>(kRate));
    o.phase = 0.25; // table value near +1, slew state 0
    const float first = o.Step(69.0f);
    EXPECT_NEAR(first, 0.44f, 1e-6f); // 440 Hz -> 0.44 per sample
}

TEST(DecayEnvelopeTest, CoefficientFallsSixtyDbInTime)
{
    DecayEnvelope e;
    e.sampleRate = 1000.0f;
    e.ramp = false;
    e.SetTime(1000.0f); // 60 dB in 1000 samples
    e.value = 1.0f;
    for (int i = 0; i < 1000; ++i)
        e.Step();
    EXPECT_NEAR(Db(e.value), -60.0, 0.01);
}

TEST(DecayEnvelopeTest, SoftAttackTakesAbout347Samples)
{
    DecayEnvelope e;
    e.sampleRate = static_cast<float>(kRate);
    e.SetTime(1.0e9f); // practically no decay
    e.ramp = true;
    e.value = 1.0f;
    int n = 0;
    while (e.Step() < e.value && n < 10000)
        ++n;
    EXPECT_NEAR(n, 347, 2);

    DecayEnvelope hard;
    hard.sampleRate = static_cast<float>(kRate);
    hard.SetTime(500.0f);
    hard.ramp = false;
    hard.value = 1.0f;
    EXPECT_EQ(hard.Step(), 1.0f);
}

TEST(RandomGeneratorTest, SequenceMatchesTheUnsigned64BitModel)
{
    RandomGenerator r;
    r.state = 1;
    uint64_t model = 1;
    for (int i = 0; i < 10000; ++i)
    {
        const float v = r.Step();
        ASSERT_EQ(v, ModelDraw(model));
        ASSERT_LT(r.state, 0x80000000u);
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
    }
    // The first step from state 1: 22695478.
    RandomGenerator s;
    s.state = 1;
    s.Step();
    EXPECT_EQ(s.state, 22695478u);
    // The product overflows 32 bits: wraps, no undefined behaviour.
    RandomGenerator big;
    big.state = 0x7fffffffu;
    big.Step();
    EXPECT_EQ(big.state, ((0x7fffffffull * 22695477ull + 1ull) & 0xffffffffull) & 0x7fffffffull);
}

// ===========================================================================
// Construction, SetSamplerate, SetParameter
// ===========================================================================

TEST(VoiceConstruction, StartsFromItsDocumentedState)
{
    auto v = std::make_unique<QuillmereController>(3);
    EXPECT_EQ(v->sampleRate, 48000);
    EXPECT_EQ(v->shRandom.state, 3u);
    EXPECT_EQ(v->noiseRandom.state, 0u);
    EXPECT_EQ(v->keyOffset, 20.0f);
    EXPECT_EQ(v->toneFilter.q, 1.6f);
    EXPECT_EQ(v->toneFilter2.q, 1.6f);
    EXPECT_EQ(v->toneFilter.sampleRate, 96000.0f);
    EXPECT_EQ(v->toneFilter2.type, Biquad::OnePoleLowPass);
    EXPECT_EQ(v->outputFilter.frequency, 19000.0f);
    EXPECT_EQ(v->lfoSmoother.frequency, 15.0f);
    EXPECT_EQ(v->clickEnv.time, 10.0f);
    EXPECT_FALSE(v->clickEnv.ramp);
    EXPECT_TRUE(v->ampEnv.ramp);
    EXPECT_TRUE(v->sweepEnv.ramp);
    EXPECT_EQ(v->ampEnv.value, 0.0f);
    EXPECT_EQ(v->GetActivityLevel(), 0.0f);
    for (float raw : v->rawParameters)
        EXPECT_EQ(raw, 0.0f);
    // Every parameter applied at 0: Output 0 -> -60 dB, LFO at 0.1 Hz.
    EXPECT_NEAR(v->outputGain, 0.001f, 1e-7f);
    EXPECT_NEAR(v->lfo.frequency, 0.1f, 1e-6f);
    EXPECT_EQ(v->mode, 0);
}

TEST(VoiceConstruction, SilentUntilTriggered)
{
    auto v = MakeVoice();
    const auto out = Render(*v, 19200);
    EXPECT_EQ(Peak(out, 0, out.size()), 0.0);
}

TEST(VoiceSetSamplerate, RatesAndRamps)
{
    auto v = MakeVoice();
    v->SetParameter(kClickMode, 1.0);
    EXPECT_FALSE(v->ampEnv.ramp);
    v->SetSamplerate(kRate);
    EXPECT_EQ(v->sampleRate, kRate);
    EXPECT_EQ(v->oscA.sampleRate, 192000.0f);
    EXPECT_EQ(v->lfo.inverseSampleRate, 1.0f / 192000.0f);
    EXPECT_EQ(v->toneFilter.sampleRate, 384000.0f);
    EXPECT_EQ(v->toneFilter2.sampleRate, 384000.0f);
    EXPECT_EQ(v->outputFilter.sampleRate, 192000.0f);
    EXPECT_EQ(v->ampEnv.sampleRate, 192000.0f);
    // After SetSamplerate the ramps are on and the click ramp off, whatever ClickMode holds.
    EXPECT_TRUE(v->ampEnv.ramp);
    EXPECT_TRUE(v->sweepEnv.ramp);
    EXPECT_FALSE(v->clickEnv.ramp);
    EXPECT_FLOAT_EQ(v->clickEnv.coefficient, std::pow(10.0f, (-60.0f / (192000.0f * 0.01f)) * 0.05f));
    EXPECT_EQ(v->rawParameters[kClickMode], 1.0f);
}

TEST(VoiceParameters, OutputAndNoiseMixCurves)
{
    auto v = MakeVoice();
    v->SetParameter(kOutput, 0.0);
    EXPECT_NEAR(v->outputGain, 0.001f, 1e-7f);
    v->SetParameter(kOutput, 40.0 / 46.0);
    EXPECT_NEAR(v->outputGain, 1.0f, 1e-5f);
    v->SetParameter(kOutput, 1.0);
    EXPECT_NEAR(Db(v->outputGain), 6.0, 1e-4);
    v->SetParameter(kNoiseMix, 0.0);
    EXPECT_NEAR(v->noiseGain, 0.001f, 1e-7f);
    v->SetParameter(kNoiseMix, 1.0);
    EXPECT_NEAR(Db(v->noiseGain), 6.0, 1e-4);
}

TEST(VoiceParameters, ModeSteps)
{
    auto v = MakeVoice();
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.1666, 0}, {0.1667, 1}, {0.5, 2}, {0.9999, 5},
                                            {1.0, 5}, {3.0, 5}, {1e300, 5}, {-1.0, 0},
                                            {std::numeric_limits<double>::quiet_NaN(), 0},
                                            {std::numeric_limits<double>::infinity(), 5}};
    for (const auto& [value, mode] : cases)
    {
        v->SetParameter(kMode, value);
        EXPECT_EQ(v->mode, mode) << value;
    }
    // Every mode renders finite output, even with a mode set from nonsense.
    v->SetParameter(kMode, std::numeric_limits<double>::quiet_NaN());
    v->Trigger(60, 1.0f);
    EXPECT_TRUE(AllFinite(Render(*v, 1024)));
}

TEST(VoiceParameters, SwitchThresholds)
{
    auto v = MakeVoice();
    v->SetParameter(kLfo10x, 0.5);
    EXPECT_EQ(v->lfoRateMultiplier, 1.0f);
    v->SetParameter(kLfo10x, 0.5001);
    EXPECT_EQ(v->lfoRateMultiplier, 10.0f);
    v->SetParameter(kSampleAndHold, 0.5);
    EXPECT_TRUE(v->shEnabled);
    v->SetParameter(kSampleAndHold, 0.4999);
    EXPECT_FALSE(v->shEnabled);
    v->SetParameter(kLfoWaveform, 0.5);
    EXPECT_TRUE(v->lfoTriangle);
    v->SetParameter(kSweepDirection, 0.3);
    EXPECT_TRUE(v->sweepUp); // inverted switch
    v->SetParameter(kSweepDirection, 0.5);
    EXPECT_FALSE(v->sweepUp);
    v->SetParameter(kClickMode, 0.4);
    EXPECT_TRUE(v->ampEnv.ramp);
    EXPECT_TRUE(v->sweepEnv.ramp);
    v->SetParameter(kClickMode, 0.5);
    EXPECT_FALSE(v->ampEnv.ramp);
    EXPECT_FALSE(v->sweepEnv.ramp);
    v->SetParameter(kRetriggerLfo, 0.0001);
    EXPECT_TRUE(v->retriggerLfo);
    v->SetParameter(kRetriggerLfo, 0.0);
    EXPECT_FALSE(v->retriggerLfo);
    v->SetParameter(kPitchBend, 1.0);
    EXPECT_EQ(v->pitchBendRange, 24.0f);
    v->SetParameter(kDelaySync, 0.5);
    EXPECT_TRUE(v->delay.sync);
}

TEST(VoiceParameters, RangesOfTheScaledRows)
{
    auto v = MakeVoice();
    v->SetParameter(kSweepRange, 1.0);
    EXPECT_NEAR(v->sweepRange, 44.5f, 1e-4f);
    v->SetParameter(kSweepRange, 0.0);
    EXPECT_EQ(v->sweepRange, 0.0f);
    v->SetParameter(kLfoDepth, 0.5);
    EXPECT_NEAR(v->lfoDepth, 0.2f, 1e-6f);
    v->SetParameter(kLfoDepth, 1.0);
    EXPECT_NEAR(v->lfoDepth, 1.0f, 1e-6f);
    v->SetParameter(kSweepSpeed, 0.0);
    EXPECT_NEAR(v->sweepEnv.time, 190.0f, 1e-3f);
    v->SetParameter(kSweepSpeed, 1.0);
    EXPECT_NEAR(v->sweepEnv.time, 4740.0f, 0.05f);
    v->SetParameter(kXFreqB, 0.0);
    EXPECT_NEAR(v->freqB, 9.9f, 1e-5f);
    v->SetParameter(kXFreqB, 1.0);
    EXPECT_NEAR(v->freqB, 39.6f, 1e-5f);
    v->SetParameter(kXModE, 0.5);
    EXPECT_EQ(v->modE, 27.0f);
    v->SetParameter(kXFbE, 0.5);
    EXPECT_NEAR(v->fbE, 33.55f, 1e-5f);
    v->SetParameter(kXFreqD, 0.5);
    EXPECT_NEAR(v->freqD, 6.528f, 1e-6f);
    v->SetParameter(kXEgD, 0.5);
    EXPECT_NEAR(v->egD, 21.6f, 1e-5f);
    v->SetParameter(kXFreqE, 0.5);
    EXPECT_NEAR(v->freqE, 18.88f, 1e-5f);
    v->SetParameter(kXModB, 0.5);
    EXPECT_NEAR(v->modB, 37.92f, 1e-5f);
    v->SetParameter(kFxRedux, 0.0);
    EXPECT_NEAR(v->effects.reduxRatio, 1000.0f / 192000.0f, 1e-7f);
    v->SetParameter(kFxHiPass, 1.0);
    EXPECT_NEAR(v->effects.hiPass.frequency, 400.0f, 0.01f);
    v->SetParameter(kFxLow, 1.0);
    EXPECT_NEAR(v->effects.lowShelf.gain, 12.0f, 1e-5f);
    v->SetParameter(kFxFold, 0.25);
    EXPECT_EQ(v->effects.fold, 0.25f);
    v->SetParameter(kDelayMix, 0.3);
    EXPECT_EQ(v->delay.mix, 0.3f);
    // Arpeggiator and poly rows only store the raw value.
    v->SetParameter(kArpOct, 0.7);
    v->SetParameter(kPolyMode, 1.0);
    EXPECT_EQ(v->rawParameters[kArpOct], 0.7f);
    EXPECT_EQ(v->rawParameters[kPolyMode], 1.0f);
    // Out-of-range indices are ignored.
    v->SetParameter(-1, 0.5);
    v->SetParameter(kNumParameters, 0.5);
}

TEST(VoiceParameters, DecayRowUsesTheSampleAndHoldTerm)
{
    auto v = MakeVoice();
    v->SetParameter(kSampleAndHold, 0.0);
    v->SetParameter(kDecay, 0.0);
    EXPECT_NEAR(v->ampEnv.time, 70.0f, 1e-4f);
    v->SetParameter(kDecay, 1.0);
    EXPECT_NEAR(v->ampEnv.time, 3570.0f, 0.01f);
    v->SetParameter(kDecay, 0.5);
    const float plain = v->ampEnv.time;
    // Applying the same value twice changes nothing ...
    v->SetParameter(kDecay, 0.5);
    EXPECT_EQ(v->ampEnv.time, plain);
    // ... unless the S&H term moved in between.
    v->SetParameter(kSampleAndHold, 1.0);
    v->SetParameter(kMatrixShDecay, 1.0);
    v->Trigger(60, 1.0f); // draws shValue
    v->SetParameter(kDecay, 0.5);
    const float expected =
        (std::pow(10.0f, 2.0f * (v->shValue * 1.0f + 0.5f)) - 1.0f) * 0.0101010101f * 3500.0f + 70.0f;
    EXPECT_FLOAT_EQ(v->ampEnv.time, expected);
}

TEST(VoiceFilters, ToneFilterUpdateEqualsBiquadUpdate)
{
    // The voice's own coefficient update of its tone filters must give
    // exactly what frequency + Biquad::Update() gives.
    auto v = MakeVoice();
    Biquad a = v->toneFilter, b = v->toneFilter2;
    uint64_t state = 99;
    for (int i = 0; i < 20000; ++i)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
        const float cutoff = static_cast<float>(80.0 + u * (18500.0 - 80.0));
        v->UpdateToneFilters(cutoff);
        a.frequency = cutoff;
        a.Update();
        b.frequency = static_cast<float>(static_cast<double>(cutoff) * 1.05);
        b.Update();
        ASSERT_EQ(v->toneFilter.frequency, a.frequency);
        ASSERT_EQ(v->toneFilter2.frequency, b.frequency);
        for (auto [x, y] : {std::pair{v->toneFilter.b0, a.b0}, {v->toneFilter.b1, a.b1}, {v->toneFilter.b2, a.b2},
                            {v->toneFilter.a1, a.a1}, {v->toneFilter.a2, a.a2}, {v->toneFilter2.b0, b.b0},
                            {v->toneFilter2.b1, b.b1}, {v->toneFilter2.b2, b.b2}, {v->toneFilter2.a1, b.a1},
                            {v->toneFilter2.a2, b.a2}})
            ASSERT_EQ(x, y) << cutoff;
    }
}

TEST(VoiceFilters, FourCoefficientSetsAtOnceEqualOneAtATime)
{
    // The block path computes the tone filters' sets four at a time, with
    // its own exp in the lanes; every cut-off the voice can ask for (80 Hz
    // to 18.5 kHz, and beyond, at every engine rate) must give the bits of
    // ToneCoefficientsFor, for any count of 1 to 4, in each way the machine
    // offers (Avx falls back to Plain without AVX).
    auto v = MakeVoice();
    for (int rate : {44100, 48000, 96000, 192000})
    {
        v->SetSamplerate(rate);
        std::vector<float> cutoffs;
        for (uint32_t bits = 0; bits <= 0x469c4000u; bits += 2039) // 0 .. 20000 Hz
        {
            cutoffs.push_back(FloatOf(bits));
        }
        for (float f : {80.0f, 18500.0f, std::nextafter(18500.0f, 0.0f), 1.0e-30f, 0.0f})
            cutoffs.push_back(f);
        for (size_t j = 0; j < cutoffs.size(); j += 4)
        {
            const int count = static_cast<int>(std::min<size_t>(4, cutoffs.size() - j)) - static_cast<int>(j % 3 == 1);
            for (auto lanes : {QuillmereController::Lanes::Plain, QuillmereController::Lanes::Avx})
            {
                QuillmereController::ToneCoefficients sets[4];
                v->ToneCoefficientsForFourWith(cutoffs.data() + j, count, sets, lanes);
                for (int m = 0; m < count; ++m)
                {
                    const QuillmereController::ToneCoefficients one = v->ToneCoefficientsFor(cutoffs[j + static_cast<size_t>(m)]);
                    const QuillmereController::ToneCoefficients& four = sets[m];
                    for (auto [x, y] : {std::pair{double{one.frequency}, double{four.frequency}}, {one.b0, four.b0},
                                        {one.b1, four.b1}, {one.b2, four.b2}, {one.a1, four.a1}, {one.a2, four.a2},
                                        {double{one.frequency2}, double{four.frequency2}}, {one.c0, four.c0},
                                        {one.c1, four.c1}, {one.c2, four.c2}, {one.d1, four.d1}, {one.d2, four.d2}})
                        ASSERT_EQ(std::memcmp(&x, &y, sizeof(x)), 0)
                            << "rate " << rate << " cut-off " << cutoffs[j + static_cast<size_t>(m)];
                }
            }
        }
    }
}

TEST(VoiceFilters, GenerateBlockEqualsRenderSample)
{
    // The block path of sound generation (two passes, filters batched) must
    // give bit for bit the samples and state of the per-sample step.
    for (int mode = 0; mode <= 5; ++mode)
    {
        for (double click : {0.0, 1.0})
        {
            auto a = MakeVoice(2);
            auto b = MakeVoice(2);
            for (auto* v : {a.get(), b.get()})
            {
                v->SetParameter(kMode, mode / 5.0 + 0.01);
                v->SetParameter(kClickMode, click);
                v->SetParameter(kSweepRange, 0.6);
                v->SetParameter(kLfoDepth, 0.4);
                v->SetParameter(kLfoWaveform, 1.0);
                v->SetParameter(kLfoSpeed, 0.9);
                v->SetParameter(kMatrixLfoFilter, 0.5);
                v->SetParameter(kMatrixShFilter, 0.5);
                v->SetParameter(kNoiseMix, 0.6);
                v->SetParameter(kNotePitch, 0.7);
            }
            int sizes[] = {64, 1, 3, 64, 17, 64, 5, 64, 64, 2, 100, 64};
            int note = 40;
            for (int round = 0; round < 6; ++round)
            {
                a->Trigger(note, 0.8f);
                b->Trigger(note, 0.8f);
                note += 7;
                a->pitchBend = b->pitchBend = 0.1f * round;
                for (int size : sizes)
                {
                    std::vector<float> block(static_cast<size_t>(size));
                    a->GenerateBlock(block.data(), size);
                    for (int i = 0; i < size; ++i)
                        ASSERT_EQ(block[static_cast<size_t>(i)], b->RenderSample())
                            << "mode " << mode << " round " << round << " sample " << i;
                }
                ASSERT_EQ(a->lfoDisplayValue, b->lfoDisplayValue);
                ASSERT_EQ(a->toneFilter.y1, b->toneFilter.y1);
                ASSERT_EQ(a->toneFilter2.x2, b->toneFilter2.x2);
                ASSERT_EQ(a->outputFilter.lastOutput, b->outputFilter.lastOutput);
                ASSERT_EQ(a->lfoSmoother.y2, b->lfoSmoother.y2);
                ASSERT_EQ(a->toneFilter.b0, b->toneFilter.b0);
                ASSERT_EQ(a->filterCounter, b->filterCounter);
                ASSERT_EQ(a->oscB.phase, b->oscB.phase);
            }
        }
    }
}

// Whether two filters hold the same history and coefficients, bit for bit.
::testing::AssertionResult SameFilterState(const Biquad& f, const Biquad& g)
{
    const double mine[] = {f.x1, f.x2, f.y1, f.y2, f.b0, f.b1, f.b2, f.a1, f.a2};
    const double theirs[] = {g.x1, g.x2, g.y1, g.y2, g.b0, g.b1, g.b2, g.a1, g.a2};
    const char* names[] = {"x1", "x2", "y1", "y2", "b0", "b1", "b2", "a1", "a2"};
    for (int k = 0; k < 9; ++k)
        if (std::memcmp(&mine[k], &theirs[k], sizeof(double)) != 0)
            return ::testing::AssertionFailure() << names[k] << ": " << mine[k] << " against " << theirs[k];
    return ::testing::AssertionSuccess();
}

TEST(VoiceFilters, SeveralVoicesInLanesEqualOneAfterTheOther)
{
    // GenerateSeveral runs the oscillators, tone filters and output filters
    // of up to four voices as vector lanes; each way the machine offers must
    // give the bits and
    // the state of GenerateBlock on each voice, with random settings, notes,
    // block sizes and voice counts, and with the voices' filter schedules out
    // of step.
    using Lanes = QuillmereController::Lanes;
    for (Lanes lanes : {Lanes::Plain, Lanes::Avx})
    {
        uint64_t state = 987654321;
        auto next = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        for (int mode = 0; mode <= 5; ++mode)
        {
            std::vector<std::unique_ptr<QuillmereController>> a, b;
            for (int v = 0; v < 4; ++v)
            {
                a.push_back(MakeVoice(v + 1));
                b.push_back(MakeVoice(v + 1));
            }
            for (int p : {kDecay, kWidth, kSweepSpeed, kSweepRange, kSweepDirection, kLfoSpeed, kLfoDepth,
                          kLfoWaveform, kSampleAndHold, kNoiseMix, kNotePitch, kClickMode, kMatrixLfoFilter,
                          kMatrixShFilter, kMatrixShPitch, kXFreqB, kXModB, kXFreqE, kXModE, kXFbE, kXEgD})
            {
                const double value = next();
                for (auto* set : {&a, &b})
                    for (auto& voice : *set)
                        voice->SetParameter(p, value);
            }
            for (auto* set : {&a, &b})
                for (auto& voice : *set)
                    voice->SetParameter(kMode, mode / 5.0 + 0.01);
            for (int v = 0; v < 4; ++v) // schedules out of step
            {
                std::vector<float> skip(static_cast<size_t>(v + 1));
                a[static_cast<size_t>(v)]->GenerateBlock(skip.data(), v + 1);
                b[static_cast<size_t>(v)]->GenerateBlock(skip.data(), v + 1);
            }
            Lanes used = lanes;
            for (int round = 0; round < 40; ++round)
            {
                if (round % 8 == 0)
                    for (int v = 0; v < 4; ++v)
                    {
                        const int note = 30 + static_cast<int>(next() * 60.0);
                        const float velocity = static_cast<float>(next());
                        a[static_cast<size_t>(v)]->Trigger(note, velocity);
                        b[static_cast<size_t>(v)]->Trigger(note, velocity);
                    }
                const int count = round % 5 == 0 ? 100 : 1 + static_cast<int>(next() * 64.0);
                const int voiceCount = 2 + static_cast<int>(next() * 3.0);
                std::vector<std::vector<float>> outA(4, std::vector<float>(static_cast<size_t>(count)));
                std::vector<std::vector<float>> outB = outA;
                QuillmereController* voices[4];
                float* blocks[4];
                for (int v = 0; v < voiceCount; ++v)
                {
                    voices[v] = a[static_cast<size_t>(v)].get();
                    blocks[v] = outA[static_cast<size_t>(v)].data();
                }
                used = QuillmereController::GenerateSeveralWith(voices, voiceCount, blocks, count, lanes);
                for (int v = 0; v < voiceCount; ++v)
                    b[static_cast<size_t>(v)]->GenerateBlock(outB[static_cast<size_t>(v)].data(), count);
                for (int v = 0; v < voiceCount; ++v)
                {
                    const QuillmereController& x = *a[static_cast<size_t>(v)];
                    const QuillmereController& y = *b[static_cast<size_t>(v)];
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ(outA[static_cast<size_t>(v)][static_cast<size_t>(i)],
                                  outB[static_cast<size_t>(v)][static_cast<size_t>(i)])
                            << "lanes " << static_cast<int>(used) << " mode " << mode << " round " << round
                            << " voice " << v << " sample " << i;
                    for (const auto& [f, g] : {std::pair{&x.toneFilter, &y.toneFilter},
                                               {&x.toneFilter2, &y.toneFilter2},
                                               {&x.outputFilter, &y.outputFilter}})
                        ASSERT_TRUE(SameFilterState(*f, *g));
                    ASSERT_EQ(x.filterCounter, y.filterCounter);
                    ASSERT_EQ(x.lfoDisplayValue, y.lfoDisplayValue);
                }
            }
            // Plain runs wherever the compiler has vector types; Avx where the
            // processor has AVX (else Plain stands in for it).
            if (lanes == Lanes::Plain)
                EXPECT_EQ(used, Lanes::Plain);
            else
                EXPECT_TRUE(used == Lanes::Avx || used == Lanes::Plain);
        }
    }
}

// ===========================================================================
// Trigger
// ===========================================================================

TEST(VoiceTrigger, DecayTimesByMode)
{
    auto v = MakeVoice();
    v->SetParameter(kSampleAndHold, 0.0);
    v->SetParameter(kMatrixLfoDecay, 0.0);

    v->SetParameter(kDecay, 1.0);
    v->SetParameter(kMode, 0.0);
    v->Trigger(60, 1.0f);
    EXPECT_NEAR(v->ampEnv.time, 8070.0f, 0.01f);
    v->SetParameter(kMode, 1.0);
    v->Trigger(60, 1.0f);
    EXPECT_NEAR(v->ampEnv.time, 4570.0f, 0.01f);

    v->SetParameter(kDecay, 0.0);
    v->SetParameter(kMode, 0.0);
    v->Trigger(60, 1.0f);
    EXPECT_NEAR(v->ampEnv.time, 70.0f, 1e-4f);

    // Modulated d above 1: the longest; below 0: the shortest.
    v->SetParameter(kSampleAndHold, 1.0);
    v->SetParameter(kMatrixShDecay, 1.0);
    v->SetParameter(kDecay, 1.0);
    for (int i = 0; i < 20; ++i)
    {
        v->Trigger(60, 1.0f);
        if (v->shValue > 0.0f)
        {
            EXPECT_NEAR(v->ampEnv.time, 8070.0f, 0.01f);
        }
    }
    v->SetParameter(kDecay, 0.0);
    for (int i = 0; i < 20; ++i)
    {
        v->Trigger(60, 1.0f);
        if (v->shValue < 0.0f)
        {
            EXPECT_NEAR(v->ampEnv.time, 70.0f, 1e-4f);
        }
    }
}

TEST(VoiceTrigger, RestartsEnvelopesButNotPhasesOrFilters)
{
    auto v = MakeSteadyVoice(0);
    v->Trigger(60, 1.0f);
    Render(*v, 1000);
    const double phase = v->oscA.phase;
    const double history = v->toneFilter.y1;
    ASSERT_NE(phase, 0.0);
    v->Trigger(62, 0.5f);
    EXPECT_EQ(v->oscA.phase, phase); // the second attack starts mid-cycle
    EXPECT_EQ(v->toneFilter.y1, history);
    EXPECT_EQ(v->ampEnv.value, 1.0f);
    EXPECT_EQ(v->sweepEnv.value, 1.0f);
    EXPECT_EQ(v->clickEnv.value, 1.0f);
    EXPECT_EQ(v->filterCounter, 0);
    EXPECT_EQ(v->keyOffset, 2.0f);
    EXPECT_EQ(v->triggerVelocity, 0.5f);
    EXPECT_EQ(v->GetActivityLevel(), 1.0f);
}

TEST(VoiceTrigger, VelocityGain)
{
    auto v = MakeVoice();
    v->SetParameter(kNoteVelocity, 1.0);
    v->Trigger(60, 1.0f);
    EXPECT_NEAR(v->velocityGain, 1.0f, 1e-6f);
    v->Trigger(60, 0.5f);
    EXPECT_NEAR(v->velocityGain, 0.0909f, 1e-4f);
    v->Trigger(60, 1.0f / 127.0f);
    EXPECT_NEAR(v->velocityGain, 0.00037f, 0.00002f);
    v->SetParameter(kNoteVelocity, 0.0);
    v->SetParameter(kVelocity, 0.25);
    EXPECT_EQ(v->velocityGain, 0.25f);
    // The cached gain equals the per-sample formula.
    v->SetParameter(kNoteVelocity, 0.3);
    v->Trigger(60, 0.7f);
    const float g = 0.3f * (std::pow(10.0f, 2.0f * 0.7f) - 1.0f) * 0.0101010101f + (1.0f - 0.3f) * 0.25f;
    EXPECT_EQ(v->velocityGain, g);
}

TEST(VoiceTrigger, ActivityLevelFallsPerRenderedSample)
{
    auto v = MakeVoice();
    v->Trigger(60, 1.0f);
    EXPECT_EQ(v->GetActivityLevel(), 1.0f);
    Render(*v, 64 * 100);
    EXPECT_NEAR(v->GetActivityLevel(), 1.0f - 0.00004f * 6400.0f, 1e-4f);
    Render(*v, 64 * 400);
    EXPECT_EQ(v->GetActivityLevel(), 0.0f);
}

// ===========================================================================
// Pitch
// ===========================================================================

TEST(VoicePitch, TuneZeroPlaysNote24Point6ForAnyKey)
{
    const double expected = NoteHz(24.6); // about 33.9 Hz
    EXPECT_NEAR(expected, 33.9, 0.05);
    for (int key : {0, 36, 60, 127, 200, 255})
    {
        auto v = MakeSteadyVoice(0);
        v->SetParameter(kTune, 0.0);
        v->SetParameter(kNotePitch, 0.0);
        v->Trigger(key, 1.0f);
        const auto out = Render(*v, kRate);
        v->RenderSample();
        EXPECT_NEAR(v->oscA.frequency, expected, 0.001) << key;
        EXPECT_NEAR(ZeroCrossingHz(out, kRate / 10, out.size()), expected, 0.02) << key;
    }
}

TEST(VoicePitch, KeyTrackingAroundMiddleC)
{
    // Base note 69: (tune * 0.8 + 0.2) * 123 = 69.
    const double tune = (69.0 / 123.0 - 0.2) / 0.8;
    for (auto [key, note] : {std::pair<int, double>{72, 81.0}, {60, 69.0}, {48, 57.0}})
    {
        auto v = MakeSteadyVoice(0);
        v->SetParameter(kTune, tune);
        v->SetParameter(kNotePitch, 1.0);
        v->Trigger(key, 1.0f);
        const auto out = Render(*v, kRate / 2);
        EXPECT_NEAR(ZeroCrossingHz(out, kRate / 10, out.size()), NoteHz(note), NoteHz(note) * 1e-4) << key;
    }
    // Half key tracking: key 72 moves 6 semitones.
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, tune);
    v->SetParameter(kNotePitch, 0.5);
    v->Trigger(72, 1.0f);
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(75.0), 0.02);
}

TEST(VoicePitch, PitchBendRange)
{
    const double tune = (69.0 / 123.0 - 0.2) / 0.8;
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, tune);
    v->SetParameter(kPitchBend, 1.0); // 24 semitones
    v->Trigger(60, 1.0f);
    v->pitchBend = 0.5f;
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(81.0), 0.05);
    v->pitchBend = -1.0f;
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(45.0), 0.01);
    // The pitch is limited to 0..127.
    v->pitchBend = 100.0f;
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(127.0), 0.5);
    v->pitchBend = -100.0f;
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(0.0), 0.001);
    v->pitchBend = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(v->RenderSample()));
}

TEST(VoicePitch, SweepUpRisesBy44Point5Semitones)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.0);
    v->SetParameter(kSweepRange, 1.0);
    v->SetParameter(kSweepDirection, 0.0); // up
    v->SetParameter(kSweepSpeed, 0.0);     // 190 ms
    v->SetParameter(kClickMode, 1.0);      // hard attack: e1 = 1 at once
    v->Trigger(60, 1.0f);
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(24.6), 0.01); // starts at the base
    const auto out = Render(*v, kRate * 3 / 2);
    EXPECT_NEAR(ZeroCrossingHz(out, kRate, out.size()), NoteHz(24.6 + 44.5), 0.5);

    // Down: falls towards 24.6 - 44.5, limited at note 0.
    auto d = MakeSteadyVoice(0);
    d->SetParameter(kTune, 0.0);
    d->SetParameter(kSweepRange, 1.0);
    d->SetParameter(kSweepDirection, 1.0);
    d->SetParameter(kSweepSpeed, 0.0);
    d->Trigger(60, 1.0f);
    Render(*d, kRate);
    EXPECT_NEAR(d->oscA.frequency, NoteHz(0.0), 0.001);

    // Limited at 127.
    auto h = MakeSteadyVoice(0);
    h->SetParameter(kTune, 1.0);
    h->SetParameter(kSweepRange, 1.0);
    h->SetParameter(kSweepDirection, 0.0);
    h->SetParameter(kSweepSpeed, 0.0);
    h->Trigger(60, 1.0f);
    Render(*h, kRate);
    EXPECT_NEAR(h->oscA.frequency, NoteHz(127.0), 0.5); // 123 + 44.5, limited at 127
}

TEST(VoicePitch, SoftAttackAlsoRampsTheSweepEnvelope)
{
    // With ClickMode off the sweep envelope ramps like the amplitude one
    // (ClickMode below 0.5 turns the ramp on for both). e1 climbs
    // from 0 to 1 in ~1.8 ms, so an upward sweep starts near its top, falls
    // to the base within the attack and then rises as designed.
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.0);
    v->SetParameter(kSweepRange, 1.0);
    v->SetParameter(kSweepDirection, 0.0);
    v->SetParameter(kSweepSpeed, 0.0);
    v->SetParameter(kClickMode, 0.0);
    v->Trigger(60, 1.0f);
    v->RenderSample();
    EXPECT_GT(v->oscA.frequency, NoteHz(24.6 + 44.0));
    float lowest = v->oscA.frequency;
    for (int i = 1; i < 1000; ++i)
    {
        v->RenderSample();
        lowest = std::min(lowest, v->oscA.frequency);
        // Throughout: base + 44.5 x (1 - e1).
        ASSERT_NEAR(v->oscA.frequency, NoteHz(24.6 + 44.5 * (1.0 - v->sweepEnv.output)),
                    v->oscA.frequency * 1e-4);
    }
    // The 190 ms sweep has moved only a few semitones by the end of the attack.
    EXPECT_LT(lowest, NoteHz(24.6 + 4.0));
}

// ===========================================================================
// Envelopes as heard
// ===========================================================================

// Decay slope of the output in dB per second, with the tone filter held at
// its key frequency (Width 0) so that the level follows the envelope alone.
double MeasuredDecayMs(int mode, double decay)
{
    auto v = MakeSteadyVoice(mode);
    v->SetParameter(kWidth, 0.0);
    v->SetParameter(kTune, 0.4);
    v->SetParameter(kDecay, decay);
    v->SetParameter(kMatrixLfoDecay, 0.0);
    v->Trigger(60, 1.0f);
    const int window = kRate / 5;
    const auto out = Render(*v, kRate * 2 + window);
    const double early = Rms(out, kRate / 5, kRate / 5 + window);
    const double late = Rms(out, kRate * 2, kRate * 2 + window);
    const double dbPerSecond = (Db(early) - Db(late)) / (2.0 - 0.2);
    return 60.0 / dbPerSecond * 1000.0;
}

TEST(VoiceEnvelope, DecayOfTheToneIs8070Ms)
{
    EXPECT_NEAR(MeasuredDecayMs(0, 1.0), 8070.0, 8070.0 * 0.03);
}

TEST(VoiceEnvelope, DecayOfNoiseIs4570Ms)
{
    EXPECT_NEAR(MeasuredDecayMs(5, 1.0), 4570.0, 4570.0 * 0.04);
}

TEST(VoiceEnvelope, ShortestDecayIs70Ms)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kWidth, 0.0);
    v->SetParameter(kTune, 0.5);
    v->SetParameter(kDecay, 0.0);
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate / 5);
    const int w = kRate / 200; // 5 ms windows
    const double a = Rms(out, kRate / 100, kRate / 100 + w);        // 10 ms
    const double b = Rms(out, kRate * 45 / 1000, kRate * 45 / 1000 + w); // 45 ms
    const double msPer60 = 60.0 / ((Db(a) - Db(b)) / 0.035) * 1000.0;
    EXPECT_NEAR(msPer60, 70.0, 5.0);
}

TEST(VoiceEnvelope, SoftAttackWithoutClick)
{
    // The amplitude envelope climbs for about 347 samples (1.8 ms).
    int n = 0;
    std::vector<float> out;
    auto w = MakeSteadyVoice(0);
    w->SetParameter(kClickMode, 0.0);
    w->SetParameter(kTune, 0.5);
    w->Trigger(60, 1.0f);
    while (n < 5000)
    {
        float l, r;
        w->RenderBlock(&l, &r, 1);
        out.push_back(l);
        if (w->ampEnv.output >= w->ampEnv.value)
            break;
        ++n;
    }
    EXPECT_NEAR(n, 346, 4); // meets the (slowly) decaying value: ~1.8 ms
    EXPECT_NEAR(n / 192.0, 1.8, 0.05);
    // The sound starts from silence and swells: no click.
    EXPECT_LT(Peak(out, 0, 20), 0.01 * Peak(out, 0, out.size()) + 1e-6);
    EXPECT_EQ(w->clickEnv.ramp, false);
}

TEST(VoiceEnvelope, ClickModeGivesInstantAttackAndTenMsNoiseClick)
{
    auto makeVoice = [](double click) {
        auto v = MakeSteadyVoice(0);
        v->SetParameter(kTune, 0.0); // a low, quiet-at-start tone
        v->SetParameter(kClickMode, click);
        v->Trigger(60, 1.0f);
        return v;
    };
    auto on = makeVoice(1.0);
    auto off = makeVoice(0.0);
    on->RenderSample();
    EXPECT_EQ(on->clickEnv.output, 1.0f);
    EXPECT_GT(on->ampEnv.output, 0.99f); // instant attack
    EXPECT_LT(off->RenderSample(), 0.01f);

    // As heard, with the tone filter open (Width 1) and a low tone (Tune 0,
    // harmonics below 600 Hz), the click is the 2-8 kHz content.
    auto render = [](double click) {
        auto v = MakeSteadyVoice(0);
        v->SetParameter(kTune, 0.0);
        v->SetParameter(kWidth, 1.0);
        v->SetParameter(kClickMode, click);
        v->Trigger(60, 1.0f);
        return Render(*v, kRate / 10);
    };
    const auto withClick = render(1.0);
    const auto without = render(0.0);
    const size_t n = 1024; // 5.3 ms windows
    auto clickEnergy = [&](const std::vector<float>& x, size_t from) {
        return BandEnergy(Spectrum(x, from, n), n, 2000, 8000);
    };
    const size_t ms = kRate / 1000;
    EXPECT_GT(clickEnergy(withClick, 0), 300.0 * clickEnergy(without, 0)); // > 25 dB
    // -60 dB after 10 ms: from 20 ms on, both sound the same.
    EXPECT_NEAR(Db(clickEnergy(withClick, 20 * ms) / clickEnergy(without, 20 * ms)) / 2.0, 0.0, 1.0);
    EXPECT_GT(Db(Rms(withClick, 0, ms)), Db(Rms(without, 0, ms)) + 20.0);

    // Even in noise mode the click is added.
    auto noise = MakeSteadyVoice(5);
    noise->SetParameter(kClickMode, 1.0);
    noise->Trigger(60, 1.0f);
    noise->RenderSample();
    EXPECT_EQ(noise->clickEnv.output, 1.0f);
}

TEST(VoiceEnvelope, SoftRetriggerOfASoundingVoiceDoesNotJump)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.5);
    v->SetParameter(kDecay, 0.3);
    v->Trigger(60, 1.0f);
    Render(*v, kRate / 5);
    const float before = v->ampEnv.output;
    ASSERT_LT(before, 0.9f);
    v->Trigger(60, 1.0f);
    v->RenderSample();
    EXPECT_NEAR(v->ampEnv.output, before * 1.002f + 0.002f, 1e-5f); // climbs, no jump
}

// ===========================================================================
// Every mode, as heard
// ===========================================================================

TEST(VoiceModes, EveryModeSoundsAndDecays)
{
    for (int mode = 0; mode <= 5; ++mode)
    {
        for (double click : {0.0, 1.0})
        {
            auto v = MakeVoice(); // plain defaults (S&H on, Decay 0.5)
            v->SetParameter(kMode, mode / 5.0 + 0.01);
            v->SetParameter(kClickMode, click);
            ASSERT_EQ(v->mode, mode);
            v->Trigger(60, 1.0f);
            const auto out = Render(*v, kRate);
            ASSERT_TRUE(AllFinite(out)) << "mode " << mode;
            const double early = Rms(out, kRate / 100, kRate / 10);
            const double late = Rms(out, kRate * 9 / 10, kRate);
            EXPECT_GT(Db(early), -40.0) << "mode " << mode;   // audible
            EXPECT_LT(Peak(out, 0, out.size()), 2.0) << "mode " << mode; // not wild
            EXPECT_LT(late, early * 0.5) << "mode " << mode;  // decays
        }
    }
}

TEST(VoiceModes, SubChunkSizeDoesNotChangeTheSound)
{
    // Every stage is per sample with carried state, so the result must not
    // depend on where the sub-chunks are cut: no clicks at block boundaries.
    for (int mode = 0; mode <= 5; ++mode)
    {
        auto a = MakeVoice();
        auto b = MakeVoice();
        for (auto* v : {a.get(), b.get()})
        {
            v->SetParameter(kMode, mode / 5.0 + 0.01);
            v->SetParameter(kFxFold, 0.3);
            v->SetParameter(kFxRedux, 0.6);
            v->SetParameter(kDelayMix, 0.5);
            v->SetParameter(kDelayLeft, 0.01);
            v->Trigger(60, 1.0f);
        }
        std::vector<float> ar, br;
        const auto al = Render(*a, 20000, 64, &ar);
        const auto bl = Render(*b, 20000, 37, &br);
        ASSERT_EQ(al, bl) << "mode " << mode;
        ASSERT_EQ(ar, br) << "mode " << mode;
    }
}

TEST(VoiceModes, Mode0IsTheTriangleAtThePitch)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.5); // note 73.8
    v->SetParameter(kWidth, 1.0);
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate);
    const size_t n = 65536;
    const auto mag = Spectrum(out, kRate / 4, n);
    const double f0 = NoteHz(73.8);
    EXPECT_NEAR(PeakHz(mag, n, 100.0, 5000.0), f0, 0.5);
    // A triangle: odd harmonics only, the third 19.1 dB down
    const double h1 = BandEnergy(mag, n, f0 - 20, f0 + 20);
    const double h2 = BandEnergy(mag, n, 2 * f0 - 20, 2 * f0 + 20);
    const double h3 = BandEnergy(mag, n, 3 * f0 - 20, 3 * f0 + 20);
    EXPECT_LT(10 * std::log10(h2 / h1), -60.0);
    // (the open tone filter's Q of 1.6 lifts it by about 1 dB).
    EXPECT_NEAR(10 * std::log10(h3 / h1), -19.1 + 1.0, 2.0);
}

TEST(VoiceModes, Mode2MixesAAtHalfLevelWithBAboveIt)
{
    auto v = MakeSteadyVoice(2);
    v->SetParameter(kTune, 0.35); // note 59.04
    v->SetParameter(kWidth, 1.0);
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate);
    const size_t n = 65536;
    const auto mag = Spectrum(out, kRate / 4, n);
    const double base = (0.35 * 0.8 + 0.2) * 123.0;
    const double fa = NoteHz(base), fb = NoteHz(base + 19.8);
    EXPECT_NEAR(PeakHz(mag, n, fa * 0.9, fa * 1.1), fa, 0.3);
    EXPECT_NEAR(PeakHz(mag, n, fb * 0.97, fb * 1.03), fb, 0.5);
}

TEST(VoiceModes, Mode3BendsBothOperatorsWithTheEnvelope)
{
    auto v = MakeSteadyVoice(3);
    v->SetShortcuts(false); // listened to at -360 dB, where a voice would sleep
    v->SetParameter(kTune, 0.3); // note 54.12
    v->SetParameter(kWidth, 1.0);
    v->SetParameter(kDecay, 0.4);
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate * 4);
    const double base = (0.3 * 0.8 + 0.2) * 123.0;
    v->Trigger(60, 1.0f);
    // Right after a trigger both operators are bent up by amp x egD.
    for (int i = 0; i < 2000; ++i)
        v->RenderSample();
    const double amp = v->ampEnv.output * v->velocityGain;
    EXPECT_NEAR(12.0 * std::log2(v->oscA.frequency / 440.0) + 69.0, base + amp * v->egD, 0.05);
    EXPECT_NEAR(12.0 * std::log2(v->oscB.frequency / 440.0) + 69.0, base + v->freqD + amp * v->egD, 0.05);
    // Late in the first note (amp small) the heard pitch has returned to the base.
    const size_t late = static_cast<size_t>(kRate) * 3;
    const auto spec = Spectrum(out, late, 65536);
    EXPECT_NEAR(PeakHz(spec, 65536, NoteHz(base) * 0.95, NoteHz(base) * 1.2), NoteHz(base), NoteHz(base) * 0.01);
}

// Mean frequency of a frequency-modulated operator: the carrier times the
// mean of 2^(A x mod / 12) over one cycle of the (15-harmonic) triangle A.
double ModelMeanFmHz(double carrierHz, double mod)
{
    double sum = 0.0;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i)
    {
        const double phi = 2.0 * kPi * i / steps;
        double a = 0.0;
        for (int h = 1; h <= 15; h += 2)
            a += kTriangleHarmonics[h] * std::sin(h * phi);
        sum += std::pow(2.0, a * mod / 12.0);
    }
    return carrierHz * sum / steps;
}

TEST(VoiceModes, Mode1FrequencyModulatesBByA)
{
    auto v = MakeSteadyVoice(1);
    v->SetParameter(kTune, 0.2); // note 44.28
    v->SetParameter(kWidth, 1.0);
    v->SetParameter(kXModB, 0.0); // 18.96 semitones per unit
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate);
    const double base = (0.2 * 0.8 + 0.2) * 123.0;
    const double expected = ModelMeanFmHz(NoteHz(base + v->freqB), v->modB);
    // Zero crossings count the carrier's mean frequency.
    EXPECT_NEAR(ZeroCrossingHz(out, kRate / 10, out.size()), expected, expected * 0.01);
    // The spectrum's lines are spaced by A's frequency around that mean.
    const size_t n = 65536;
    const auto mag = Spectrum(out, kRate / 10, n);
    const double fa = NoteHz(base);
    const double strongest = PeakHz(mag, n, 20.0, 10000.0);
    const double k = (strongest - expected) / fa;
    EXPECT_NEAR(k, std::round(k), 0.05);
}

TEST(VoiceModes, Mode4FeedbackFmStaysInItsRange)
{
    auto v = MakeSteadyVoice(4);
    v->SetParameter(kTune, 0.2);
    v->SetParameter(kWidth, 1.0);
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate);
    ASSERT_TRUE(AllFinite(out));
    const double base = (0.2 * 0.8 + 0.2) * 123.0;
    const double carrier = base + v->freqE;
    const double swing = v->modE * 0.99 + v->fbE;
    const double measured = ZeroCrossingHz(out, kRate / 10, out.size());
    EXPECT_GT(measured, NoteHz(carrier - swing));
    EXPECT_LT(measured, NoteHz(carrier + swing));
    EXPECT_GT(Db(Rms(out, kRate / 10, kRate / 5)), -30.0);
    // The feedback sample is the B output, within the triangle's range.
    EXPECT_LE(std::fabs(v->feedbackSample), 1.0f);
}

TEST(VoiceModes, Mode5IsNoiseWithoutOscillators)
{
    auto v = MakeSteadyVoice(5);
    v->SetParameter(kWidth, 1.0);
    v->Trigger(60, 1.0f);
    const double phaseA = v->oscA.phase;
    const auto out = Render(*v, kRate / 2);
    EXPECT_EQ(v->oscA.phase, phaseA); // no oscillator runs
    EXPECT_EQ(v->oscB.phase, 0.0);
    // Broadband: energy spread over the band, not a line.
    const size_t n = 16384;
    const auto mag = Spectrum(out, 2000, n);
    const double low = BandEnergy(mag, n, 100, 1000);
    const double mid = BandEnergy(mag, n, 1000, 3000);
    EXPECT_GT(low, 0.0);
    EXPECT_GT(mid, low * 0.05);
    EXPECT_GT(Db(Rms(out, 0, 19200)), -30.0);
}

TEST(VoiceModes, NoiseMixAddsNoiseToTheTone)
{
    // Tune 0: the tone's harmonics stay below 600 Hz, so 4-8 kHz is noise.
    auto quiet = MakeSteadyVoice(0);
    auto noisy = MakeSteadyVoice(0);
    noisy->SetParameter(kNoiseMix, 1.0);
    for (auto* v : {quiet.get(), noisy.get()})
    {
        v->SetParameter(kTune, 0.0);
        v->SetParameter(kWidth, 1.0);
        v->Trigger(60, 1.0f);
    }
    const auto q = Render(*quiet, kRate / 5);
    const auto n = Render(*noisy, kRate / 5);
    const size_t len = 16384;
    const auto mq = Spectrum(q, 2000, len), mn = Spectrum(n, 2000, len);
    // +6 dB against -60 dB: 66 dB more noise.
    EXPECT_NEAR(10.0 * std::log10(BandEnergy(mn, len, 4000, 8000) / BandEnergy(mq, len, 4000, 8000)), 66.0, 1.5);
}

TEST(VoiceModes, ToneFilterDarkensAsTheSoundDecays)
{
    auto v = MakeSteadyVoice(5); // noise shows the filter best
    v->SetParameter(kWidth, 1.0);
    v->SetParameter(kDecay, 0.5);
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, kRate);
    const size_t n = 8192;
    const auto early = Spectrum(out, 1000, n);
    const auto late = Spectrum(out, kRate / 2, n);
    auto brightness = [&](const std::vector<double>& m) {
        return BandEnergy(m, n, 2000, 8000) / BandEnergy(m, n, 50, 500);
    };
    EXPECT_GT(brightness(early), 10.0 * brightness(late));
}

// ===========================================================================
// LFO and sample-and-hold
// ===========================================================================

TEST(VoiceLfo, RatesFromPoint1To50HzAndTenfold)
{
    auto v = MakeVoice();
    const std::tuple<double, double, double> cases[] = {
        {0.0, 0.0, 0.1}, {1.0, 0.0, 50.0}, {0.0, 1.0, 1.0}, {1.0, 1.0, 500.0}, {0.5, 0.0, 10.08}};
    for (const auto& [speed, tenfold, hz] : cases)
    {
        v->SetParameter(kLfoSpeed, speed);
        v->SetParameter(kLfo10x, tenfold);
        EXPECT_NEAR(v->lfo.frequency, hz, hz * 1e-3);
        EXPECT_FLOAT_EQ(v->lfo.increment, v->lfo.frequency / 192000.0f);
    }
}

int CountLfoEdges(QuillmereController& v, int samples)
{
    int edges = 0;
    float previous = v.lfoValue;
    for (int i = 0; i < samples; ++i)
    {
        v.RenderSample();
        if (v.lfoValue != previous && (v.lfoValue == 1.0f || v.lfoValue == -1.0f))
            ++edges;
        previous = v.lfoValue;
    }
    return edges;
}

TEST(VoiceLfo, SquareRunsAtItsRate)
{
    auto v = MakeVoice();
    v->SetParameter(kLfoWaveform, 0.0);
    v->SetParameter(kLfoSpeed, 1.0); // 50 Hz
    v->RenderSample();
    EXPECT_NEAR(CountLfoEdges(*v, kRate), 100, 1);
    v->SetParameter(kLfo10x, 1.0); // 500 Hz
    EXPECT_NEAR(CountLfoEdges(*v, kRate), 1000, 1);
}

TEST(VoiceLfo, ShapesAfterRetrigger)
{
    auto v = MakeVoice();
    v->SetParameter(kRetriggerLfo, 1.0);
    v->SetParameter(kLfoSpeed, 1.0); // 50 Hz: 3840 samples per cycle
    // Square: -1 for the first half, +1 for the second.
    v->SetParameter(kLfoWaveform, 0.0);
    Render(*v, 1000);
    v->Trigger(60, 1.0f);
    std::vector<float> square;
    for (int i = 0; i < 3840; ++i)
    {
        v->RenderSample();
        square.push_back(v->lfoValue);
    }
    EXPECT_EQ(square[0], -1.0f);
    EXPECT_EQ(square[1900], -1.0f);
    EXPECT_EQ(square[1930], 1.0f);
    EXPECT_EQ(square[3830], 1.0f);
    // Triangle: -1 at phase 0, 0 at a quarter, +1 at a half.
    v->SetParameter(kLfoWaveform, 1.0);
    Render(*v, 777);
    v->Trigger(60, 1.0f);
    std::vector<float> tri;
    for (int i = 0; i < 3840; ++i)
    {
        v->RenderSample();
        tri.push_back(v->lfoValue);
    }
    EXPECT_EQ(tri[0], -1.0f);
    EXPECT_NEAR(tri[960], 0.0f, 1e-3f);
    EXPECT_NEAR(tri[1920], 1.0f, 1e-3f);
    EXPECT_NEAR(tri[2880], 0.0f, 1e-3f);
    // Free running: a trigger does not touch the phase.
    v->SetParameter(kRetriggerLfo, 0.0);
    Render(*v, 100);
    const double phase = v->lfo.phase;
    v->Trigger(60, 1.0f);
    EXPECT_EQ(v->lfo.phase, phase);
}

TEST(VoiceLfo, DisplayValueIsTheSmoothedLfo)
{
    auto v = MakeVoice();
    v->SetParameter(kLfoWaveform, 0.0);
    v->SetParameter(kLfoSpeed, 0.0); // 0.1 Hz: -1 for 5 s
    Render(*v, kRate);
    EXPECT_NEAR(v->GetLfoDisplayValue(), -1.0f, 1e-3f);
    EXPECT_EQ(v->GetLfoDisplayValue(), v->lfoDisplayValue);
    Render(*v, kRate * 5);
    EXPECT_NEAR(v->GetLfoDisplayValue(), 1.0f, 1e-3f);
}

TEST(VoiceLfo, DepthModulatesThePitch)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.5); // 73.8
    v->SetParameter(kLfoDepth, 1.0);
    v->SetParameter(kLfoWaveform, 0.0);
    v->SetParameter(kLfoSpeed, 0.0);
    v->Trigger(60, 1.0f);
    v->RenderSample(); // square at -1
    EXPECT_NEAR(v->oscA.frequency, NoteHz(73.8 - 20.5), 0.01);
    v->lfo.phase = 0.75;
    v->RenderSample(); // +1
    EXPECT_NEAR(v->oscA.frequency, NoteHz(73.8 + 20.5), 0.1);
}

TEST(VoiceLfo, DecayTermTakenAtTrigger)
{
    auto v = MakeVoice();
    v->SetParameter(kSampleAndHold, 0.0);
    v->SetParameter(kDecay, 0.5);
    v->SetParameter(kMatrixLfoDecay, 0.5);
    v->SetParameter(kLfoWaveform, 0.0);
    v->SetParameter(kLfoSpeed, 0.0);
    v->RenderSample(); // lfoValue -1
    v->Trigger(60, 1.0f);
    const float d = 0.5f - 0.5f;
    EXPECT_FLOAT_EQ(v->ampEnv.time,
                    (std::pow(10.0f, 2.0f * d) - 1.0f) * 0.0101010101f * 8000.0f + 70.0f);
}

TEST(VoiceSampleAndHold, SequencesPerVoiceDifferAndAdvanceOnEveryTrigger)
{
    std::vector<std::vector<float>> sequences;
    for (int index = 1; index <= 4; ++index)
    {
        auto v = MakeVoice(index);
        v->SetParameter(kSampleAndHold, 0.0); // off: still advances
        uint64_t model = static_cast<uint64_t>(index);
        std::vector<float> seq;
        for (int i = 0; i < 8; ++i)
        {
            v->Trigger(60, 1.0f);
            EXPECT_EQ(v->shValue, ModelDraw(model)) << "voice " << index;
            seq.push_back(v->shValue);
        }
        sequences.push_back(seq);
    }
    for (size_t a = 0; a < sequences.size(); ++a)
        for (size_t b = a + 1; b < sequences.size(); ++b)
            EXPECT_NE(sequences[a], sequences[b]);
    // The same sequence every time a voice is built.
    auto again = MakeVoice(2);
    again->Trigger(60, 1.0f);
    EXPECT_EQ(again->shValue, sequences[1][0]);
}

TEST(VoiceSampleAndHold, SwitchingOnUsesTheLatestDraw)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.5);
    v->SetParameter(kMatrixShPitch, 1.0);
    v->SetParameter(kSampleAndHold, 0.0);
    v->Trigger(60, 1.0f);
    v->Trigger(60, 1.0f);
    const float latest = v->shValue;
    v->SetParameter(kSampleAndHold, 1.0);
    v->RenderSample();
    EXPECT_NEAR(v->oscA.frequency, NoteHz(73.8 + latest * 24.0), 0.05);
    EXPECT_EQ(v->shValue, latest);
}

TEST(VoiceSampleAndHold, FilterTermOpensTheFilter)
{
    auto v = MakeSteadyVoice(5);
    v->SetParameter(kWidth, 0.0);
    v->SetParameter(kMatrixShFilter, 1.0);
    v->SetParameter(kSampleAndHold, 1.0);
    // Find a trigger with a clearly positive draw.
    do
        v->Trigger(60, 1.0f);
    while (v->shValue < 0.5f);
    v->RenderSample();
    const float w = v->shValue;
    const float u = (std::pow(10.0f, 3.0f * w) - 1.0f) * 0.00100100099f;
    EXPECT_GT(v->toneFilter.frequency, u * 0.9f * 2500.0f);
}

// ===========================================================================
// The block path and its guard
// ===========================================================================

TEST(VoiceBlock, WritesBothSidesAndAppliesOutputGain)
{
    auto a = MakeSteadyVoice(0);
    auto b = MakeSteadyVoice(0);
    a->SetParameter(kOutput, 40.0 / 46.0); // 0 dB
    b->SetParameter(kOutput, 1.0);         // +6 dB
    a->Trigger(60, 1.0f);
    b->Trigger(60, 1.0f);
    std::vector<float> ar, br;
    std::vector<float> left(64, 123.0f), right(64, 123.0f);
    const auto al = Render(*a, kRate / 10, 64, &ar);
    const auto bl = Render(*b, kRate / 10, 64, &br);
    EXPECT_EQ(al, ar); // DelayMix 0: the dry signal on both sides
    EXPECT_NEAR(Db(Rms(bl, 0, bl.size()) / Rms(al, 0, al.size())), 6.0, 0.01);
    // Written, not added.
    a->RenderBlock(left.data(), right.data(), 64);
    EXPECT_LT(Peak(left, 0, 64), 2.0);
}

TEST(VoiceBlock, LongBlocksArePiecedAndEmptyBlocksDoNothing)
{
    auto a = MakeVoice();
    auto b = MakeVoice();
    a->Trigger(60, 1.0f);
    b->Trigger(60, 1.0f);
    const auto x = Render(*a, 1000, 1000);
    const auto y = Render(*b, 1000, 64);
    EXPECT_EQ(x, y);
    float l = 7.0f, r = 7.0f;
    a->RenderBlock(&l, &r, 0);
    EXPECT_EQ(l, 7.0f);
}

TEST(VoiceBlock, DelayEchoesTheVoice)
{
    auto v = MakeVoice();
    v->SetParameter(kDecay, 0.0);
    v->SetParameter(kDelayMix, 1.0);
    v->SetParameter(kDelayLeft, 0.0);   // 0 leaves the side at 1000 samples
    v->SetParameter(kDelayLeft, 0.5);   // 15748 samples
    v->Trigger(60, 1.0f);
    std::vector<float> right;
    const auto left = Render(*v, kRate / 2, 64, &right);
    ASSERT_TRUE(AllFinite(left));
    // An echo arrives on the left after ~82 ms.
    const size_t d = 15748;
    EXPECT_GT(Peak(left, d, d + 2000), 0.05 * Peak(left, 0, 2000));
}

TEST(VoiceGuard, NonFiniteOutputIsSilencedAndTheNextTriggerStartsClean)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kTune, 0.5);
    v->Trigger(60, 1.0f);
    Render(*v, 6400);
    // Drive the voice to a non-finite output: a runaway filter state.
    v->toneFilter.y1 = 1e300;
    v->toneFilter.y2 = -1e300;
    std::vector<float> left(64, 5.0f), right(64, 5.0f);
    v->RenderBlock(left.data(), right.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
    // The running state is cleared.
    EXPECT_EQ(v->oscA.phase, 0.0);
    EXPECT_EQ(v->oscB.phase, 0.0);
    EXPECT_EQ(v->lfo.phase, 0.0);
    EXPECT_EQ(v->toneFilter.y1, 0.0);
    EXPECT_EQ(v->toneFilter2.y1, 0.0);
    EXPECT_EQ(v->outputFilter.y1, 0.0);
    EXPECT_EQ(v->lfoSmoother.y1, 0.0);
    EXPECT_EQ(v->effects.hiPass.y1, 0.0);
    EXPECT_EQ(v->ampEnv.value, 0.0f);
    EXPECT_EQ(v->filterCounter, 0);
    // It stays silent until its next trigger ...
    const auto silent = Render(*v, 6400);
    EXPECT_EQ(Peak(silent, 0, silent.size()), 0.0);
    // ... which starts it cleanly, like a fresh voice.
    v->Trigger(60, 1.0f);
    const auto again = Render(*v, kRate / 2);
    ASSERT_TRUE(AllFinite(again));
    auto fresh = MakeSteadyVoice(0);
    fresh->SetParameter(kTune, 0.5);
    fresh->Trigger(60, 1.0f);
    const auto reference = Render(*fresh, kRate / 2);
    EXPECT_NEAR(Db(Rms(again, 0, again.size()) / Rms(reference, 0, reference.size())), 0.0, 0.5);
}

TEST(VoiceGuard, NanVelocitySilencesUntilAFiniteTrigger)
{
    auto v = MakeSteadyVoice(0);
    v->Trigger(60, std::numeric_limits<float>::quiet_NaN());
    const auto bad = Render(*v, 6400);
    EXPECT_TRUE(AllFinite(bad));
    EXPECT_EQ(Peak(bad, 0, bad.size()), 0.0);
    v->Trigger(60, 1.0f);
    const auto good = Render(*v, kRate / 10);
    EXPECT_TRUE(AllFinite(good));
    EXPECT_GT(Db(Rms(good, 0, good.size())), -40.0);
}

TEST(VoiceGuard, HugeOutputGainIsCaught)
{
    auto v = MakeSteadyVoice(0);
    v->SetParameter(kOutput, 1e6); // +46 000 000 dB: infinite gain
    v->Trigger(60, 1.0f);
    const auto out = Render(*v, 6400);
    EXPECT_TRUE(AllFinite(out));
    EXPECT_EQ(Peak(out, 0, out.size()), 0.0);
    // Another voice is unaffected.
    auto other = MakeSteadyVoice(0);
    other->Trigger(60, 1.0f);
    EXPECT_GT(Peak(Render(*other, 6400), 0, 6400), 0.0);
}

TEST(VoiceClear, ClearRunningStateKeepsSettingsAndDelay)
{
    auto v = MakeVoice();
    v->SetParameter(kDelayMix, 1.0);
    v->Trigger(60, 1.0f);
    Render(*v, 5000);
    const float shValue = v->shValue;
    const float gain = v->outputGain;
    v->ClearRunningState();
    EXPECT_EQ(v->oscA.phase, 0.0);
    EXPECT_EQ(v->sweepEnv.value, 0.0f);
    EXPECT_EQ(v->clickEnv.value, 0.0f);
    EXPECT_EQ(v->effects.reduxPhase, 0.0f);
    EXPECT_EQ(v->feedbackSample, 0.0f);
    EXPECT_EQ(v->shValue, shValue);
    EXPECT_EQ(v->outputGain, gain);
    EXPECT_GT(v->GetActivityLevel(), 0.0f); // not cleared
}

TEST(VoiceTempo, SetTempoReachesTheDelay)
{
    auto v = MakeVoice();
    v->SetTempo(120.0f);
    EXPECT_EQ(v->delay.tempo, 120.0f);
}

