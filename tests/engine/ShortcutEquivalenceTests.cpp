// The default path against a plain reference. Silence takes shortcuts:
// voices that have died away sleep, filters, effects, delays and the
// resampler at rest skip their arithmetic, and a block in which nothing can
// sound passes at once. Long random sessions with rests, automation and
// bends during the sleep, notes right before and right after voices fall
// asleep, tempo changes, the arpeggiator and sample-and-hold are rendered by
// the default engine and by one whose voices follow SleepingVoiceReference
// (sample by sample, every shortcut off), and compared sample for sample and
// state for state. Each session must also really have reached the sleep, the
// silent pieces and the skipped blocks, or it would prove nothing.

#include "Engine.h"
#include "EventList.h"
#include "Parameters.h"
#include "SleepingVoiceReference.h"
#include "Undersampler.h"
#include "VoiceComponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <utility>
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
    uint64_t sleepingPieces = 0;
    uint64_t silentPieces = 0;
    uint64_t skippedBlocks = 0;
    int notesAtSleep = 0; // notes struck within a few samples of a voice falling asleep
    int notesBeforeSleep = 0; // notes struck at a voice whose envelope was about to sleep
};

// Parameters a session automates: the sound models, the modulation the
// sleeping voice must keep moving, every effect, the delay and the
// arpeggiator. Decay stays short enough for voices to fall asleep within the
// rests.
constexpr int kAutomated[] = {kMode, kTune, kWidth, kSweepSpeed, kSweepRange, kSweepDirection, kLfoSpeed,
                              kLfoDepth, kLfoWaveform, kSampleAndHold, kOutput, kNoteVelocity, kNotePitch,
                              kXFreqB, kXModB, kXFreqC, kXFreqD, kXEgD, kXFreqE, kXModE, kXFbE,
                              kMatrixShFilter, kMatrixShDecay, kMatrixShPitch, kMatrixLfoFilter,
                              kMatrixLfoDecay, kLfo10x, kNoiseMix, kFxFold, kFxDistort, kFxRedux, kFxHiPass,
                              kFxLow, kFxHigh, kDelayLeft, kDelayRight, kDelayFb, kDelayHigh, kDelayMix,
                              kDelaySync, kPolyMode, kRetriggerLfo, kClickMode, kArpActive, kArpSpeed,
                              kArpSync, kArpRepeat, kArpOct, kPitchBend};

