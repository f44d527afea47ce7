#include "Engine.h"
#include "EventList.h"
#include "SleepingVoiceReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Quillmere;

namespace
{

struct Trigger
{
    int voice;
    int note;
    float velocity;
    int64_t engineSample;
};

// An engine at a host rate whose voice triggers are recorded with the engine
// sample they happen at (triggers fire before the sub-chunk renders, so the
// samples written so far are the trigger's own position).
struct EngineFixture : ::testing::Test
{
    void SetUpEngine(double rate = 48000.0)
    {
        engine = std::make_unique<Engine>();
        ASSERT_TRUE(engine->PrepareHostRate(rate));
        auto original = engine->GetArp().TriggerCallback;
        engine->GetArp().TriggerCallback = [this, original](int voice, int note, float velocity) {
            triggers.push_back({voice, note, velocity, engine->GetUndersampler().GetEngineWritten()});
            original(voice, note, velocity);
        };
    }

    void SetUp() override
    {
        SetUpEngine();
        Set(kArpActive, 0.0f);
    }

    void Set(int index, float value)
    {
        engine->PostParameter(index, value);
        engine->ApplyPendingChanges();
    }

    std::vector<float> Render(int numSamples, EventList events = {})
    {
        std::vector<float> left(static_cast<size_t>(numSamples)), right(static_cast<size_t>(numSamples));
        engine->Process(left.data(), right.data(), numSamples, events);
        return left;
    }

    std::unique_ptr<Engine> engine;
    std::vector<Trigger> triggers;
};
} // namespace

TEST_F(EngineFixture, NoteOnStartsAtItsExactEngineSample)
{
    // Host blocks of odd sizes; notes at absolute host samples h must start
    // at engine sample 4h at 48 kHz, not at a chunk or sub-chunk boundary.
    const int hostNotes[] = {0, 1, 63, 64, 65, 129, 333, 1000, 1001};
    const int blockSizes[] = {17, 200, 1, 64, 333, 511};
    int64_t blockStart = 0;
    size_t nextNote = 0;
    for (int b = 0; nextNote < std::size(hostNotes); ++b)
    {
        const int size = blockSizes[b % std::size(blockSizes)];
        EventList events;
        while (nextNote < std::size(hostNotes) && hostNotes[nextNote] < blockStart + size)
        {
            events.Add(static_cast<int>(hostNotes[nextNote] - blockStart), 0x90, 60, 100);
            ++nextNote;
        }
        Render(size, events);
        blockStart += size;
    }
    ASSERT_EQ(triggers.size(), std::size(hostNotes));
    for (size_t i = 0; i < triggers.size(); ++i)
        EXPECT_EQ(triggers[i].engineSample, 4 * hostNotes[i]) << "note at host sample " << hostNotes[i];
}

TEST_F(EngineFixture, AtOddRatesTheNoteLandsOnTheFloorOfItsEnginePosition)
{
    SetUpEngine(44100.0);
    Set(kArpActive, 0.0f);
    EventList events;
    events.Add(100, 0x90, 60, 100);
    Render(256, events);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].engineSample, (100LL * 640) / 147);
}

TEST_F(EngineFixture, VoiceAllocationRoundRobinAndMono)
{
    Set(kPolyMode, 1.0f);
    EventList events;
    for (int i = 0; i < 5; ++i)
        events.Add(i * 10, 0x90 | i, static_cast<uint8_t>(60 + i), 100); // channels 1..5
    Render(128, events);
    ASSERT_EQ(triggers.size(), 5u);
    const int expected[] = {1, 2, 3, 0, 1};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(triggers[static_cast<size_t>(i)].voice, expected[i]);
        EXPECT_EQ(triggers[static_cast<size_t>(i)].note, 60 + i);
    }

    triggers.clear();
    Set(kPolyMode, 0.0f);
    EventList mono;
    mono.Add(0, 0x90, 40, 127);
    mono.Add(10, 0x90, 50, 1);
    Render(64, mono);
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[0].voice, 0);
    EXPECT_EQ(triggers[1].voice, 0);
    EXPECT_FLOAT_EQ(triggers[0].velocity, 1.0f);
    EXPECT_FLOAT_EQ(triggers[1].velocity, 1.0f / 127.0f);

    // Back in poly, rotation restarts after voice 0.
    Set(kPolyMode, 1.0f);
    EventList again;
    again.Add(0, 0x90, 60, 100);
    Render(64, again);
    EXPECT_EQ(triggers.back().voice, 1);
}

