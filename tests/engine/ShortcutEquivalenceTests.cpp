// The shortcuts for silence (voices at rest, zero delay lines, a zero
// resampler history) must not change a single output bit. Long random
// sessions with silences, automation, tempo changes, the arpeggiator and
// sample-and-hold are rendered twice, with the shortcuts on and off, and
// compared sample for sample. Each session must also really have reached the
// silent paths, or it would prove nothing.

#include "Engine.h"
#include "EventList.h"
#include "Parameters.h"
#include "Undersampler.h"
#include "VoiceComponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace Quillmere;

namespace
{


struct SessionResult
{
    uint64_t silentPieces = 0;
    uint64_t steadyPieces = 0;
};

// Parameters a session automates: the sound models, the modulation the
// silent path must keep moving, every effect, the delay and the
// arpeggiator. Decay stays short enough for voices to fall silent within the
// silences.
constexpr int kAutomated[] = {kMode, kTune, kWidth, kSweepSpeed, kSweepRange, kSweepDirection, kLfoSpeed,
                              kLfoDepth, kLfoWaveform, kSampleAndHold, kOutput, kNoteVelocity, kNotePitch,
                              kXFreqB, kXModB, kXFreqC, kXFreqD, kXEgD, kXFreqE, kXModE, kXFbE,
                              kMatrixShFilter, kMatrixShDecay, kMatrixShPitch, kMatrixLfoFilter,
                              kMatrixLfoDecay, kLfo10x, kNoiseMix, kFxFold, kFxDistort, kFxRedux, kFxHiPass,
                              kFxLow, kFxHigh, kDelayLeft, kDelayRight, kDelayFb, kDelayHigh, kDelayMix,
                              kDelaySync, kPolyMode, kRetriggerLfo, kClickMode, kArpActive, kArpSpeed,
                              kArpSync, kArpRepeat, kArpOct};

// Renders one random session on two engines (shortcuts on and off) and
// compares every block. Returns how often the first engine took the silent
// path.
SessionResult RunSession(uint32_t seed, double hostRate, double seconds)
{
    std::mt19937 random(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

    auto fast = std::make_unique<Engine>();
    auto full = std::make_unique<Engine>();
    full->SetShortcuts(false);
    EXPECT_TRUE(fast->PrepareHostRate(hostRate));
    EXPECT_TRUE(full->PrepareHostRate(hostRate));
    Engine* both[2] = {fast.get(), full.get()};
    auto post = [&](int index, float value) {
        for (Engine* e : both)
            e->PostParameter(index, value);
    };
    post(kDecay, 0.1f);
    post(kFxHiPass, 0.6f); // a quick hi-pass history, so silence arrives within seconds

    const int total = static_cast<int>(seconds * hostRate);
    std::vector<float> outL[2], outR[2];
    for (int k = 0; k < 2; ++k)
    {
        outL[k].resize(4096);
        outR[k].resize(4096);
    }

    // Activity and silence alternate: 0.5 to 3 s of notes and automation,
    // then 2 to 8 s of nothing at all.
    bool playing = true;
    int phaseLeft = static_cast<int>(uniform(0.5, 3.0) * hostRate);
    int64_t position = 0;
    int blockIndex = 0;
    while (position < total)
    {
        const int length = std::min(total - static_cast<int>(position), 1 + below(below(4) == 0 ? 2048 : 600));
        EventList midi;
        if (playing)
        {
            if (below(3) == 0)
            {
                const int changes = 1 + below(3);
                for (int c = 0; c < changes; ++c)
                {
                    const int index = kAutomated[below(static_cast<int>(sizeof(kAutomated) / sizeof(int)))];
                    post(index, static_cast<float>(uniform(0.0, 1.0)));
                }
            }
            if (below(6) == 0)
                post(kDecay, static_cast<float>(uniform(0.0, 0.35)));
            if (below(5) == 0)
            {
                const double bpm = uniform(60.0, 200.0);
                for (Engine* e : both)
                    e->SetHostTempo(bpm);
            }
            const int notes = below(3);
            for (int n = 0; n < notes; ++n)
            {
                MidiEvent event;
                event.position = below(length);
                event.size = 3;
                const bool on = below(3) != 0;
                event.data[0] = on ? 0x90 : 0x80;
                event.data[1] = static_cast<uint8_t>(36 + below(48));
                event.data[2] = static_cast<uint8_t>(on ? 1 + below(127) : 0);
                midi.events.push_back(event);
            }
            if (below(60) == 0)
            {
                // All Sound Off (120) silences voices and delay lines at
                // once; All Notes Off (123) releases the keys.
                MidiEvent mode;
                mode.position = below(length);
                mode.size = 3;
                mode.data[0] = 0xB0;
                mode.data[1] = static_cast<uint8_t>(below(2) == 0 ? 120 : 123);
                mode.data[2] = 0;
                midi.events.push_back(mode);
            }
            if (below(40) == 0)
            {
                MidiEvent bend;
                bend.position = below(length);
                bend.size = 3;
                const int value = below(16384);
                bend.data[0] = 0xE0;
                bend.data[1] = static_cast<uint8_t>(value & 0x7f);
                bend.data[2] = static_cast<uint8_t>(value >> 7);
                midi.events.push_back(bend);
            }
            std::stable_sort(midi.events.begin(), midi.events.end(),
                             [](const MidiEvent& a, const MidiEvent& b) { return a.position < b.position; });
        }
        phaseLeft -= length;
        if (phaseLeft <= 0)
        {
            playing = !playing;
            phaseLeft = static_cast<int>((playing ? uniform(0.5, 3.0) : uniform(2.0, 8.0)) * hostRate);
            if (!playing)
            {
                // Release every key (the arpeggiator would go on otherwise),
                // and now and then switch it off or reset the processor.
                for (int note = 0; note < 128; ++note)
                {
                    MidiEvent off;
                    off.position = length - 1;
                    off.size = 3;
                    off.data[0] = 0x80;
                    off.data[1] = static_cast<uint8_t>(note);
                    off.data[2] = 0;
                    midi.events.push_back(off);
                }
                if (below(4) == 0)
                    post(kArpActive, 0.0f);
                if (below(8) == 0)
                    for (Engine* e : both)
                        e->Reset();
            }
        }

        for (int k = 0; k < 2; ++k)
        {
            EventList copy;
            copy.events = midi.events;
            both[k]->Process(outL[k].data(), outR[k].data(), length, copy);
        }
        if (std::memcmp(outL[0].data(), outL[1].data(), sizeof(float) * static_cast<size_t>(length)) != 0 ||
            std::memcmp(outR[0].data(), outR[1].data(), sizeof(float) * static_cast<size_t>(length)) != 0)
        {
            int first = 0;
            while (first < length && std::memcmp(&outL[0][first], &outL[1][first], sizeof(float)) == 0 &&
                   std::memcmp(&outR[0][first], &outR[1][first], sizeof(float)) == 0)
                ++first;
            ADD_FAILURE() << "seed " << seed << " at " << hostRate << " Hz: block " << blockIndex
                          << " differs first at host sample " << position + first << " ("
                          << outL[0][first] << " vs " << outL[1][first] << ")";
            return {};
        }
        for (int v = 0; v < Engine::kNumVoices; ++v)
            if (fast->GetActivityLevel(v) != full->GetActivityLevel(v))
            {
                ADD_FAILURE() << "seed " << seed << ": activity of voice " << v << " differs at " << position;
                return {};
            }
        if (fast->GetLfoDisplayValue() != full->GetLfoDisplayValue())
        {
            ADD_FAILURE() << "seed " << seed << ": LFO display value differs at " << position;
            return {};
        }
        position += length;
        ++blockIndex;
    }

    SessionResult result;
    for (int v = 0; v < Engine::kNumVoices; ++v)
    {
        result.silentPieces += fast->GetVoice(v).silentPieces;
        result.steadyPieces += fast->GetVoice(v).steadyPieces;
        EXPECT_EQ(full->GetVoice(v).silentPieces, 0u);
    }
    return result;
}

TEST(ShortcutEquivalence, RandomSessionsMatchTheFullComputationBitForBit)
{
    const char* seedText = std::getenv("QUILLMERE_TEST_SEED");
    const uint32_t base = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20240611u;
    const double rates[] = {48000.0, 44100.0, 96000.0, 48000.0};
    uint64_t silent = 0, steady = 0;
    for (int s = 0; s < 4; ++s)
    {
        const SessionResult r = RunSession(base + static_cast<uint32_t>(s), rates[s], 30.0);
        EXPECT_GT(r.silentPieces, 0u) << "session " << s << " never reached the silent path";
        std::printf("session %d (%.0f Hz): %llu silent sub-chunks, %llu of them steady\n", s, rates[s],
                    static_cast<unsigned long long>(r.silentPieces), static_cast<unsigned long long>(r.steadyPieces));
        silent += r.silentPieces;
        steady += r.steadyPieces;
        if (HasFailure())
            return;
    }
    EXPECT_GT(steady, 0u);
    EXPECT_LT(steady, silent) << "the general silent path was never taken";
}

// The resampler's zero shortcut at the edges of its kernel: a single
// non-zero engine sample (large, tiny, negative zero) among zeros, produced
// one host sample at a time and in blocks, gives the same bits as the full
// dot products, for every alignment of the sample against the host samples.
TEST(ShortcutEquivalence, ResamplerZeroShortcutAtTheKernelEdges)
{
    const float values[] = {1.0f, -3.0e-30f, -0.0f};
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (float value : values)
            for (int block : {1, 7, 64})
                for (int64_t where = 100; where < 100 + 12; ++where)
                {
                    Undersampler on, off;
                    ASSERT_TRUE(on.Prepare(rate));
                    ASSERT_TRUE(off.Prepare(rate));
                    off.SetZeroShortcut(false);
                    ASSERT_TRUE(on.ZeroShortcutExact());
                    std::vector<float> engineBlock(4096);
                    std::vector<float> outOn(64), outOnR(64), outOff(64), outOffR(64);
                    const int hostSamples = static_cast<int>(on.GetLatency()) * 2 + 400;
                    for (int h = 0; h < hostSamples; h += block)
                    {
                        const int n = std::min(block, hostSamples - h);
                        const int64_t owed = on.EngineSamplesOwed(n);
                        ASSERT_EQ(owed, off.EngineSamplesOwed(n));
                        for (int64_t i = 0; i < owed; ++i)
                            engineBlock[static_cast<size_t>(i)] =
                                on.GetEngineWritten() + i == where ? value : 0.0f;
                        on.Append(engineBlock.data(), engineBlock.data(), static_cast<int>(owed));
                        off.Append(engineBlock.data(), engineBlock.data(), static_cast<int>(owed));
                        on.Produce(outOn.data(), outOnR.data(), n);
                        off.Produce(outOff.data(), outOffR.data(), n);
                        ASSERT_EQ(std::memcmp(outOn.data(), outOff.data(), sizeof(float) * static_cast<size_t>(n)), 0)
                            << rate << " Hz, value " << value << ", block " << block << ", sample at " << where
                            << ", host " << h;
                        ASSERT_EQ(std::memcmp(outOnR.data(), outOffR.data(), sizeof(float) * static_cast<size_t>(n)), 0);
                    }
                }
}

// n single steps against one jump, for increments from the smallest allowed
// (2^-29) to the largest an oscillator uses (0.5), from phases reached by
// stepping with other increments first.
TEST(ShortcutEquivalence, PhaseJumpEqualsSteps)
{
    std::mt19937 random(7);
    const float increments[] = {1.0f / 536870912.0f, 5.2083333e-7f, 4.2e-5f, 0.0013333f, 0.1f, 0.37f, 0.5f};
    for (int trial = 0; trial < 2000; ++trial)
    {
        double phase = 0.0;
        // Reach a phase with a few different increments, as parameter changes would.
        for (int k = 0; k < 3; ++k)
        {
            const float inc = increments[random() % 7] * (1.0f + static_cast<float>(random() % 1000) / 1000.0f);
            const int steps = static_cast<int>(random() % 5000);
            for (int i = 0; i < steps; ++i)
            {
                phase += std::min(inc, 0.5f);
                if (phase >= 1.0)
                    phase -= 1.0;
            }
        }
        const float inc = std::min(0.5f, increments[random() % 7] * (1.0f + static_cast<float>(random() % 1000) / 1000.0f));
        const int n = static_cast<int>(random() % 65);
        double stepped = phase;
        for (int i = 0; i < n; ++i)
        {
            stepped += inc;
            if (stepped >= 1.0)
                stepped -= 1.0;
        }
        double jumped = phase;
        ASSERT_TRUE(JumpPhase(jumped, inc, n)) << phase << " " << inc;
        ASSERT_EQ(std::memcmp(&stepped, &jumped, sizeof(double)), 0) << phase << " + " << n << " x " << inc;
    }
    // Outside its proof it refuses.
    double phase = 0.25;
    EXPECT_FALSE(JumpPhase(phase, 1.0e-9f, 10));
    phase = 0.1; // not a multiple of 2^-52
    EXPECT_FALSE(JumpPhase(phase, 0.01f, 10));
}

#if defined(__linux__)
// Resident pages of [data, data + bytes).
size_t ResidentPages(const void* data, size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(data) / page * page;
    const size_t length = reinterpret_cast<uintptr_t>(data) + bytes - start;
    std::vector<unsigned char> flags((length + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), length, flags.data()) != 0)
        return static_cast<size_t>(-1);
    size_t resident = 0;
    for (unsigned char f : flags)
        resident += f & 1u;
    return resident;
}

// An instance that has not played keeps its delay lines out of memory; the
// first note brings in only the pages it writes.
TEST(ShortcutEquivalence, SilentDelayLinesStayOutOfMemory)
{
    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE(engine->PrepareHostRate(48000.0));
    engine->PostParameter(kPolyMode, 1.0f);
    engine->PostParameter(kArpActive, 0.0f);
    std::vector<float> left(512), right(512);
    EventList none;
    for (int b = 0; b < 200; ++b) // about 2 s
    {
        EventList empty;
        engine->Process(left.data(), right.data(), 512, empty);
    }
    for (int v = 0; v < Engine::kNumVoices; ++v)
    {
        const DelayBlock& d = engine->GetVoice(v).delay;
        const size_t bytes = static_cast<size_t>(d.length) * sizeof(float);
        EXPECT_EQ(ResidentPages(d.leftLine.get(), bytes), 0u) << "voice " << v;
        EXPECT_EQ(ResidentPages(d.rightLine.get(), bytes), 0u) << "voice " << v;
    }

    EventList note;
    MidiEvent on;
    on.position = 0;
    on.size = 3;
    on.data[0] = 0x90;
    on.data[1] = 60;
    on.data[2] = 100;
    note.events.push_back(on);
    engine->Process(left.data(), right.data(), 512, note);
    for (int b = 0; b < 100; ++b) // about 1 s
    {
        EventList empty;
        engine->Process(left.data(), right.data(), 512, empty);
    }
    size_t pages = 0, all = 0;
    for (int v = 0; v < Engine::kNumVoices; ++v)
    {
        const DelayBlock& d = engine->GetVoice(v).delay;
        const size_t bytes = static_cast<size_t>(d.length) * sizeof(float);
        pages += ResidentPages(d.leftLine.get(), bytes) + ResidentPages(d.rightLine.get(), bytes);
        all += 2 * bytes / static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }
    EXPECT_GT(pages, 0u);
    EXPECT_LT(pages, all / 16);
}
#endif

} // namespace