// What a later sample can depend on, bit for bit: an empty string when the
// two voices agree, else the first field that differs.
std::string StateDifference(const QuillmereController& a, const QuillmereController& b, bool display)
{
    auto same = [](auto x, auto y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
    auto filter = [&](const Biquad& f, const Biquad& g) {
        return same(f.x1, g.x1) && same(f.x2, g.x2) && same(f.y1, g.y1) && same(f.y2, g.y2) && same(f.b0, g.b0) &&
               same(f.b1, g.b1) && same(f.b2, g.b2) && same(f.a1, g.a1) && same(f.a2, g.a2);
    };
    auto envelope = [&](const DecayEnvelope& e, const DecayEnvelope& f) {
        return same(e.value, f.value) && same(e.output, f.output) && same(e.coefficient, f.coefficient);
    };
    const std::pair<const char*, bool> checks[] = {
        {"oscA", same(a.oscA.phase, b.oscA.phase) && same(a.oscA.slewState, b.oscA.slewState)},
        {"oscB", same(a.oscB.phase, b.oscB.phase) && same(a.oscB.slewState, b.oscB.slewState)},
        {"noise", a.noiseRandom.state == b.noiseRandom.state},
        {"sample-and-hold", a.shRandom.state == b.shRandom.state && same(a.shValue, b.shValue)},
        {"LFO", same(a.lfo.phase, b.lfo.phase) && same(a.lfoValue, b.lfoValue)},
        {"LFO display", !display || same(a.lfoDisplayValue, b.lfoDisplayValue)},
        {"sweep envelope", envelope(a.sweepEnv, b.sweepEnv)},
        {"amplitude envelope", envelope(a.ampEnv, b.ampEnv)},
        {"click envelope", envelope(a.clickEnv, b.clickEnv)},
        {"tone filter", filter(a.toneFilter, b.toneFilter) && filter(a.toneFilter2, b.toneFilter2)},
        {"output filter", filter(a.outputFilter, b.outputFilter)},
        {"filter counter", a.filterCounter == b.filterCounter},
        {"feedback sample", same(a.feedbackSample, b.feedbackSample)},
        {"activity", same(a.activityLevel, b.activityLevel)},
        {"pitch bend", same(a.pitchBend, b.pitchBend)},
        {"delay", a.delay.leftWrite == b.delay.leftWrite && a.delay.rightWrite == b.delay.rightWrite &&
                      a.delay.clock == b.delay.clock && filter(a.delay.leftFilter, b.delay.leftFilter) &&
                      filter(a.delay.rightFilter, b.delay.rightFilter)},
        {"redux", same(a.effects.reduxPhase, b.effects.reduxPhase)},
    };
    for (const auto& [name, ok] : checks)
        if (!ok)
            return name;
    return {};
}

// Renders one random session on the default engine and on the reference
// and compares every block.
SessionResult RunSession(uint32_t seed, double hostRate, double seconds)
{
    std::mt19937 random(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

    SleepingVoiceReference reference;
    auto fast = std::make_unique<Engine>();
    auto plain = std::make_unique<Engine>();
    plain->SetShortcuts(false);
    plain->SetVoiceRenderer(&reference);
    EXPECT_TRUE(fast->PrepareHostRate(hostRate));
    EXPECT_TRUE(plain->PrepareHostRate(hostRate));
    Engine* both[2] = {fast.get(), plain.get()};
    auto post = [&](int index, float value) {
        for (Engine* e : both)
            e->PostParameter(index, value);
    };
    post(kDecay, 0.1f);
    post(kFxHiPass, 0.6f); // a quick hi-pass history, so silence arrives within seconds

    SessionResult result;
    const int total = static_cast<int>(seconds * hostRate);
    std::vector<float> outL[2], outR[2];
    for (int k = 0; k < 2; ++k)
    {
        outL[k].resize(4096);
        outR[k].resize(4096);
    }
    float lastAmp[Engine::kNumVoices] = {};

    // Activity and rest alternate: 0.5 to 3 s of notes and automation, then
    // 2 to 8 s (now and then 10 to 25 s) in which only automation, bends and
    // tempo changes come.
    bool playing = true;
    int phaseLeft = static_cast<int>(uniform(0.5, 3.0) * hostRate);
    int64_t position = 0;
    int blockIndex = 0;
    int edgeNotesThisRest = 0;
    while (position < total)
    {
        // Close to the floor, blocks of a few samples find the sleep's edge.
        constexpr float kFloor = SleepingVoiceReference::kFloor;
        const int rendered = fast->GetArp().poly ? Engine::kNumVoices : 1;
        bool nearEdge = false;
        for (int v = 0; v < rendered; ++v)
        {
            const float amp = fast->GetVoice(v).ampEnv.value;
            nearEdge |= amp >= kFloor && amp < 64.0f * kFloor;
        }
        const int longest = nearEdge ? 16 : (below(4) == 0 ? 2048 : 600);
        const int length = std::min(total - static_cast<int>(position), 1 + below(longest));
        EventList midi;
        if (below(playing ? 3 : 40) == 0)
        {
            const int changes = 1 + below(3);
            for (int c = 0; c < changes; ++c)
            {
                const int index = kAutomated[below(static_cast<int>(sizeof(kAutomated) / sizeof(int)))];
                post(index, static_cast<float>(uniform(0.0, 1.0)));
            }
        }
        if (below(playing ? 6 : 60) == 0)
            post(kDecay, static_cast<float>(uniform(0.0, 0.35)));
        if (below(playing ? 5 : 50) == 0)
        {
            const double bpm = uniform(60.0, 200.0);
            for (Engine* e : both)
                e->SetHostTempo(bpm);
        }
        if (below(playing ? 40 : 80) == 0)
        {
            const int value = below(16384);
            midi.Add(below(length), 0xE0, static_cast<uint8_t>(value & 0x7f), static_cast<uint8_t>(value >> 7));
        }
        if (playing)
        {
            const int notes = below(3);
            for (int n = 0; n < notes; ++n)
            {
                const bool on = below(3) != 0;
                midi.Add(below(length), on ? 0x90 : 0x80, static_cast<uint8_t>(36 + below(48)),
                         static_cast<uint8_t>(on ? 1 + below(127) : 0));
            }
            if (below(60) == 0)
            {
                // All Sound Off (120) silences voices and delay lines at
                // once; All Notes Off (123) releases the keys.
                midi.Add(below(length), 0xB0, static_cast<uint8_t>(below(2) == 0 ? 120 : 123), 0);
            }
        }
        // Notes right at the edge of the sleep: on a voice that fell asleep
        // in the last block, or whose envelope reaches the floor within a few
        // pieces. In a rest, at most two.
        for (int v = 0; v < rendered; ++v)
        {
            const QuillmereController& voice = fast->GetVoice(v);
            const float amp = voice.ampEnv.value;
            const bool justAsleep = amp == 0.0f && lastAmp[v] != 0.0f;
            const bool aboutTo = amp >= kFloor && amp * std::pow(voice.ampEnv.coefficient, 256.0f) < kFloor;
            lastAmp[v] = amp;
            if ((playing || edgeNotesThisRest < 2) && ((justAsleep && below(2) == 0) || (aboutTo && below(8) == 0)))
            {
                midi.Add(below(std::min(length, 4)), 0x90, static_cast<uint8_t>(36 + below(48)),
                         static_cast<uint8_t>(1 + below(127)));
                (justAsleep ? result.notesAtSleep : result.notesBeforeSleep) += 1;
                edgeNotesThisRest += playing ? 0 : 1;
            }
        }
        std::stable_sort(midi.events.begin(), midi.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.position < b.position; });
        phaseLeft -= length;
        if (phaseLeft <= 0)
        {
            playing = !playing;
            const double rest = below(5) == 0 ? uniform(10.0, 25.0) : uniform(2.0, 8.0);
            phaseLeft = static_cast<int>((playing ? uniform(0.5, 3.0) : rest) * hostRate);
            edgeNotesThisRest = 0;
            if (!playing)
            {
                // Release every key (the arpeggiator would go on otherwise),
                // and now and then switch it off or reset the processor.
                for (int note = 0; note < 128; ++note)
                    midi.Add(length - 1, 0x80, static_cast<uint8_t>(note), 0);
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
        {
            const std::string differs = StateDifference(fast->GetVoice(v), plain->GetVoice(v), v == 0);
            if (!differs.empty())
            {
                ADD_FAILURE() << "seed " << seed << " at " << hostRate << " Hz: voice " << v << "'s " << differs
                              << " differs after block " << blockIndex << " (host sample " << position + length
                              << ")";
                return {};
            }
        }
        position += length;
        ++blockIndex;
    }

    for (int v = 0; v < Engine::kNumVoices; ++v)
    {
        result.sleepingPieces += fast->GetVoice(v).sleepingPieces;
        result.silentPieces += fast->GetVoice(v).silentPieces;
        EXPECT_EQ(plain->GetVoice(v).sleepingPieces, 0u) << "the reference took the engine's own path";
    }
    result.skippedBlocks = fast->skippedBlocks;
    EXPECT_EQ(plain->skippedBlocks, 0u);
    EXPECT_GT(reference.sleepingPieces, 0u);
    return result;
}

TEST(ShortcutEquivalence, RandomSessionsMatchTheSleepingReferenceBitForBit)
{
    const char* seedText = std::getenv("QUILLMERE_TEST_SEED");
    const uint32_t base = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20240611u;
    const double rates[] = {48000.0, 44100.0, 96000.0, 48000.0};
    // The sessions are independent: each on a thread of its own, so that this,
    // the longest of the engine's tests (minutes under emulation), does not
    // hold a whole run up on one core.
    std::vector<std::future<SessionResult>> running;
    for (int s = 0; s < 4; ++s)
        running.push_back(std::async(std::launch::async, [&, s] {
            return RunSession(base + static_cast<uint32_t>(s), rates[s], 45.0);
        }));
    SessionResult sum;
    for (int s = 0; s < 4; ++s)
    {
        const SessionResult r = running[static_cast<size_t>(s)].get();
        std::printf("session %d (%.0f Hz, seed %u): %llu sleeping pieces, %llu of them silent, %llu blocks skipped, "
                    "%d notes at a voice just asleep, %d just before\n",
                    s, rates[s], base + s, static_cast<unsigned long long>(r.sleepingPieces),
                    static_cast<unsigned long long>(r.silentPieces), static_cast<unsigned long long>(r.skippedBlocks),
                    r.notesAtSleep, r.notesBeforeSleep);
        EXPECT_GT(r.sleepingPieces, 0u) << "session " << s << " never slept";
        sum.silentPieces += r.silentPieces;
        sum.sleepingPieces += r.sleepingPieces;
        sum.skippedBlocks += r.skippedBlocks;
        sum.notesAtSleep += r.notesAtSleep;
        sum.notesBeforeSleep += r.notesBeforeSleep;
    }
    if (HasFailure())
        return;
    EXPECT_GT(sum.skippedBlocks, 0u) << "no block ever passed at once";
    EXPECT_LT(sum.silentPieces, sum.sleepingPieces) << "no sleeping voice ever fed its output filter";
    EXPECT_GT(sum.notesAtSleep, 0);
    EXPECT_GT(sum.notesBeforeSleep, 0);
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
