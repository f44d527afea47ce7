#include "Undersampler.h"


#include <algorithm>
#include <cstring>
#include <cmath>
#include <new>
#include <utility>


namespace Quillmere
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeta = 10.06126;   // Kaiser beta for about 100 dB
constexpr int kMaxChunk = 64;        // host samples per block-loop chunk

// Rates so low that the ratio's integer part alone is absurd are refused
// before any convergent is formed, which keeps every value below finite.
constexpr double kMaxRatio = 1048576.0;

// Floor division for a positive divisor; C++ '/' truncates toward zero, which
// is wrong for the negative positions of the first `latency` host samples.
inline int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b) < 0)
        --q;
    return q;
}

// Modified Bessel function of the first kind, order 0, by its power series.
// Each term is derived from the previous one: (x/2)^m and m! separately
// overflow long before the series has converged for large x.
double BesselI0(double x)
{
    const double halfX = x * 0.5;
    double term = 1.0;   // (x/2)^m / m!
    double sum = 1.0;
    for (int m = 1; m < 64; ++m)
    {
        term *= halfX / m;
        sum += term * term;
    }
    return sum;
}

// Both channels in one pass so every kernel coefficient is loaded once.
// Eight independent partial sums per channel: without them the compiler may
// not reorder a float reduction and the loop would stay scalar. The inner
// loop is kept rolled on purpose: GCC then vectorises it as two plain 4-wide
// (or one 8-wide) multiply-adds per channel; unrolled early, it vectorises
// the outer loop instead, with a shuffle-heavy interleave that is no faster
// than scalar code. n is a multiple of 8.
//
// The summation order is part of the output: partial sum j takes taps
// j, j + 8, j + 16, ... in that order, and the eight are combined as
// ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)), with no fused multiply-add, so
// every processor gives the same bits.
inline void DotStereoPortable(const float* __restrict k, const float* __restrict a, const float* __restrict b,
                              int n, float& outA, float& outB)
{
    float accA[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    float accB[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    for (int i = 0; i < n; i += 8)
    {
#pragma GCC unroll 1
        for (int j = 0; j < 8; ++j)
        {
            accA[j] += k[i + j] * a[i + j];
            accB[j] += k[i + j] * b[i + j];
        }
    }
    outA = ((accA[0] + accA[4]) + (accA[1] + accA[5])) + ((accA[2] + accA[6]) + (accA[3] + accA[7]));
    outB = ((accB[0] + accB[4]) + (accB[1] + accB[5])) + ((accB[2] + accB[6]) + (accB[3] + accB[7]));
}

} // namespace

void DotStereo(const float* kernelRow, const float* a, const float* b, int n, float& outA, float& outB)
{
    DotStereoPortable(kernelRow, a, b, n, outA, outB);
}

Undersampler::Undersampler() = default;

// Runs the real dot products over an all-zero history for den consecutive
// host samples (every kernel row once) and checks that each gives +0; the
// counters are restored afterwards. Not on the audio thread (allocates).
bool Undersampler::CheckZeroOutput()
{
    if (bufferLength == 0)
        return false;
    const int64_t savedRead = hostRead;
    std::vector<float> zeroL, zeroR, outL, outR;
    try
    {
        zeroL.assign(left.size(), 0.0f);
        zeroR.assign(right.size(), 0.0f);
        outL.assign(static_cast<size_t>(den) + 1, 1.0f);
        outR.assign(static_cast<size_t>(den) + 1, 1.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    left.swap(zeroL);
    right.swap(zeroR);
    ProduceComputed(outL.data(), outR.data(), den + 1);
    left.swap(zeroL);
    right.swap(zeroR);
    hostRead = savedRead;
    for (size_t i = 0; i < outL.size(); ++i)
    {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, &outL[i], sizeof(a));
        std::memcpy(&b, &outR[i], sizeof(b));
        if ((a | b) != 0)
            return false;
    }
    return true;
}

bool Undersampler::Prepare(double hostRate)
{
    if (!std::isfinite(hostRate) || hostRate <= 0.0)
        return false;

    const double engineRate = kEngineRate;
    const double w0 = engineRate / hostRate;
    if (!(w0 <= kMaxRatio))
        return false;

    // Ratio: the last convergent of w0's continued fraction whose denominator
    // fits. Held in doubles (exact integers here) until validated.
    double pm2 = 0.0, pm1 = 1.0, qm2 = 1.0, qm1 = 0.0;
    double w = w0;
    for (int step = 0; step < 32; ++step)
    {
        const double a = std::floor(w);
        const double p = a * pm1 + pm2;
        const double q = a * qm1 + qm2;
        if (q > kMaxDen)
            break;
        pm2 = pm1;
        pm1 = p;
        qm2 = qm1;
        qm1 = q;
        const double remainder = w - a;
        if (remainder < 1e-9)
            break;
        if (std::fabs(p / q * hostRate / engineRate - 1.0) < 1e-12)
            break;
        w = 1.0 / remainder;
    }
    // Above about 196.6 MHz even 1/1024 overshoots and the numerator is 0.
    if (!(pm1 >= 1.0 && pm1 <= kMaxRatio * kMaxDen && qm1 >= 1.0 && qm1 <= kMaxDen))
        return false;
    const int newNum = static_cast<int>(pm1);
    const int newDen = static_cast<int>(qm1);

    // Band edges: flat to 20 kHz (or 0.4535 of the lower rate), fully stopped
    // where the lower rate's images begin, but never wider than 40 kHz.
    const double r = std::min(engineRate, hostRate);
    const double pass = std::min(0.4535 * r, 20000.0);
    const double stop = std::min(r - pass, 40000.0);
    const double fc = (pass + stop) * 0.5 / engineRate * 2.0 * kPi;

    // Kaiser's length estimate for 100 dB, rounded up past the next multiple
    // of 8 so the dot product runs eight floats at a time.
    const double estimate = std::ceil(92.0 / ((stop - pass) * 2.0 * kPi / engineRate * 2.285));
    if (!(estimate >= 0.0 && estimate <= kMaxTaps))
        return false;
    const int newTaps = (static_cast<int>(estimate) + 8) / 8 * 8;
    if (newTaps > kMaxTaps || static_cast<int64_t>(newTaps) * newDen > kMaxKernel)
        return false;
    const int half = newTaps / 2;

    const int64_t delay = (static_cast<int64_t>(half + 1) * newDen + newNum - 1) / newNum;
    const int newLatency = static_cast<int>(delay - 1);

    const int64_t needed = newTaps + static_cast<int64_t>(kMaxChunk) * newNum / newDen + delay * newNum / newDen + 2;
    int64_t length = 1;
    while (length < needed)
        length <<= 1;
    if (length > (int64_t(1) << 24))
        return false;
    const int newLength = static_cast<int>(length);

    std::vector<float> newKernel, newLeft, newRight;
    std::vector<double> row;
    try
    {
        row.resize(static_cast<size_t>(newTaps));
        newKernel.resize(static_cast<size_t>(newTaps) * static_cast<size_t>(newDen));
        newLeft.assign(2 * static_cast<size_t>(newLength), 0.0f);
        newRight.assign(2 * static_cast<size_t>(newLength), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    const double i0Beta = BesselI0(kBeta);
    for (int p = 0; p < newDen; ++p)
    {
        const double frac = static_cast<double>(p) / newDen;
        double sum = 0.0;
        for (int k = 0; k < newTaps; ++k)
        {
            const double t = static_cast<double>(k - half + 1) - frac;
            const double u = t / half;
            const double window = (u * u < 1.0) ? BesselI0(kBeta * std::sqrt(1.0 - u * u)) / i0Beta : 0.0;
            const double x = t * fc;
            const double sinc = (std::fabs(x) < 1e-9) ? 1.0 : std::sin(x) / x;
            row[static_cast<size_t>(k)] = window * sinc;
            sum += row[static_cast<size_t>(k)];
        }
        float* out = newKernel.data() + static_cast<size_t>(p) * static_cast<size_t>(newTaps);
        for (int k = 0; k < newTaps; ++k)
            out[k] = static_cast<float>(row[static_cast<size_t>(k)] / sum);
    }

    num = newNum;
    den = newDen;
    taps = newTaps;
    latency = newLatency;
    bufferLength = newLength;
    kernel = std::move(newKernel);
    left = std::move(newLeft);
    right = std::move(newRight);
    engineWritten = 0;
    hostRead = 0;
    nonZeroEnd = kNothing;
    zeroOutputExact = CheckZeroOutput();
    return true;
}

void Undersampler::Clear()
{
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    engineWritten = 0;
    hostRead = 0;
    nonZeroEnd = kNothing;
}

int64_t Undersampler::EngineSamplesOwed(int hostSamples) const
{
    return FloorDiv((hostRead + hostSamples) * num, den) - engineWritten;
}

int64_t Undersampler::EngineOffset(int64_t hostOffset) const
{
    return FloorDiv((hostRead + hostOffset) * num, den) - engineWritten;
}

void Undersampler::Append(const float* inLeft, const float* inRight, int count)
{
    if (count <= 0)
        return;
    // The last sample that is not +0 (bit for bit) in either channel.
    int last = count;
    for (; last > 0; --last)
    {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, inLeft + last - 1, sizeof(a));
        std::memcpy(&b, inRight + last - 1, sizeof(b));
        if ((a | b) != 0)
            break;
    }
    if (last > 0)
        nonZeroEnd = engineWritten + last;
    // Zeros over a ring that holds nothing but zeros change nothing: every
    // position was last written after the last non-zero sample.
    const bool ringZero = zeroShortcut && last == 0 && engineWritten - bufferLength >= nonZeroEnd;
    if (bufferLength > 0 && !ringZero)
    {
        // Anything older than one ring length would be overwritten anyway.
        // The run lands in at most two contiguous pieces (before and after
        // the end of the ring), each written to both copies.
        const int first = std::max(0, count - bufferLength);
        const uint64_t mask = static_cast<uint64_t>(bufferLength) - 1;
        const size_t length = static_cast<size_t>(bufferLength);
        float* const l = left.data();
        float* const r = right.data();
        size_t index = static_cast<size_t>(static_cast<uint64_t>(engineWritten + first) & mask);
        size_t remaining = static_cast<size_t>(count - first);
        const float* fromLeft = inLeft + first;
        const float* fromRight = inRight + first;
        while (remaining > 0)
        {
            const size_t piece = std::min(remaining, length - index);
            std::copy(fromLeft, fromLeft + piece, l + index);
            std::copy(fromLeft, fromLeft + piece, l + index + length);
            std::copy(fromRight, fromRight + piece, r + index);
            std::copy(fromRight, fromRight + piece, r + index + length);
            fromLeft += piece;
            fromRight += piece;
            remaining -= piece;
            index = 0;
        }
    }
    engineWritten += count;
}

void Undersampler::Produce(float* outLeft, float* outRight, int count)
{
    if (count <= 0)
        return;
    if (zeroShortcut && zeroOutputExact && bufferLength > 0)
    {
        // The first sample reads the oldest positions; if even those come
        // after the last non-zero sample, every sample of the block is +0.
        const int64_t oldest = FloorDiv((hostRead - latency) * num, den) - taps / 2 + 1;
        if (oldest >= nonZeroEnd)
        {
            std::fill(outLeft, outLeft + count, 0.0f);
            std::fill(outRight, outRight + count, 0.0f);
            hostRead += count;
            return;
        }
    }
    ProduceComputed(outLeft, outRight, count);
}

bool Undersampler::SkipZeros(float* outLeft, float* outRight, int hostSamples)
{
    if (hostSamples <= 0 || !(zeroShortcut && zeroOutputExact && bufferLength > 0))
        return false;
    const int64_t oldest = FloorDiv((hostRead - latency) * num, den) - taps / 2 + 1;
    if (!(engineWritten - bufferLength >= nonZeroEnd && oldest >= nonZeroEnd))
        return false;
    engineWritten += EngineSamplesOwed(hostSamples);
    hostRead += hostSamples;
    if (outLeft != nullptr)
        std::fill(outLeft, outLeft + hostSamples, 0.0f);
    if (outRight != nullptr)
        std::fill(outRight, outRight + hostSamples, 0.0f);
    return true;
}

void Undersampler::ProduceComputed(float* outLeft, float* outRight, int count)
{
    if (bufferLength == 0)
    {
        std::fill(outLeft, outLeft + count, 0.0f);
        std::fill(outRight, outRight + count, 0.0f);
        hostRead += count;
        return;
    }

    const int half = taps / 2;
    // Masking the two's-complement bit pattern gives the true modulus for the
    // negative ring positions at the start.
    const uint64_t mask = static_cast<uint64_t>(bufferLength) - 1;
    const float* const l = left.data();
    const float* const r = right.data();
    const float* const rows = kernel.data();

    // Engine position of the first sample, q + phase / den; each further
    // host sample moves it by num / den, stepped without a division.
    const int64_t scaled = (hostRead - latency) * num;
    int64_t q = FloorDiv(scaled, den);
    int64_t phase = scaled - q * den;
    const int64_t stepWhole = num / den;
    const int64_t stepPart = num % den;
    auto advance = [&]() {
        q += stepWhole;
        phase += stepPart;
        if (phase >= den)
        {
            phase -= den;
            ++q;
        }
    };
    auto rowOf = [&]() { return rows + static_cast<size_t>(phase) * static_cast<size_t>(taps); };
    auto startOf = [&]() { return static_cast<size_t>(static_cast<uint64_t>(q - half + 1) & mask); };

    for (int i = 0; i < count; ++i)
    {
        const size_t start = startOf();
        DotStereo(rowOf(), l + start, r + start, taps, outLeft[i], outRight[i]);
        advance();
    }
    hostRead += count;
}

const float* Undersampler::GetKernelRow(int phase) const
{
    if (phase < 0 || phase >= den || kernel.empty())
        return nullptr;
    return kernel.data() + static_cast<size_t>(phase) * static_cast<size_t>(taps);
}

} // namespace Quillmere