TEST_F(EngineFixture, NoteOffsAndVelocityZeroNeverTriggerOrSilence)
{
    EventList events;
    events.Add(0, 0x90, 60, 100);
    events.Add(4, 0x80, 60, 0);
    events.Add(8, 0x90, 60, 0);
    Render(64, events);
    EXPECT_EQ(triggers.size(), 1u);
    EXPECT_GT(engine->GetVoice(0).ampEnv.value, 0.5f);
}

TEST_F(EngineFixture, PitchBendReachesEveryVoice)
{
    struct Case { uint8_t d1, d2; float bend; };
    const Case cases[] = {{0, 64, 0.0f}, {127, 127, 0.999998f}, {0, 0, -1.00012f}};
    for (const auto& c : cases)
    {
        EventList events;
        events.Add(0, 0xE3, c.d1, c.d2);
        Render(16, events);
        for (int v = 0; v < Engine::kNumVoices; ++v)
            EXPECT_NEAR(engine->GetVoice(v).pitchBend, c.bend, 1e-6f) << int(c.d1) << "," << int(c.d2);
    }
}

TEST_F(EngineFixture, ShortAndUnknownMessagesAreIgnored)
{
    const uint8_t shortNoteOn[] = {0x90, 60};
    const uint8_t dataOnly[] = {0x3C, 0x64, 0x10};
    const uint8_t aftertouch[] = {0xA0, 60, 100};
    engine->ProcessMidiMessage(shortNoteOn, 2);
    engine->ProcessMidiMessage(dataOnly, 3);
    engine->ProcessMidiMessage(aftertouch, 3);
    EXPECT_TRUE(triggers.empty());

    // Data bytes above 127 are taken as they come but stay safe downstream.
    const uint8_t wild[] = {0x90, 0xFF, 0xFF};
    engine->ProcessMidiMessage(wild, 3);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].note, 255);
    for (float sample : Render(256))
        ASSERT_TRUE(std::isfinite(sample));
}

TEST_F(EngineFixture, EmptyBlockHandlesAllItsMidi)
{
    EventList events;
    events.Add(0, 0x90, 60, 100);
    events.Add(50, 0x90, 62, 100);
    engine->Process(nullptr, nullptr, 0, events);
    EXPECT_EQ(triggers.size(), 2u);
}

TEST_F(EngineFixture, TempoFromTheHostIsFiltered)
{
    engine->SetHostTempo(100.0);
    EXPECT_EQ(engine->GetArp().tempo, 100.0f);
    EXPECT_EQ(engine->GetVoice(2).delay.tempo, 100.0f);
    for (double ignored : {0.5, 0.0, -120.0, std::nan(""), HUGE_VAL})
    {
        engine->SetHostTempo(ignored);
        EXPECT_EQ(engine->GetArp().tempo, 100.0f) << ignored;
        EXPECT_EQ(engine->GetVoice(3).delay.tempo, 100.0f) << ignored;
    }
}

TEST_F(EngineFixture, MonoFreezesTheOtherVoices)
{
    Set(kPolyMode, 1.0f);
    Set(kDecay, 1.0f);
    EventList events;
    events.Add(0, 0x90, 60, 100); // voice 1
    Render(256, events);
    const float level = engine->GetActivityLevel(1);
    const float envelope = engine->GetVoice(1).ampEnv.value;
    EXPECT_GT(level, 0.0f);

    Set(kPolyMode, 0.0f);
    Render(4096);
    EXPECT_EQ(engine->GetActivityLevel(1), level);
    EXPECT_EQ(engine->GetVoice(1).ampEnv.value, envelope);

    Set(kPolyMode, 1.0f);
    Render(256);
    EXPECT_LT(engine->GetVoice(1).ampEnv.value, envelope);
}

TEST_F(EngineFixture, ResetRestartsTheLatencySilence)
{
    EventList events;
    events.Add(0, 0x90, 60, 127);
    Render(2048, events);
    engine->Reset();
    EXPECT_EQ(engine->GetUndersampler().GetEngineWritten(), 0);
    EXPECT_EQ(engine->GetLatency(), 20);
}

