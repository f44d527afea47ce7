#include "DelayBlock.h"

#include "BlockScan.h"
#include "LaneFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define QUILLMERE_MAPPED_LINES 1
#else
#include <cstdlib>
#endif

namespace Quillmere
{

namespace
{
using namespace LaneTypes;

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

// Whether a delay block's output is fit to pass (guard 2): NaN fails the
// comparison, so it trips the guard like an explosion.
bool Healthy(const float* left, const float* right, int count)
{
    return BothWithin(left, right, count, 1.0e6f);
}

// One side (left or right) of T::kWidth delays, lane v holding delay v:
// the feedback gain and the low-pass in the loop.
template <class T>
struct FeedbackLanes
{
    using F = typename T::F;
    LaneFilter<T> filter;
    F gain;

    void Load(int v, const Biquad& f, float feedbackGain)
    {
        filter.Load(v, f);
        SetLane(gain, v, feedbackGain);
    }

    void Store(int v, Biquad& f) const { filter.Store(v, f); }

    // What goes into the line: the dry sample plus the fed-back line value,
    // through the low-pass in double.
    QUILLMERE_INLINE F Step(F dry, F line) { return filter.Step(dry + gain * line); }
};

// Sample i of each lane's row, built at once (lane by lane insertions
// cost shuffles in the four-lane loop).
template <class F, size_t... v>
QUILLMERE_INLINE F Gather(const float* const rows[], int i, std::index_sequence<v...>)
{
    return F{rows[v][i]...};
}

template <class T>
QUILLMERE_INLINE void Scatter(float* const rows[], int i, typename T::F x)
{
    for (int v = 0; v < T::kWidth; ++v)
        rows[v][i] = LaneOf(x, v);
}

// The delay's sample loop over a run in which no ring position wraps: dry
// and out from `at`, the lines from their run's positions. Each sample reads
// both lines before writing them, so a delay of 0 reads the old sample and a
// delay shorter than the run reads what the run wrote.
template <class T>
QUILLMERE_INLINE void RunLanes(FeedbackLanes<T>& left, FeedbackLanes<T>& right, typename T::F wet,
                               const float* const dry[], float* const toL[], float* const toR[],
                               const float* const fromL[], const float* const fromR[], float* const outL[],
                               float* const outR[], int at, int run)
{
    using F = typename T::F;
    const std::make_index_sequence<T::kWidth> lanes;
    // One delay's state in locals stays in registers (the stores could alias
    // it for all the compiler knows); four delays' state does not fit them,
    // and copying it only adds moves.
    using State = std::conditional_t<T::kWidth == 1, FeedbackLanes<T>, FeedbackLanes<T>&>;
    State l = left, r = right;
    for (int i = 0; i < run; ++i)
    {
        const F x = Gather<F>(dry, at + i, lanes);
        const F yL = Gather<F>(fromL, i, lanes);
        const F yR = Gather<F>(fromR, i, lanes);
        Scatter<T>(outL, at + i, x + wet * yL);
        Scatter<T>(outR, at + i, x + wet * yR);
        Scatter<T>(toL, i, l.Step(x, yL));
        Scatter<T>(toR, i, r.Step(x, yR));
    }
    left = l;
    right = r;
}

// The index one past the last sample of `values` that is not zero (either
// sign), or 0 when all are.
int NonZeroEnd(const float* values, int count)
{
    for (int i = count; i > 0; --i)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, values + i - 1, sizeof(bits));
        if ((bits & 0x7fffffffu) != 0)
            return i;
    }
    return 0;
}

// count more positions of a ring of n have been written since the silence.
void AdvanceFresh(DelayBlock::StaleSpan& stale, int count, int n)
{
    stale.fresh = static_cast<int>(std::min<long long>(static_cast<long long>(stale.fresh) + count, n));
}

