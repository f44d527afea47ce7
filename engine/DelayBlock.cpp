#include "DelayBlock.h"

#include "BlockScan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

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

#if defined(__GNUC__) || defined(__clang__)
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
// The 32-byte vectors stay inside the functions below (the steps that take
// them are always inlined), so no call passes one; the compilers warn about
// the ABI of such a call regardless.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// One side (left or right) of the four delays over a run in which no ring
// position wraps: lane v is delay v, with the difference equation of
// Biquad::DirectFormOne and the float arithmetic of Process, operation for
// operation. Each sample reads every lane before writing it, as Process
// does, so a delay shorter than the run still reads what it wrote before.
struct SideLanes
{
    Double4 x1, x2, y1, y2;
    double c0, c1, c2, d1, d2;
    Float4 gain;

    void Load(DelayBlock* const delays[4], Biquad DelayBlock::*filter, float DelayBlock::*feedbackGain)
    {
        const Biquad& f = delays[0]->*filter;
        c0 = f.b0;
        c1 = f.b1;
        c2 = f.b2;
        d1 = f.a1;
        d2 = f.a2;
        for (int v = 0; v < 4; ++v)
        {
            const Biquad& g = delays[v]->*filter;
            x1[v] = g.x1;
            x2[v] = g.x2;
            y1[v] = g.y1;
            y2[v] = g.y2;
            gain[v] = delays[v]->*feedbackGain;
        }
    }

    // One sample in every lane: the dry sample plus the fed-back line value
    // goes through the filter, whose output returns as float.
    __attribute__((always_inline)) Float4 Step(Float4 dry, Float4 line)
    {
        const Double4 in = __builtin_convertvector(dry + gain * line, Double4);
        return __builtin_convertvector(Biquad::DirectFormOne<Double4>(in, c0, c1, c2, d1, d2, x1, x2, y1, y2),
                                       Float4);
    }

    void Store(DelayBlock* const delays[4], Biquad DelayBlock::*filter) const
    {
        for (int v = 0; v < 4; ++v)
            (delays[v]->*filter).SetHistory(x1[v], x2[v], y1[v], y2[v]);
    }
};

__attribute__((always_inline)) inline void RunFourBody(SideLanes& l, SideLanes& r, const float* const dry[4],
                                                      float* const toL[4], float* const toR[4],
                                                      const float* const fromL[4], const float* const fromR[4],
                                                      float* const outL[4], float* const outR[4], Float4 wet,
                                                      int at, int run)
{
    for (int i = 0; i < run; ++i)
    {
        const Float4 x = {dry[0][at + i], dry[1][at + i], dry[2][at + i], dry[3][at + i]};
        const Float4 yL = {fromL[0][i], fromL[1][i], fromL[2][i], fromL[3][i]};
        const Float4 yR = {fromR[0][i], fromR[1][i], fromR[2][i], fromR[3][i]};
        const Float4 fL = l.Step(x, yL);
        const Float4 fR = r.Step(x, yR);
        const Float4 oL = x + wet * yL;
        const Float4 oR = x + wet * yR;
        for (int v = 0; v < 4; ++v)
        {
            toL[v][i] = fL[v];
            toR[v][i] = fR[v];
            outL[v][at + i] = oL[v];
            outR[v][at + i] = oR[v];
        }
    }
}

#define QUILLMERE_DELAY_LANES 1
#endif

// One delay's two sides, lane 0 left and lane 1 right: coefficients,
// histories and gains for a run of Process's loop.
struct SidePair
{
    double c0[2], c1[2], c2[2], d1[2], d2[2];
    double x1[2], x2[2], y1[2], y2[2];
    float gain[2];
    float wet;

    SidePair(const Biquad& l, const Biquad& r, float gainL, float gainR, float mix)
        : c0{l.b0, r.b0}, c1{l.b1, r.b1}, c2{l.b2, r.b2}, d1{l.a1, r.a1}, d2{l.a2, r.a2}, x1{l.x1, r.x1},
          x2{l.x2, r.x2}, y1{l.y1, r.y1}, y2{l.y2, r.y2}, gain{gainL, gainR}, wet(mix)
    {
    }

    void Store(Biquad& l, Biquad& r) const
    {
        l.SetHistory(x1[0], x2[0], y1[0], y2[0]);
        r.SetHistory(x1[1], x2[1], y1[1], y2[1]);
    }
};

