#pragma once

#include <cmath>
#include <cstring>

namespace Quillmere
{

// The engine's one filter section: a first- or second-order IIR in direct
// form I, run in double precision. Update() designs it with the bilinear
// transform, using a rational approximation of tan() so that the voice can
// recompute its tone filters every fourth sample without a tangent call.
// Only the audio thread updates or runs a Biquad once audio is running.
// Small per-sample steps that must not become calls (a vector step called
// from a wider-instruction-set function would pass its lanes through memory).
#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_ALWAYS_INLINE __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QUILLMERE_ALWAYS_INLINE __forceinline
#else
#define QUILLMERE_ALWAYS_INLINE
#endif

// Keeps a parameter out of template argument deduction.
template <typename T>
struct Same
{
    using Type = T;
};

class Biquad
{
public:
    enum Type
    {
        OnePoleLowPass = 0,
        LowPass = 2,
        HighPass = 3,
        LowShelf = 7,
        HighShelf = 8
    };

    float sampleRate = 48000.0f;
    float inverseSampleRate = 1.0f / 48000.0f;
    float gain = 0.0f; // dB, shelves only; its sign picks the boost or cut form
    float q = 0.707f;
    double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y = 0.0, y1 = 0.0, y2 = 0.0;
    int type = LowPass;
    float lastOutput = 0.0f;
    float frequency = 1000.0f;

    void SetSampleRate(float rate)
    {
        sampleRate = rate;
        inverseSampleRate = 1.0f / rate;
    }

    // A fresh filter: its shape, its design rate, no history, coefficients computed.
    void Design(int newType, float newFrequency, float newQ, float newGain, float rate)
    {
        type = newType;
        frequency = newFrequency;
        q = newQ;
        gain = newGain;
        SetSampleRate(rate);
        Clear();
        Update();
    }

    void Clear()
    {
        x1 = x2 = y = y1 = y2 = 0.0;
        lastOutput = 0.0f;
    }

    void Update()
    {
        const float V = std::pow(10.0f, std::fabs(gain) / 20.0f);

        // tan(pi f / fs) without a tangent: exact to 0.02 % for x up to 0.95.
        const float x = 2.0f * frequency * inverseSampleRate;
        const float u = 1.0f - x * x;
        const double K = static_cast<float>(static_cast<double>(x) *
                                            (1.27365776 / static_cast<double>(u) + 0.31583526 -
                                             0.0187108 * static_cast<double>(u)));

        const double sqrt2 = 1.41421354f;
        const double sqrt2V = std::sqrt(V + V);
        const double v = V;
        const double KK = K * K;

        switch (type)
        {
            case OnePoleLowPass:
            {
                const float fr = frequency * inverseSampleRate;
                const double p = std::exp(static_cast<float>(-2.0 * 3.14159265358979323846 * fr));
                a1 = -p;
                a2 = 0.0;
                b0 = 1.0 - p;
                b1 = 0.0;
                b2 = 0.0;
                break;
            }
            case LowPass:
            {
                const double n = 1.0 / (1.0 + K / q + KK);
                b0 = KK * n;
                b1 = 2.0 * KK * n;
                b2 = KK * n;
                a1 = 2.0 * (KK - 1.0) * n;
                a2 = (1.0 - K / q + KK) * n;
                break;
            }
            case HighPass:
            {
                const double n = 1.0 / (1.0 + K / q + KK);
                b0 = n;
                b1 = -2.0 * n;
                b2 = n;
                a1 = 2.0 * (KK - 1.0) * n;
                a2 = (1.0 - K / q + KK) * n;
                break;
            }
            case LowShelf:
                if (gain >= 0.0f)
                {
                    const double n = 1.0 / (1.0 + sqrt2 * K + KK);
                    b0 = (1.0 + sqrt2V * K + v * KK) * n;
                    b1 = 2.0 * (v * KK - 1.0) * n;
                    b2 = (1.0 - sqrt2V * K + v * KK) * n;
                    a1 = 2.0 * (KK - 1.0) * n;
                    a2 = (1.0 - sqrt2 * K + KK) * n;
                }
                else // also NaN: the cut form
                {
                    const double n = 1.0 / (1.0 + sqrt2V * K + v * KK);
                    b0 = (1.0 + sqrt2 * K + KK) * n;
                    b1 = 2.0 * (KK - 1.0) * n;
                    b2 = (1.0 - sqrt2 * K + KK) * n;
                    a1 = 2.0 * (v * KK - 1.0) * n;
                    a2 = (1.0 - sqrt2V * K + v * KK) * n;
                }
                break;
            case HighShelf:
                if (gain >= 0.0f)
                {
                    const double n = 1.0 / (1.0 + sqrt2 * K + KK);
                    b0 = (v + sqrt2V * K + KK) * n;
                    b1 = 2.0 * (KK - v) * n;
                    b2 = (v - sqrt2V * K + KK) * n;
                    a1 = 2.0 * (KK - 1.0) * n;
                    a2 = (1.0 - sqrt2 * K + KK) * n;
                }
                else
                {
                    const double n = 1.0 / (v + sqrt2V * K + KK);
                    b0 = (1.0 + sqrt2 * K + KK) * n;
                    b1 = 2.0 * (KK - 1.0) * n;
                    b2 = (1.0 - sqrt2 * K + KK) * n;
                    a1 = 2.0 * (KK - v) * n;
                    a2 = (v - sqrt2V * K + KK) * n;
                }
                break;
            default:
                break; // unknown codes keep their coefficients
        }
    }