// Zeroes count ring positions from `at`, wrapping at n.
void ZeroRing(float* line, int at, int count, int n)
{
    const int first = std::min(count, n - at);
    std::fill(line + at, line + at + first, 0.0f);
    std::fill(line, line + (count - first), 0.0f);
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

void DelayLineDeleter::operator()(float* line) const
{
    if (line == nullptr)
        return;
#if defined(QUILLMERE_MAPPED_LINES)
    munmap(reinterpret_cast<char*>(line) - offset, bytes);
#else
    std::free(line);
#endif
}

DelayBlock::Line DelayBlock::AllocateLine(size_t count, int slot)
{
#if defined(QUILLMERE_MAPPED_LINES)
    const size_t offset = static_cast<size_t>(slot & 7) * 512;
    const size_t bytes = count * sizeof(float) + offset;
    // Anonymous pages read as zero and take memory only once written; unlike
    // calloc, this holds however the allocator has been used before. No huge
    // pages: a first echo would make 2 MB resident at once.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return Line(nullptr, LineDeleter{bytes, 0});
#if defined(MADV_NOHUGEPAGE)
    madvise(memory, bytes, MADV_NOHUGEPAGE);
#endif
    return Line(reinterpret_cast<float*>(static_cast<char*>(memory) + offset), LineDeleter{bytes, offset});
#else
    (void)slot;
    return Line(static_cast<float*>(std::calloc(count, sizeof(float))), LineDeleter{count * sizeof(float), 0});
#endif
}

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
    leftLine = AllocateLine(static_cast<size_t>(n), 2 * lineSlotBase);
    rightLine = AllocateLine(static_cast<size_t>(n), 2 * lineSlotBase + 1);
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
    clock = 0;
    leftNonZeroEnd = kNeverWritten;
    rightNonZeroEnd = kNeverWritten;
    leftStale = StaleSpan{};
    rightStale = StaleSpan{};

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
    if (shortcuts && QuietBlock(dry, count))
    {
        ProcessQuiet(left, right, count);
        return true;
    }

    DelayBlock* self = this;
    return ProcessLanes<OneLane>(&self, &dry, &left, &right, count);
}

void DelayBlock::ProcessFour(DelayBlock* const delays[4], const float* const dry[4], float* const left[4],
                             float* const right[4], int count)
{
    if (count <= 0)
        return;
#if defined(QUILLMERE_FILTER_LANES)
    bool shared = true;
    for (int v = 0; v < 4 && shared; ++v)
        shared = delays[v]->length > 0 && delays[v]->leftFilter.SameCoefficients(delays[0]->leftFilter) &&
                 delays[v]->rightFilter.SameCoefficients(delays[0]->rightFilter) &&
                 !(delays[v]->shortcuts && delays[v]->QuietBlock(dry[v], count));
    if (shared)
    {
        ProcessLanes<FourLanes>(delays, dry, left, right, count);
        return;
    }
#endif
    for (int v = 0; v < 4; ++v)
        delays[v]->Process(dry[v], left[v], right[v], count);
}

template <class T>
bool DelayBlock::ProcessLanes(DelayBlock* const delays[], const float* const dry[], float* const left[],
                              float* const right[], int count)
{
    constexpr int kWidth = T::kWidth;
    FeedbackLanes<T> l{}, r{};
    typename T::F wet{};
    int writeL[kWidth], writeR[kWidth], readL[kWidth], readR[kWidth];
    for (int v = 0; v < kWidth; ++v)
    {
        DelayBlock& d = *delays[v];
        d.ZeroStaleReads(count);
        l.Load(v, d.leftFilter, d.leftFeedbackGain);
        r.Load(v, d.rightFilter, d.rightFeedbackGain);
        SetLane(wet, v, d.mix);
        writeL[v] = d.leftWrite;
        writeR[v] = d.rightWrite;
        readL[v] = ReadStart(d.leftWrite, d.leftDelay, d.length);
        readR[v] = ReadStart(d.rightWrite, d.rightDelay, d.length);
    }

    // The positions wrap at the end of the ring only once in 10 s, so the
    // block is cut into runs in which none of them wraps in any lane; inside
    // a run they are plain offsets (no modulo, no compare per sample).
    for (int done = 0; done < count;)
    {
        int run = count - done;
        float* toL[kWidth];
        float* toR[kWidth];
        const float* fromL[kWidth];
        const float* fromR[kWidth];
        for (int v = 0; v < kWidth; ++v)
        {
            const DelayBlock& d = *delays[v];
            const int n = d.length;
            run = std::min({run, n - writeL[v], n - writeR[v], n - readL[v], n - readR[v]});
            toL[v] = d.leftLine.get() + writeL[v];
            toR[v] = d.rightLine.get() + writeR[v];
            fromL[v] = d.leftLine.get() + readL[v];
            fromR[v] = d.rightLine.get() + readR[v];
        }
        RunLanes<T>(l, r, wet, dry, toL, toR, fromL, fromR, left, right, done, run);
        for (int v = 0; v < kWidth; ++v)
        {
            DelayBlock& d = *delays[v];
            d.NoteWrites(toL[v], run, d.clock + done, false);
            d.NoteWrites(toR[v], run, d.clock + done, true);
            for (int* position : {&writeL[v], &writeR[v], &readL[v], &readR[v]})
            {
                *position += run;
                if (*position == d.length)
                    *position = 0;
            }
        }
        done += run;
    }

    bool healthy = true;
    for (int v = 0; v < kWidth; ++v)
    {
        DelayBlock& d = *delays[v];
        l.Store(v, d.leftFilter);
        r.Store(v, d.rightFilter);
        d.leftWrite = writeL[v];
        d.rightWrite = writeR[v];
        d.clock += count;
        if (!Healthy(left[v], right[v], count))
        {
            d.Silence();
            std::copy(dry[v], dry[v] + count, left[v]);
            std::copy(dry[v], dry[v] + count, right[v]);
            healthy = false;
        }
    }
    return healthy;
}