TEST_F(EngineFixture, ParameterChangesTakeEffectByTheNextSubChunk)
{
    engine->PostParameter(kTune, 0.9f);
    EXPECT_NE(engine->GetVoice(0).rawParameters[kTune], 0.9f); // not applied off the audio thread
    Render(1);
    for (int v = 0; v < Engine::kNumVoices; ++v)
        EXPECT_EQ(engine->GetVoice(v).rawParameters[kTune], 0.9f);

    // Arpeggiator parameters go to the arpeggiator, not the voices.
    engine->PostParameter(kArpRepeat, 1.0f);
    Render(1);
    EXPECT_EQ(engine->GetArp().repeat, 4);
}

TEST_F(EngineFixture, ClearRequestSilencesVoicesAfterPendingValues)
{
    Set(kDecay, 1.0f);
    EventList events;
    events.Add(0, 0x90, 60, 127);
    Render(512, events);
    EXPECT_GT(engine->GetVoice(0).ampEnv.value, 0.0f);
    engine->PostParameter(kTune, 0.2f);
    engine->RequestVoiceClear();
    Render(1);
    EXPECT_EQ(engine->GetVoice(0).ampEnv.value, 0.0f);
    EXPECT_EQ(engine->GetVoice(0).rawParameters[kTune], 0.2f);
}

// Channel-mode controllers: DAWs send All Notes Off when the transport stops
// and on a panic, so a held arpeggio must stop; All Sound Off also cuts what
// is sounding, delay tails included.
TEST_F(EngineFixture, AllNotesOffAndTheModeMessagesThatImplyItStopAHeldArpeggio)
{
    for (uint8_t controller : {123, 124, 125, 126, 127, 120})
    {
        SCOPED_TRACE(int(controller));
        SetUpEngine();
        Set(kArpActive, 1.0f);
        Set(kArpSpeed, 0.0f); // a step every 50 ms
        EventList keys;
        keys.Add(0, 0x90, 60, 100);
        keys.Add(0, 0x90, 64, 100);
        Render(48000, keys);
        const size_t stepsWhileHeld = triggers.size();
        EXPECT_GE(stepsWhileHeld, 15u);

        EventList off;
        off.Add(10, 0xB5, controller, 0); // any channel
        Render(64, off);
        const size_t stepsAtOff = triggers.size();
        Render(48000);
        EXPECT_EQ(triggers.size(), stepsAtOff);
        EXPECT_TRUE(engine->GetArp().heldNotes.empty());
        EXPECT_FALSE(engine->GetArp().running);

        // A key pressed afterwards starts a new arpeggio at once.
        EventList again;
        again.Add(0, 0x90, 67, 100);
        Render(64, again);
        ASSERT_EQ(triggers.size(), stepsAtOff + 1);
        EXPECT_EQ(triggers.back().note, 67);
    }
}

TEST_F(EngineFixture, AllSoundOffSilencesVoicesAndDelayTailsAtOnce)
{
    Set(kPolyMode, 1.0f);
    Set(kDecay, 1.0f);
    Set(kDelayMix, 1.0f);
    Set(kDelayFb, 1.0f);   // the tail would ring for ever
    Set(kDelayLeft, 0.05f);
    Set(kDelayRight, 0.3f);
    EventList notes;
    for (int i = 0; i < 4; ++i)
        notes.Add(i * 100, 0x90, static_cast<uint8_t>(48 + i), 127);
    const auto before = Render(48000, notes);
    float peak = 0.0f;
    for (float s : before)
        peak = std::max(peak, std::fabs(s));
    ASSERT_GT(peak, 0.05f);

    EventList cut;
    cut.Add(0, 0xB0, 120, 0);
    const auto after = Render(96000, cut);
    // The resampler still holds the last few engine samples: silence follows
    // within its kernel, well under a millisecond.
    for (size_t i = 48; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0.0f) << "sample " << i;
    for (int v = 0; v < Engine::kNumVoices; ++v)
        EXPECT_EQ(engine->GetVoice(v).ampEnv.value, 0.0f);

    // The voices play again as before.
    EventList note;
    note.Add(0, 0x90, 60, 127);
    const auto played = Render(4800, note);
    float replay = 0.0f;
    for (float s : played)
        replay = std::max(replay, std::fabs(s));
    EXPECT_GT(replay, 0.05f);
}

TEST_F(EngineFixture, ResetAllControllersCentresThePitchBend)
{
    EventList events;
    events.Add(0, 0xE0, 127, 127);
    events.Add(1, 0xB7, 121, 0);
    Render(16, events);
    for (int v = 0; v < Engine::kNumVoices; ++v)
        EXPECT_EQ(engine->GetVoice(v).pitchBend, 0.0f);
}