    // The history after a run computed elsewhere (a block run, vector lanes):
    // the inputs and outputs of the last two steps.
    void SetHistory(double in1, double in2, double out1, double out2)
    {
        x1 = in1;
        x2 = in2;
        y1 = out1;
        y2 = out2;
        y = out1;
        lastOutput = static_cast<float>(out1);
    }

    // Whether steps over +0 input may be skipped: the history is +0 bit for
    // bit (not -0, not a denormal read as zero) and one step of +0 gives +0,
    // so every further step gives +0 and leaves the history as it is.
    bool RestsOnZeros() const
    {
        const double history[4] = {x1, x2, y1, y2};
        const double zeros[4] = {0.0, 0.0, 0.0, 0.0};
        if (std::memcmp(history, zeros, sizeof(history)) != 0)
            return false;
        double in1 = 0.0, in2 = 0.0, out1 = 0.0, out2 = 0.0;
        const double out = DirectFormOne(0.0, b0, b1, b2, a1, a2, in1, in2, out1, out2);
        return std::memcmp(&out, zeros, sizeof(out)) == 0;
    }

    // Whether two filters run the same difference equation (bit for bit: a
    // NaN coefficient matches itself). Voices with shared settings have.
    bool SameCoefficients(const Biquad& other) const
    {
        const double mine[5] = {b0, b1, b2, a1, a2};
        const double theirs[5] = {other.b0, other.b1, other.b2, other.a1, other.a2};
        return std::memcmp(mine, theirs, sizeof(mine)) == 0;
    }

#if defined(__GNUC__) || defined(__clang__)
// The vector forms are always inlined, so no call passes a 32-byte vector;
// the compilers warn about the ABI of such a call regardless.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
    // The difference equation every filter of the engine runs, in one place:
    // for one filter (V double) or for several side by side (V a vector of
    // doubles, one filter per lane; the coefficients C per lane or shared).
    // The vector paths give each lane the bits of the scalar one because they
    // run this same sequence of operations.
    template <typename V, typename C>
    QUILLMERE_ALWAYS_INLINE static V DirectFormOne(typename Same<V>::Type in, C c0, C c1, C c2, C d1, C d2,
                                                   V& inPrevious, V& inBefore, V& outPrevious, V& outBefore)
    {
        const V out = c0 * in + c1 * inPrevious + c2 * inBefore - d1 * outPrevious - d2 * outBefore;
        inBefore = inPrevious;
        inPrevious = in;
        outBefore = outPrevious;
        outPrevious = out;
        return out;
    }
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // One direct-form-I step; branch-free.
    float Process(float input)
    {
        y = DirectFormOne(input, b0, b1, b2, a1, a2, x1, x2, y1, y2);
        lastOutput = static_cast<float>(y);
        return lastOutput;
    }

    void ProcessBlock(float* samples, int count)
    {
        for (int i = 0; i < count; ++i)
            samples[i] = Process(samples[i]);
    }
};

// A Biquad's history (and, for the fixed-coefficient form, its coefficients)
// copied into locals for one block, so that the compiler keeps them in
// registers instead of reloading them after every store to the block. The
// same difference equation, in the same order, as Biquad::Process; StoreTo
// writes the history back.
struct BiquadRun
{
    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;

    explicit BiquadRun(const Biquad& f)
        : b0(f.b0), b1(f.b1), b2(f.b2), a1(f.a1), a2(f.a2), x1(f.x1), x2(f.x2), y1(f.y1), y2(f.y2)
    {
    }

    float Step(float input) { return Step(input, b0, b1, b2, a1, a2); }

    // With coefficients that change inside the block (the voice's tone filters).
    float Step(float input, double c0, double c1, double c2, double d1, double d2)
    {
        return static_cast<float>(Biquad::DirectFormOne(input, c0, c1, c2, d1, d2, x1, x2, y1, y2));
    }

    void StoreTo(Biquad& f) const { f.SetHistory(x1, x2, y1, y2); }
};

} // namespace Quillmere