void RunPair(SidePair& p, const float* x, float* toL, float* toR, const float* fromL, const float* fromR,
                  float* outL, float* outR, int run)
{
    double xl1 = p.x1[0], xl2 = p.x2[0], yl1 = p.y1[0], yl2 = p.y2[0];
    double xr1 = p.x1[1], xr2 = p.x2[1], yr1 = p.y1[1], yr2 = p.y2[1];
    const float gainL = p.gain[0], gainR = p.gain[1], wet = p.wet;
    for (int i = 0; i < run; ++i)
    {
        // Read before write: with a delay of 0 the read sees the old sample.
        const float yL = fromL[i];
        const float yR = fromR[i];
        toL[i] = static_cast<float>(
            Biquad::DirectFormOne(x[i] + gainL * yL, p.c0[0], p.c1[0], p.c2[0], p.d1[0], p.d2[0], xl1, xl2, yl1, yl2));
        toR[i] = static_cast<float>(
            Biquad::DirectFormOne(x[i] + gainR * yR, p.c0[1], p.c1[1], p.c2[1], p.d1[1], p.d2[1], xr1, xr2, yr1, yr2));
        outL[i] = x[i] + wet * yL;
        outR[i] = x[i] + wet * yR;
    }
    p.x1[0] = xl1, p.x2[0] = xl2, p.y1[0] = yl1, p.y2[0] = yl2;
    p.x1[1] = xr1, p.x2[1] = xr2, p.y1[1] = yr1, p.y2[1] = yr2;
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

    ZeroStaleReads(count);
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
    SidePair pair(leftFilter, rightFilter, gainL, gainR, wet);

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
        RunPair(pair, x, toL, toR, fromL, fromR, outL, outR, run);
        NoteWrites(toL, run, clock + done, false);
        NoteWrites(toR, run, clock + done, true);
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
    clock += count;
    pair.Store(leftFilter, rightFilter);

    if (Healthy(left, right, count))
        return true;

    Silence();
    std::copy(dry, dry + count, left);
    std::copy(dry, dry + count, right);
    return false;
}

void DelayBlock::ProcessFour(DelayBlock* const delays[4], const float* const dry[4], float* const left[4],
                             float* const right[4], int count)
{
    if (count <= 0)
        return;
    bool shared = true;
#if defined(QUILLMERE_DELAY_LANES)
    for (int v = 0; v < 4 && shared; ++v)
        shared = delays[v]->length > 0 && delays[v]->leftFilter.SameCoefficients(delays[0]->leftFilter) &&
                 delays[v]->rightFilter.SameCoefficients(delays[0]->rightFilter);
#else
    shared = false;
#endif
    for (int v = 0; v < 4 && shared; ++v)
        shared = !(delays[v]->shortcuts && delays[v]->QuietBlock(dry[v], count));
    if (!shared)
    {
        for (int v = 0; v < 4; ++v)
            delays[v]->Process(dry[v], left[v], right[v], count);
        return;
    }

#if defined(QUILLMERE_DELAY_LANES)
    for (int v = 0; v < 4; ++v)
        delays[v]->ZeroStaleReads(count);
    SideLanes l, r;
    l.Load(delays, &DelayBlock::leftFilter, &DelayBlock::leftFeedbackGain);
    r.Load(delays, &DelayBlock::rightFilter, &DelayBlock::rightFeedbackGain);
    Float4 wet;
    int writeL[4], writeR[4], readL[4], readR[4];
    for (int v = 0; v < 4; ++v)
    {
        const DelayBlock& d = *delays[v];
        wet[v] = d.mix;
        writeL[v] = d.leftWrite;
        writeR[v] = d.rightWrite;
        readL[v] = ReadStart(d.leftWrite, d.leftDelay, d.length);
        readR[v] = ReadStart(d.rightWrite, d.rightDelay, d.length);
    }

    // Runs in which no ring position of any lane wraps, as in Process.
    for (int done = 0; done < count;)
    {
        int run = count - done;
        for (int v = 0; v < 4; ++v)
        {
            const int n = delays[v]->length;
            run = std::min({run, n - writeL[v], n - writeR[v], n - readL[v], n - readR[v]});
        }
        float* toL[4];
        float* toR[4];
        const float* fromL[4];
        const float* fromR[4];
        for (int v = 0; v < 4; ++v)
        {
            toL[v] = delays[v]->leftLine.get() + writeL[v];
            toR[v] = delays[v]->rightLine.get() + writeR[v];
            fromL[v] = delays[v]->leftLine.get() + readL[v];
            fromR[v] = delays[v]->rightLine.get() + readR[v];
        }
        RunFourBody(l, r, dry, toL, toR, fromL, fromR, left, right, wet, done, run);
        for (int v = 0; v < 4; ++v)
        {
            delays[v]->NoteWrites(toL[v], run, delays[v]->clock + done, false);
            delays[v]->NoteWrites(toR[v], run, delays[v]->clock + done, true);
        }
        done += run;
        for (int v = 0; v < 4; ++v)
        {
            const int n = delays[v]->length;
            for (int* position : {&writeL[v], &writeR[v], &readL[v], &readR[v]})
            {
                *position += run;
                if (*position == n)
                    *position = 0;
            }
        }
    }
    l.Store(delays, &DelayBlock::leftFilter);
    r.Store(delays, &DelayBlock::rightFilter);
    for (int v = 0; v < 4; ++v)
    {
        DelayBlock& d = *delays[v];
        d.leftWrite = writeL[v];
        d.rightWrite = writeR[v];
        d.clock += count;
        if (!Healthy(left[v], right[v], count))
        {
            d.Silence();
            std::copy(dry[v], dry[v] + count, left[v]);
            std::copy(dry[v], dry[v] + count, right[v]);
        }
    }
#endif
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
