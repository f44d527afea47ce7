#pragma once

// The voice's small building blocks: the band-limited wavetable
// oscillator, the one-shot exponential decay envelope and the 31-bit linear
// congruential random generator. Plain values, no allocation, audio-thread
// only once audio runs.

#include "Exp2.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Quillmere
{

// ---------------------------------------------------------------------------
// Wavetables
// ---------------------------------------------------------------------------

constexpr int kWaveTableCount = 17;   // table 0 is never read
constexpr int kWaveTableSize = 2048;

// Amplitude of harmonic h (index h, 1..15) of a triangle wave:
// 8 / (pi^2 h^2) * (-1)^((h-1)/2) for odd h, 0 for even h.
constexpr float kTriangleHarmonics[16] = {
    0.0f,
    0.81056947f, 0.0f, -0.090063274f, 0.0f, 0.032422777f, 0.0f, -0.016542234f, 0.0f,
    0.01000703f, 0.0f, -0.0066989213f, 0.0f, 0.004796269f, 0.0f, -0.003602531f};

struct WaveTables
{
    float table[kWaveTableCount][kWaveTableSize];

    WaveTables()
    {
        for (int j = 0; j < kWaveTableSize; ++j)
            table[0][j] = 0.0f;

        for (int k = 1; k < kWaveTableCount; ++k)
        {
            const int top = k < 15 ? k : 15;
            for (int j = 0; j < kWaveTableSize; ++j)
            {
                // phi in double, rounded to single precision.
                const float phi = static_cast<float>(static_cast<double>(j) * (1.0 / 2048.0) * 2.0 *
                                                     3.14159265358979323846);
                float sum = 0.0f;
                for (int h = 1; h <= top; ++h) // rising order, single precision
                    sum += kTriangleHarmonics[h] * std::sin(static_cast<float>(h) * phi);
                table[k][j] = sum;
            }
        }
    }
};

// The tables are identical for every oscillator, so all oscillators of all
// voices share one set, built once (thread-safe function-local static).
inline const WaveTables& SharedWaveTables()
{
    static const WaveTables tables;
    return tables;
}

// ---------------------------------------------------------------------------
// Oscillator
// ---------------------------------------------------------------------------

class Oscillator
{
public:
    Oscillator() : tables(SharedWaveTables().table) { SetSampleRate(48000.0f); }

    // New rate and its inverse; the frequency is set again (limited to half
    // the new rate) and the increment recomputed. The phase is kept.
    void SetSampleRate(float rate)
    {
        SetSampleRate(rate, 1.0f / rate);
    }

    void SetSampleRate(float rate, float inverse)
    {
        sampleRate = rate;
        inverseSampleRate = inverse;
        halfSampleRate = static_cast<double>(rate) * 0.5;
        SetTableLimits();
        SetFrequency(frequency);
    }

    // tableLimits[k] (2 <= k <= 16): the largest float f with k f <= half
    // the rate (exact in double), so that k f <= half exactly when
    // f <= tableLimits[k]; [1] is +inf and [17] -inf, for the ends.
    void SetTableLimits()
    {
        const double half = halfSampleRate;
        tableLimits[0] = std::numeric_limits<float>::infinity();
        tableLimits[1] = std::numeric_limits<float>::infinity();
        tableLimits[kWaveTableCount] = -std::numeric_limits<float>::infinity();
        for (int k = 2; k < kWaveTableCount; ++k)
        {
            float t = static_cast<float>(half / k);
            while (t > 0.0f && static_cast<double>(k) * t > half)
                t = std::nextafter(t, 0.0f);
            while (static_cast<double>(k) * std::nextafter(t, std::numeric_limits<float>::infinity()) <= half)
                t = std::nextafter(t, std::numeric_limits<float>::infinity());
            tableLimits[k] = t;
        }
    }

    // frequency = f, limited to half the sample rate (compared in double);
    // increment = frequency * inverse sample rate.
    void SetFrequency(float f) { SetFrequency(f, halfSampleRate, inverseSampleRate, frequency, increment); }

    static void SetFrequency(float f, double half, float inverse, float& frequency, float& increment)
    {
        frequency = (half > f) ? f : static_cast<float>(half);
        increment = frequency * inverse;
    }

    // 2^((note - 69) / 12) as step 1 of the oscillator step computes it
    // (single precision); the voice shares it with its filter key.
    static float NoteRatio(float note)
    {
        return Exp2((note - 69.0f) * 0.0833333358f);
    }

    // One oscillator step at a (fractional) MIDI note.
    float Step(float note)
    {
        return StepRatio(NoteRatio(note));
    }

    // The same step, given ratio = NoteRatio(note). The voice's block form
    // runs it as VoiceLanes::LaneOscillator, operation for operation.
    float StepRatio(float ratio)
    {
        // 1. note -> Hz in single precision.
        const float fr = 440.0f * ratio;

        // 2. limited frequency and increment. A NaN frequency fails the
        //    comparison and becomes half the sample rate.
        SetFrequency(fr);
        const float f = frequency;

        // 3. table: trunc(half rate / f), limited to 1..16.
        const float* t = tables[TableIndex(f)];

        // 4. linear read.
        const double pos = phase * static_cast<double>(kWaveTableSize);
        const int ipos = static_cast<int>(pos); // 0 <= pos < 2048
        const int i0 = ipos & (kWaveTableSize - 1);
        const int i1 = (ipos + 1) & (kWaveTableSize - 1);
        const float frac = static_cast<float>(pos - static_cast<double>(ipos));
        const float s = (1.0f - frac) * t[i0] + frac * t[i1];

        // 5. advance.
        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;

        // 6. slew limit: f / 1000 per sample.
        const float step = static_cast<float>(static_cast<double>(f) * 0.001);
        if (s - slewState > step)
            slewState += step;
        else if (slewState - s > step)
            slewState -= step;
        else
            slewState = s;
        return slewState;
    }

    // k = trunc(half rate / f) limited to 1..16, for a limited frequency f
    // (0 <= f <= half rate, never NaN).
    //
    // The table rarely changes from one sample to the next, so the last k is
    // kept and only checked: for an integer k, trunc(RN(half / f)) >= k holds
    // exactly when k * f <= half (both sides exact in double: f has 24
    // significant bits and half is an integer; a quotient just below k is at
    // least 2^-28 k away from it, far more than the half-ulp that could round
    // it up). So the check gives the same k as the division, without it.
    //
    // Those two products are compared through tableLimits, which gives the
    // same answers with two float comparisons (a NaN fails both ways and
    // takes the division).
    int TableIndex(float f) { return TableIndex(f, halfSampleRate, tableLimits, tableIndex); }

    static int TableIndex(float f, double half, const float* limits, int& tableIndex)
    {
        const int k = tableIndex;
        if (f <= limits[k] && f > limits[k + 1])
            return k;
        const double fd = f;
        const double ratio = half / fd;
        const int fresh = !(ratio < 16.0) ? 16 : (ratio < 1.0 ? 1 : static_cast<int>(ratio));
        tableIndex = fresh;
        return fresh;
    }

    const float (*tables)[kWaveTableSize]; // the shared 17 x 2048 tables
    double phase = 0.0;
    float increment = 100.0f / 48000.0f;
    float sampleRate = 48000.0f;
    float inverseSampleRate = 1.0f / 48000.0f;
    float frequency = 100.0f;
    float slewState = 0.0f;
    double halfSampleRate = 24000.0; // cached 0.5 * sampleRate, in double
    int tableIndex = 16;             // the table of the last step (a cache)
    float tableLimits[kWaveTableCount + 1] = {};
};

// ---------------------------------------------------------------------------
// Phase jumps
// ---------------------------------------------------------------------------

// n steps of phase += increment, minus 1 at 1, in one jump. A float increment
// of at least 2^-29 is a multiple of 2^-52, and so is every phase reached
// from 0 with such increments: each sum stays below 2 and each difference
// below 1, where every multiple of 2^-52 is a double, so every step is exact
// and n steps equal (phase + n x increment) mod 1. Returns false (nothing
// done) where that does not hold.
inline bool JumpPhase(double& phase, float increment, int64_t n)
{
    constexpr double kScale = 4503599627370496.0; // 2^52
    if (!(increment >= 1.0f / 536870912.0f && increment < 1.0f && phase >= 0.0 && phase < 1.0))
        return false;
    const double scaled = phase * kScale;
    if (scaled != std::floor(scaled))
        return false;
    const int64_t p = static_cast<int64_t>(scaled);
    const int64_t step = static_cast<int64_t>(static_cast<double>(increment) * kScale);
    const int64_t mask = (int64_t{1} << 52) - 1;
    phase = static_cast<double>((p + (n & mask) * step) & mask) / kScale;
    return true;
}

// ---------------------------------------------------------------------------
// DecayEnvelope
// ---------------------------------------------------------------------------

class DecayEnvelope
{
public:
    // coefficient = 10^((-60 / (time / 1000 * sample rate)) * 0.05), single precision.
    void UpdateCoefficient()
    {
        coefficient = std::pow(10.0f, (-60.0f / (time / 1000.0f * sampleRate)) * 0.05f);
    }

    void SetTime(float ms)
    {
        time = ms;
        UpdateCoefficient();
    }

    void SetSampleRate(float rate)
    {
        sampleRate = rate;
        UpdateCoefficient();
    }

    float Step() { return Step(value, output, coefficient, ramp); }

    // The same step on a copy of the state (a block keeps it in registers).
    static float Step(float& value, float& output, float coefficient, bool ramp)
    {
        if (value > output && ramp)
        {
            const float next = static_cast<float>(static_cast<double>(output) * 1.002 + 0.002);
            output = next < value ? next : value;
        }
        else
        {
            output = value;
        }
        value *= coefficient;
        return output;
    }

    float value = 0.0f;
    float output = 0.0f;
    float time = 500.0f;
    float coefficient = 0.0f;
    float sampleRate = 48000.0f;
    bool ramp = true;
};

// ---------------------------------------------------------------------------
// RandomGenerator
// ---------------------------------------------------------------------------

class RandomGenerator
{
public:
    RandomGenerator() = default;
    explicit RandomGenerator(uint64_t seed) : state(seed & 0x7fffffffu) {}

    // state = (low 32 bits of state * 22695477 + 1) mod 2^32, masked to 31
    // bits; unsigned 64-bit arithmetic throughout (no signed overflow).
    float Step() { return Step(state, multiplier, increment, scale); }

    // The same step on a copy of the state.
    static float Step(uint64_t& state, uint64_t multiplier, uint64_t increment, float scale)
    {
        state = ((state & 0xffffffffu) * multiplier + increment) & 0xffffffffu;
        state &= 0x7fffffffu;
        return static_cast<float>(state) * scale * 2.0f - 1.0f;
    }

    uint64_t state = 0;
    uint64_t multiplier = 22695477u;
    uint64_t increment = 1u;
    float scale = 4.656613e-10f; // 2^-31
};

} // namespace Quillmere
