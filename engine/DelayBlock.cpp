#include "DelayBlock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace Quillmere
{

namespace
{
// The free time curve: 30 ms at t -> 0, about 410 ms at t = 0.8.
float FreeMilliseconds(float time)
{
    return (std::pow(10.0f, 2.0f * time) - 1.0f) * 0.01010101f * 970.0f + 30.0f;
}

// Read position `delay` samples behind `write` on a ring of n samples. The
// 64-bit floor modulo equals (write + 10 n - delay) mod n for every delay the
// setters produce, and stays inside the ring for any other value.
int ReadStart(int write, int delay, int n)
{
    long long r = (static_cast<long long>(write) - static_cast<long long>(delay)) % n;
    if (r < 0)
        r += n;
    return static_cast<int>(r);
}

uint64_t PackReadout(float time, bool sync)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &time, sizeof(bits));
    return static_cast<uint64_t>(bits) | (sync ? (uint64_t{1} << 32) : 0);
}

// Ten seconds plus ten samples must fit an int.
constexpr int kMaxSampleRate = (INT_MAX - 10) / 10;
} // namespace

DelayBlock::DelayBlock()
{
    leftFilter.Design(Biquad::LowPass, 10000.0f, 0.6f, 0.0f, 48000.0f);
    rightFilter.Design(Biquad::LowPass, 10000.0f, 0.6f, 0.0f, 48000.0f);
    SetSamplerate(48000);
    PublishReadouts();
}

DelayBlock::~DelayBlock() = default;

void DelayBlock::SetSamplerate(int rate)
{
    if (rate <= 0 || rate > kMaxSampleRate)
        return;
    sampleRate = rate;

    // Release first so that the old and new lines never coexist.
    leftLine.reset();
    rightLine.reset();
    length = 0;
    const int n = 10 * rate + 10;
    leftLine.reset(new (std::nothrow) float[static_cast<size_t>(n)]());
    rightLine.reset(new (std::nothrow) float[static_cast<size_t>(n)]());
    if (leftLine && rightLine)
        length = n;
    else
    {
        // Out of memory: no lines, Process passes the dry signal through.
        leftLine.reset();
        rightLine.reset();
    }
    leftWrite = 0;
    rightWrite = 0;

    for (Biquad* filter : {&leftFilter, &rightFilter})
    {
        filter->SetSampleRate(static_cast<float>(rate));
        filter->Clear();
        filter->Update();
    }
}

int DelayBlock::DelayTimeInSamples(float time) const
{
    double samples;
    if (sync)
        samples = Temposync::FromControl(time).LengthInSamples(sampleRate, tempo);
    else
        samples = std::trunc(static_cast<double>(sampleRate) *
                             static_cast<double>(FreeMilliseconds(time)) * 0.001);

    // Limited to the 10 s line before the integer conversion, which NaN or a
    // huge value would make undefined.
    const double longest = 10.0 * static_cast<double>(sampleRate);
    if (!(samples >= 0.0))
        return 0;
    if (samples > longest)
        return 10 * sampleRate;
    return static_cast<int>(samples);
}

void DelayBlock::SetDelay(float left, float right)
{
    if (left > 0.0f)
    {
        leftTime = left;
        leftDelay = DelayTimeInSamples(left);
    }
    if (right > 0.0f)
    {
        rightTime = right;
        rightDelay = DelayTimeInSamples(right);
    }
    const int longest = 10 * sampleRate;
    leftDelay = std::min(leftDelay, longest);
    rightDelay = std::min(rightDelay, longest);

    UpdateFeedbackGains();
    PublishReadouts();
}

void DelayBlock::UpdateFeedbackGains()
{
    // Scaling the right side's dB by the ratio of the delays makes both sides
    // lose the same number of decibels per second. A left delay of 0 (only an
    // absurd tempo gives one) would make the ratio infinite or NaN.
    const float ratio = leftDelay > 0 ? static_cast<float>(rightDelay) / static_cast<float>(leftDelay) : 1.0f;
    leftFeedbackGain = std::pow(10.0f, feedback * 0.05f);
    rightFeedbackGain = std::pow(10.0f, ratio * feedback * 0.05f);
}

void DelayBlock::SetFeedback(float dB)
{
    feedback = dB;
    UpdateFeedbackGains();
}

void DelayBlock::SetFilterFrequency(float hz)
{
    leftFilter.frequency = hz;
    rightFilter.frequency = hz;
    leftFilter.Update();
    rightFilter.Update();
}