// Controllers 120-127 are channel-mode messages, never learnable; numbers
// above 127 (bad data bytes) are not controllers at all.
TEST_F(EngineFixture, ChannelModeMessagesNeverReachMidiLearn)
{
    struct Recorder final : ControlChangeHandler
    {
        void HandleControlChange(int controller, int) override { seen.push_back(controller); }
        std::vector<int> seen;
    } recorder;
    for (int controller : {0, 1, 64, 119, 120, 121, 122, 123, 127, 128, 200, 255})
    {
        const uint8_t message[] = {0xB3, static_cast<uint8_t>(controller), 64};
        engine->ProcessMidiMessage(message, 3, &recorder);
    }
    EXPECT_EQ(recorder.seen, (std::vector<int>{0, 1, 64, 119}));
}

// A voice asleep whose output filter has come to rest while its effects still
// settle (the default 10 Hz hi-pass takes seconds to reach exact zero) leaves
// that filter alone, and still renders the per-sample reference's samples and
// state: in mono (one voice's path) and in poly (four voices side by side,
// struck apart so that they sleep and settle at different times).
TEST(SleepingVoice, OutputFilterAtRestIsLeftAloneWhileTheEffectsSettle)
{
    auto same = [](const Biquad& a, const Biquad& b) {
        const double x[6] = {a.x1, a.x2, a.y1, a.y2, a.y, static_cast<double>(a.lastOutput)};
        const double y[6] = {b.x1, b.x2, b.y1, b.y2, b.y, static_cast<double>(b.lastOutput)};
        return std::memcmp(x, y, sizeof(x)) == 0;
    };
    for (const bool poly : {false, true})
    {
        SleepingVoiceReference reference;
        auto fast = std::make_unique<Engine>();
        auto plain = std::make_unique<Engine>();
        plain->SetShortcuts(false);
        plain->SetVoiceRenderer(&reference);
        for (Engine* e : {fast.get(), plain.get()})
        {
            ASSERT_TRUE(e->PrepareHostRate(48000.0));
            e->PostParameter(kArpActive, 0.0f);
            e->PostParameter(kPolyMode, poly ? 1.0f : 0.0f);
            e->ApplyPendingChanges();
        }
        const int voices = poly ? Engine::kNumVoices : 1;
        constexpr int kBlock = 512;
        std::vector<float> left[2], right[2];
        for (int k = 0; k < 2; ++k)
        {
            left[k].resize(kBlock);
            right[k].resize(kBlock);
        }
        for (int block = 0; block < 8 * 48000 / kBlock; ++block)
        {
            Engine* both[2] = {fast.get(), plain.get()};
            for (int k = 0; k < 2; ++k)
            {
                EventList notes;
                if (block % 28 == 0 && block / 28 < voices) // about 0.3 s apart
                    notes.Add(0, 0x90, static_cast<uint8_t>(48 + 7 * (block / 28)), 110);
                both[k]->Process(left[k].data(), right[k].data(), kBlock, notes);
            }
            ASSERT_EQ(std::memcmp(left[0].data(), left[1].data(), sizeof(float) * kBlock), 0)
                << (poly ? "poly" : "mono") << ", block " << block;
            ASSERT_EQ(std::memcmp(right[0].data(), right[1].data(), sizeof(float) * kBlock), 0)
                << (poly ? "poly" : "mono") << ", block " << block;
            for (int v = 0; v < voices; ++v)
            {
                const QuillmereController& a = fast->GetVoice(v);
                const QuillmereController& b = plain->GetVoice(v);
                ASSERT_TRUE(same(a.outputFilter, b.outputFilter) && same(a.effects.hiPass, b.effects.hiPass) &&
                            same(a.effects.lowShelf, b.effects.lowShelf) &&
                            same(a.effects.highShelf, b.effects.highShelf))
                    << (poly ? "poly" : "mono") << ", voice " << v << "'s filters differ after block " << block;
            }
        }
        for (int v = 0; v < voices; ++v)
        {
            const QuillmereController& voice = fast->GetVoice(v);
            // The span this is about: asleep, the output filter at rest, the
            // effects not yet.
            EXPECT_GT(voice.restingFilterPieces, 0u) << (poly ? "poly" : "mono") << ", voice " << v;
            EXPECT_FALSE(voice.effects.AtRest()) << (poly ? "poly" : "mono") << ", voice " << v;
        }
    }
}