void DelayBlock::Clear()
{
    leftStale = StaleSpan{};
    rightStale = StaleSpan{};
    // A line with nothing non-zero written is zero already (and may be
    // untouched memory, which is better left so).
    if (leftLine && leftNonZeroEnd != kNeverWritten)
        std::fill(leftLine.get(), leftLine.get() + length, 0.0f);
    if (rightLine && rightNonZeroEnd != kNeverWritten)
        std::fill(rightLine.get(), rightLine.get() + length, 0.0f);
    leftNonZeroEnd = kNeverWritten;
    rightNonZeroEnd = kNeverWritten;
    leftFilter.Clear();
    rightFilter.Clear();
}

void DelayBlock::NoteWrites(const float* written, int count, int64_t at, bool rightSide)
{
    const int end = NonZeroEnd(written, count);
    if (end > 0)
        (rightSide ? rightNonZeroEnd : leftNonZeroEnd) = at + end;
}

// A block whose every sample is known to be zero: silent input, filters at
// rest, and every read reaching a position written (or never written) after
// the last non-zero value of its line. A delay of 0 reads the value written
// one ring length ago.
bool DelayBlock::QuietBlock(const float* dry, int count) const
{
    return QuietAhead() && AllZero(dry, count);
}

bool DelayBlock::QuietAhead() const
{
    if (!shortcuts || length <= 0)
        return false;
    for (const Biquad* f : {&leftFilter, &rightFilter})
        if (f->x1 != 0.0 || f->x2 != 0.0 || f->y1 != 0.0 || f->y2 != 0.0)
            return false;
    const int64_t lagL = leftDelay > 0 ? leftDelay : length;
    const int64_t lagR = rightDelay > 0 ? rightDelay : length;
    return clock - lagL >= leftNonZeroEnd && clock - lagR >= rightNonZeroEnd;
}

// What Process computes for a quiet block, without the arithmetic: zero out,
// zero into the lines and the filters.
void DelayBlock::ProcessQuiet(float* left, float* right, int count)
{
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    AdvanceQuiet(count);
}

// A line position whose last write was after the line's last non-zero value
// holds zero already and is not written.
void DelayBlock::AdvanceQuiet(int64_t count)
{
    while (count > 0)
    {
        const int n = static_cast<int>(std::min<int64_t>(count, length));
        if (clock - length < leftNonZeroEnd)
            ZeroRing(leftLine.get(), leftWrite, n, length);
        if (clock - length < rightNonZeroEnd)
            ZeroRing(rightLine.get(), rightWrite, n, length);
        leftWrite = static_cast<int>((leftWrite + static_cast<int64_t>(n)) % length);
        rightWrite = static_cast<int>((rightWrite + static_cast<int64_t>(n)) % length);
        clock += n;
        // Every position written counts as fresh for Silence()'s bookkeeping:
        // one that was not written held a zero written after the silence.
        AdvanceFresh(leftStale, n, length);
        AdvanceFresh(rightStale, n, length);
        count -= n;
    }
    leftFilter.SetHistory(0.0, 0.0, 0.0, 0.0);
    rightFilter.SetHistory(0.0, 0.0, 0.0, 0.0);
}

void DelayBlock::Silence()
{
    leftStale = {leftWrite, 0};
    rightStale = {rightWrite, 0};
    // The stale samples count as non-zero for the quiet path (which neither
    // reads them nor may skip writing over them) until they are rewritten.
    if (leftNonZeroEnd != kNeverWritten)
        leftNonZeroEnd = clock;
    if (rightNonZeroEnd != kNeverWritten)
        rightNonZeroEnd = clock;
    leftFilter.Clear();
    rightFilter.Clear();
}

void DelayBlock::ZeroStaleReads(float* line, int n, int write, int delay, StaleSpan& stale, int count)
{
    if (stale.fresh >= n || line == nullptr)
        return;
    // Read i of the block happens before write i, so it sees a sample written
    // since the silence only if that lies less than fresh + i places after
    // the silence's start.
    const int read = ReadStart(write, delay, n);
    for (int i = 0; i < count; ++i)
    {
        const int position = static_cast<int>((static_cast<long long>(read) + i) % n);
        int age = position - stale.start;
        if (age < 0)
            age += n;
        if (static_cast<long long>(age) >= static_cast<long long>(stale.fresh) + i)
            line[position] = 0.0f;
    }
    AdvanceFresh(stale, count, n);
}

void DelayBlock::ZeroStaleReads(int count)
{
    ZeroStaleReads(leftLine.get(), length, leftWrite, leftDelay, leftStale, count);
    ZeroStaleReads(rightLine.get(), length, rightWrite, rightDelay, rightStale, count);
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