void DelayBlock::SetMix(float newMix)
{
    mix = newMix;
}

void DelayBlock::SetSync(bool on)
{
    sync = on;
    SetDelay(leftTime, rightTime);
}

void DelayBlock::SetTempo(float bpm)
{
    // Below 1 BPM the beat length divides by zero; a non-finite tempo means nothing.
    if (!std::isfinite(bpm) || bpm < 1.0f)
        return;
    if (bpm == tempo)
        return;
    tempo = bpm;
    SetDelay(leftTime, rightTime);
}

bool DelayBlock::Process(const float* dry, float* left, float* right, int count)
{
    // dry must not overlap left or right: the guard falls back to it.
    if (count <= 0)
        return true;
    if (length <= 0)
    {
        std::copy(dry, dry + count, left);
        std::copy(dry, dry + count, right);
        return true;
    }

    const int n = length;
    float* const lineL = leftLine.get();
    float* const lineR = rightLine.get();
    int writeL = leftWrite;
    int writeR = rightWrite;
    int readL = ReadStart(writeL, leftDelay, n);
    int readR = ReadStart(writeR, rightDelay, n);
    const float gainL = leftFeedbackGain;
    const float gainR = rightFeedbackGain;
    const float wet = mix;
    BiquadRun filterL(leftFilter);
    BiquadRun filterR(rightFilter);

    // The four positions wrap at the end of the ring only once in 10 s, so
    // the block is cut into runs in which none of them wraps; inside a run
    // the positions are plain offsets (no modulo, no compare per sample).
    for (int done = 0; done < count;)
    {
        const int run = std::min({count - done, n - writeL, n - writeR, n - readL, n - readR});
        float* const toL = lineL + writeL;
        float* const toR = lineR + writeR;
        const float* const fromL = lineL + readL;
        const float* const fromR = lineR + readR;
        const float* const x = dry + done;
        float* const outL = left + done;
        float* const outR = right + done;
        for (int i = 0; i < run; ++i)
        {
            // Read before write: with a delay of 0 the read sees the old sample.
            const float yL = fromL[i];
            const float yR = fromR[i];
            toL[i] = filterL.Step(x[i] + gainL * yL);
            toR[i] = filterR.Step(x[i] + gainR * yR);
            outL[i] = x[i] + wet * yL;
            outR[i] = x[i] + wet * yR;
        }
        done += run;
        writeL += run;
        writeR += run;
        readL += run;
        readR += run;
        if (writeL == n)
            writeL = 0;
        if (writeR == n)
            writeR = 0;
        if (readL == n)
            readL = 0;
        if (readR == n)
            readR = 0;
    }

    leftWrite = writeL;
    rightWrite = writeR;
    filterL.StoreTo(leftFilter);
    filterR.StoreTo(rightFilter);

    // NaN fails the comparison, so it trips the guard like an explosion.
    bool healthy = true;
    for (int i = 0; i < count; ++i)
        healthy &= (std::fabs(left[i]) <= 1.0e6f) & (std::fabs(right[i]) <= 1.0e6f);
    if (healthy)
        return true;

    Clear();
    std::copy(dry, dry + count, left);
    std::copy(dry, dry + count, right);
    return false;
}

void DelayBlock::Clear()
{
    if (leftLine)
        std::fill(leftLine.get(), leftLine.get() + length, 0.0f);
    if (rightLine)
        std::fill(rightLine.get(), rightLine.get() + length, 0.0f);
    leftFilter.Clear();
    rightFilter.Clear();
}

void DelayBlock::PublishReadouts()
{
    publishedLeft.store(PackReadout(leftTime, sync), std::memory_order_relaxed);
    publishedRight.store(PackReadout(rightTime, sync), std::memory_order_relaxed);
}

std::string DelayBlock::GetReadout(bool right) const
{
    const uint64_t word = (right ? publishedRight : publishedLeft).load(std::memory_order_relaxed);
    const uint32_t bits = static_cast<uint32_t>(word & 0xffffffffu);
    float time = 0.0f;
    std::memcpy(&time, &bits, sizeof(time));
    return ReadoutText(time, ((word >> 32) & 1u) != 0);
}

std::string DelayBlock::ReadoutText(float time, bool synced)
{
    if (synced)
        return Temposync::FromControl(time).ToString();
    // Printed from the truncated float rather than an int, so that no time
    // value can make the conversion undefined.
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f ms", std::trunc(static_cast<double>(FreeMilliseconds(time))));
    return text;
}

} // namespace Quillmere
