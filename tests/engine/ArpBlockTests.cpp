/*
 * Checks the arpeggiator at three levels: its static step-length and read-out calculations through
 * tables, its parameter handling on a bare ArpBlock, and its note sequences through the ArpLoop
 * fixture. ArpLoop plays the engine's part: it applies key events, calls Tick, then Advance, and
 * moves its own sample clock `now`, with which the trigger callback stamps what sounds. Tests then
 * compare the recorded times, notes and voices with exact values, so a step that is one sample
 * late fails. Many tests also read or set the block's fields directly, which ties them to its
 * internal state as well as to what it plays.
 */
#include "ArpBlock.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Quillmere;

namespace
{
constexpr int kEngineRate = 192000;
constexpr int kStep50ms = 9600; // ArpSpeed 0, free, at the engine rate
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

constexpr int C = 60, E = 64, G = 67;

// One call of the block's trigger callback, stamped with the fixture's clock. Tests that drive a
// bare ArpBlock have no clock and store 0 as the time.
struct Trigger
{
    long long time;
    int voice;
    int note;
    float velocity;
};

// A key event at an absolute engine sample; velocity 0 releases the key.
struct KeyEvent
{
    long long time;
    int note;
    float velocity;
};

// Drives an ArpBlock the way the engine's block loop does: sub-chunks of at
// most `chunkSizes[k]` samples (cycled), cut short at every key event and at
// every arpeggiator step, events applied before the clock step of the
// sub-chunk that starts on their sample.
class ArpLoop : public ::testing::Test
{
protected:
    void SetUp() override { Restart(); }

    // A fresh arpeggiator at sample 0, active, free, 50 ms steps.
    void Restart()
    {
        arp = std::make_unique<ArpBlock>();
        now = 0;
        triggers.clear();
        triggers.reserve(1 << 12);
        // The callback gets no time from the block, so it reads `now`, which RunUntil moves only
        // after Advance. A trigger is therefore stamped with the first sample of its sub-chunk,
        // and that is exact only because sub-chunks are cut at each event and step.
        arp->TriggerCallback = [this](int voice, int note, float velocity) {
            triggers.push_back({now, voice, note, velocity});
        };
        arp->SetSamplerate(kEngineRate);
        arp->SetParameter(kArpSpeed, 0.0f);
        arp->SetParameter(kArpSync, 0.0f);
        arp->SetParameter(kArpActive, 1.0f);
    }

    // Renders until absolute engine sample `end`.
    void RunUntil(long long end, const std::vector<KeyEvent>& events = {},
                  const std::vector<int>& chunkSizes = {64})
    {
        // Rendering covers the samples from `now` up to but not including `end`. Events before
        // `now` are skipped, while one exactly at `now` still applies, because an earlier call
        // that stopped there never reached that sample. The list must be sorted by time.
        size_t next = 0;
        size_t chunk = 0;
        while (next < events.size() && events[next].time < now)
            ++next;
        while (now < end)
        {
            // `end - now` is at least 1 here, so the clock lands exactly on `end`. The sizes are
            // reused in turn, so the list must not be empty, or the modulo would divide by zero.
            long long s = std::min<long long>(end - now, chunkSizes[chunk++ % chunkSizes.size()]);
            // Applies each event that is due, then lets the first later one shorten the sub-chunk
            // so that the next pass starts on its sample. With `now` at 960 and a key at 1001, a
            // 64-sample chunk is cut to 41.
            for (; next < events.size(); ++next)
            {
                const KeyEvent& event = events[next];
                if (event.time > now)
                {
                    s = std::min(s, event.time - now);
                    break;
                }
                if (event.velocity > 0.0f)
                    arp->NoteOn(event.note, event.velocity);
                else
                    arp->NoteOff(event.note);
            }
            // Tick comes after the events, so a key pressed on this sample is already in the list
            // when a due step is played. It returns the distance to the next step, which limits
            // the chunk so that no step falls inside one. The lower bound of 1 keeps the loop
            // moving whatever Tick returns.
            s = std::max(1LL, std::min<long long>(s, arp->Tick()));
            arp->Advance(static_cast<int>(s));
            now += s;
        }
    }

    std::vector<int> Notes() const
    {
        std::vector<int> notes;
        for (const Trigger& t : triggers)
            notes.push_back(t.note);
        return notes;
    }

    std::vector<long long> Times() const
    {
        std::vector<long long> times;
        for (const Trigger& t : triggers)
            times.push_back(t.time);
        return times;
    }

    std::unique_ptr<ArpBlock> arp;
    std::vector<Trigger> triggers;
    long long now = 0;
};

// Every field a note event may touch, for "nothing changed" checks.
struct Snapshot
{
    // Holds copies rather than a reference, so the block can go on changing after the snapshot.
    // Key order and exact velocities are part of the comparison; settings such as the step length
    // are not.
    std::vector<std::pair<int, float>> held;
    int roundRobin, stepIndex, repeatCounter, octaveCounter, countdown;
    bool running;

    explicit Snapshot(const ArpBlock& a)
        : roundRobin(a.roundRobin), stepIndex(a.stepIndex), repeatCounter(a.repeatCounter),
          octaveCounter(a.octaveCounter), countdown(a.countdown), running(a.running)
    {
        for (const HeldNote& h : a.heldNotes)
            held.emplace_back(h.note, h.velocity);
    }
    bool operator==(const Snapshot& o) const
    {
        return held == o.held && roundRobin == o.roundRobin && stepIndex == o.stepIndex
               && repeatCounter == o.repeatCounter && octaveCounter == o.octaveCounter
               && countdown == o.countdown && running == o.running;
    }
};
} // namespace

// ---------------------------------------------------------------------------
// Step length and read-out

namespace
{
struct StepLengthCase
{
    int rate;
    float speed;
    bool sync;
    float tempo;
    int expected;
};

// Takes the array by reference so that its size is deduced and a table can grow without a separate
// count. The streamed inputs identify the failing row.
template <size_t N>
void CheckStepLengths(const StepLengthCase (&cases)[N])
{
    for (const auto& c : cases)
        EXPECT_EQ(ArpBlock::ComputeStepLength(c.rate, c.speed, c.sync, c.tempo), c.expected)
            << "rate " << c.rate << " speed " << c.speed << " sync " << c.sync << " tempo " << c.tempo;
}
} // namespace

TEST(ArpStepLength, FreeAndSyncedValues)
{
    // The synced rows follow from a quarter note of rate * 60 / BPM. At 120 BPM that is 96000
    // samples; a 1/64 triplet is 96000 / 16 * 2 / 3 = 4000, and 8 dotted whole notes are 48
    // quarters, 4608000. A tempo of 90.7 counts as 90 and gives 128000; 59.9 counts as 59 and
    // gives 195254, where an integer 60 / 59 would have given 192000.
    const StepLengthCase cases[] = {
        {kEngineRate, 0.0f, false, 120.0f, 9600},     // 50 ms
        {kEngineRate, 1.0f, false, 120.0f, 195840},   // 1020 ms
        {kEngineRate, 0.0f, false, 1.0f, 9600},       // free ignores the tempo
        {48000, 0.0f, false, 120.0f, 2400},           // samples of the rate it was given
        {kEngineRate, 0.45f, true, 120.0f, 96000},    // 1/4
        {kEngineRate, 0.5f, true, 120.0f, 144000},    // 1/4 dotted
        {kEngineRate, 0.0f, true, 120.0f, 4000},      // 1/64 triplet, the shortest
        {kEngineRate, 1.0f, true, 120.0f, 4608000},   // 8 dotted, the longest
        {kEngineRate, 0.45f, true, 90.7f, 128000},    // whole BPM only
        {kEngineRate, 0.45f, true, 59.9f, 195254},    // below 60: no integer division
        {kEngineRate, 0.45f, true, 1.0f, 11520000},
        {kEngineRate, 1.0f, true, 1.0f, 552960000},   // longest reachable: still exact
    };
    CheckStepLengths(cases);
}

TEST(ArpStepLength, AbsurdInputsStayInRange)
{
    // One below the value Tick returns when no step is coming, so that even a clamped length can't
    // be mistaken for an idle clock.
    constexpr int kLongest = ArpBlock::kNoStepPending - 1;
    // Each row must end between 1 and kLongest. A length of 0 would leave the next step due at
    // once, and the last row's true length, the largest int times 60 * 48, is far beyond the range
    // of int.
    const StepLengthCase cases[] = {
        {kEngineRate, kNaN, false, 120.0f, 1},
        {kEngineRate, 1.0e30f, false, 120.0f, kLongest},
        {kEngineRate, -1.0e30f, false, 120.0f, 1},
        {kEngineRate, 0.45f, true, 0.0f, 11520000},    // tempo taken as 1
        {kEngineRate, 0.45f, true, kNaN, 11520000},
        {kEngineRate, 0.45f, true, 1.0e30f, 1},
        {kEngineRate, kNaN, true, 120.0f, 384000},     // falls back to 1/1
        {std::numeric_limits<int>::max(), 1.0f, true, 1.0f, kLongest},
    };
    CheckStepLengths(cases);
}

TEST(ArpSpeedReadout, FreeAndSyncedTexts)
{
    struct Case
    {
        float speed;
        bool sync;
        const char* expected;
    };
    // Synced speeds select a note value, with D for dotted and T for triplet. A synced NaN reads
    // as one whole note, the same fallback that gives 384000 samples at 120 BPM above. The last
    // row shows that a huge free speed is capped in the text too.
    const Case cases[] = {
        {0.0f, false, "50 ms"},   {1.0f, false, "1020 ms"}, {0.5f, false, "283 ms"},
        {0.45f, true, "1/4"},     {0.5f, true, "1/4D"},     {0.0f, true, "1/64T"},
        {1.0f, true, "8D"},       {0.65f, true, "1"},       {kNaN, false, "50 ms"},
        {kNaN, true, "1"},        {1.0e30f, false, "1000000000 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArpBlock::SpeedReadout(c.speed, c.sync), c.expected) << c.speed << " sync " << c.sync;
}

// ---------------------------------------------------------------------------
// Parameters

TEST(ArpParameters, RepeatAndOctaveThresholds)
{
    struct Case
    {
        float value;
        int expected;
    };
    // The range from 0 to 1 is split into quarters that give 1 to 4, and values outside it clamp
    // to the nearest end. Exactly 0.5 still belongs to the lower step and gives 2.
    const Case cases[] = {{0.0f, 1},  {0.24f, 1}, {0.26f, 2}, {0.5f, 2},   {0.51f, 3},
                          {0.74f, 3}, {0.76f, 4}, {1.0f, 4},  {-3.0f, 1},  {1.0e30f, 4}};
    for (const Case& c : cases)
    {
        ArpBlock arp;
        arp.SetParameter(kArpRepeat, c.value);
        arp.SetParameter(kArpOct, c.value);
        EXPECT_EQ(arp.repeat, c.expected) << c.value;
        EXPECT_EQ(arp.octaves, c.expected) << c.value;
    }
}

TEST(ArpParameters, SwitchThresholds)
{
    struct Case
    {
        int index;
        float value;
        // A pointer to member lets one table cover three different flags.
        bool ArpBlock::*field;
        bool expected;
    };
    // The thresholds differ: sync turns on for 1e-6 and even for -0.2, so only zero is off among
    // these values, while active and poly switch at 0.5.
    const Case cases[] = {
        {kArpSync, 0.0f, &ArpBlock::sync, false},     {kArpSync, 1.0e-6f, &ArpBlock::sync, true},
        {kArpSync, 0.3f, &ArpBlock::sync, true},      {kArpSync, -0.2f, &ArpBlock::sync, true},
        {kArpActive, 0.49f, &ArpBlock::active, false}, {kArpActive, 0.5f, &ArpBlock::active, true},
        {kPolyMode, 0.49f, &ArpBlock::poly, false},   {kPolyMode, 0.5f, &ArpBlock::poly, true},
    };
    for (const Case& c : cases)
    {
        ArpBlock arp;
        // Starting from the opposite value means a row passes only if SetParameter really writes
        // the flag, even where the expected value is also the default.
        arp.*c.field = !c.expected;
        arp.SetParameter(c.index, c.value);
        EXPECT_EQ(arp.*c.field, c.expected) << "index " << c.index << " value " << c.value;
    }
}

TEST(ArpParameters, SpeedAndSyncRecomputeTheStepAndArePublished)
{
    // The length must follow every change of speed, sync or rate at once, and the published copies
    // must follow speed and sync. The steps go back and forth between modes to show that the
    // read-out is formed from the current pair: 0.5 reads as 1/4D when synced and as 283 ms when
    // free.
    ArpBlock arp;
    EXPECT_EQ(arp.GetPublishedSpeed(), 0.0f);
    EXPECT_FALSE(arp.GetPublishedSync());

    arp.SetParameter(kArpSpeed, 1.0f);
    EXPECT_EQ(arp.stepLength, 195840);
    arp.SetParameter(kArpSync, 1.0f);
    EXPECT_EQ(arp.stepLength, 4608000);
    EXPECT_EQ(arp.GetPublishedSpeed(), 1.0f);
    EXPECT_TRUE(arp.GetPublishedSync());
    EXPECT_EQ(arp.GetPublishedReadout(), "8D");

    arp.SetParameter(kArpSpeed, 0.5f);
    EXPECT_EQ(arp.stepLength, 144000);
    EXPECT_EQ(arp.GetPublishedReadout(), "1/4D");

    arp.SetParameter(kArpSync, 0.0f);
    EXPECT_EQ(arp.stepLength, ArpBlock::ComputeStepLength(kEngineRate, 0.5f, false, 120.0f));
    EXPECT_EQ(arp.GetPublishedReadout(), "283 ms");

    arp.SetSamplerate(48000);
    EXPECT_EQ(arp.stepLength, ArpBlock::ComputeStepLength(48000, 0.5f, false, 120.0f));
}

TEST(ArpParameters, NonFiniteValuesAndOtherIndicesChangeNothing)
{
    // Repeat and sync are moved off their defaults first, so a reset would show as well as a stray
    // write. Octaves, active and poly stay at theirs: an infinity that got through would be
    // expected to clamp to 4 octaves, as 1e30 does.
    ArpBlock arp;
    arp.SetParameter(kArpSpeed, 0.45f);
    arp.SetParameter(kArpSync, 1.0f);
    arp.SetParameter(kArpRepeat, 1.0f);
    const int length = arp.stepLength;

    for (float bad : {kNaN, kInf, -kInf})
        for (int index : {int(kArpRepeat), int(kArpOct), int(kArpSpeed), int(kArpSync), int(kArpActive),
                          int(kPolyMode)})
            arp.SetParameter(index, bad);
    for (int index : {int(kMode), int(kDecay), int(kDelaySync), int(kClickMode), -1, 51, 1000})
        arp.SetParameter(index, 1.0f);

    EXPECT_EQ(arp.speed, 0.45f);
    EXPECT_TRUE(arp.sync);
    EXPECT_EQ(arp.stepLength, length);
    EXPECT_EQ(arp.repeat, 4);
    EXPECT_EQ(arp.octaves, 1);
    EXPECT_FALSE(arp.active);
    EXPECT_FALSE(arp.poly);
    EXPECT_EQ(arp.GetPublishedSpeed(), 0.45f);
}

TEST(ArpTempo, RecomputesOnlyOnAChangeAndIgnoresUnusableTempos)
{
    ArpBlock arp;
    arp.SetParameter(kArpSpeed, 0.45f);
    arp.SetParameter(kArpSync, 1.0f);
    // A synced speed of 0.45 is a quarter note, so the length in samples is 192000 * 60 / BPM:
    // 96000 at 120 BPM and 192000 at 60.
    EXPECT_EQ(arp.stepLength, 96000); // default 120 BPM

    arp.SetTempo(60.0f);
    EXPECT_EQ(arp.stepLength, 192000);

    arp.stepLength = 777; // marker: an unchanged tempo must not recompute
    arp.SetTempo(60.0f);
    EXPECT_EQ(arp.stepLength, 777);

    // The marker 777 is still in place, so this loop proves both that the stored tempo stays and
    // that nothing is recomputed. Finite tempos below 1, such as 0.5, are refused just like NaN
    // and infinity.
    for (float bad : {0.5f, 0.0f, -120.0f, kNaN, kInf})
    {
        arp.SetTempo(bad);
        EXPECT_EQ(arp.tempo, 60.0f) << bad;
        EXPECT_EQ(arp.stepLength, 777) << bad;
    }

    arp.SetTempo(120.0f);
    EXPECT_EQ(arp.stepLength, 96000);

    // Turning sync off recomputes the length, which replaces the marker-style checks above with a
    // real free length. That length doesn't depend on tempo, so the expected value may use 120
    // although the block is now at 77.
    arp.SetParameter(kArpSync, 0.0f);
    arp.SetTempo(77.0f);
    EXPECT_EQ(arp.stepLength, ArpBlock::ComputeStepLength(kEngineRate, 0.45f, false, 120.0f));
}

// ---------------------------------------------------------------------------
// Sequences

TEST_F(ArpLoop, PlaysHeldKeysInPressOrderWithRepeatsAndOctaves)
{
    struct Case
    {
        const char* name;
        std::vector<int> keys;
        float repeatValue, octaveValue;
        std::vector<int> expected;
    };
    // Repeats change fastest, then keys, then octaves. With C E G, 2 repeats and 2 octaves, the
    // cycle is 2 * 3 * 2 = 12 steps, so the 13th and 14th entries are C C again and show the wrap.
    // The value 0.3 selects 2, 0.6 selects 3 and 1.0 selects 4.
    const Case cases[] = {
        {"C E G, repeat 2, octaves 2", {C, E, G}, 0.3f, 0.3f,
         {C, C, E, E, G, G, C + 12, C + 12, E + 12, E + 12, G + 12, G + 12, C, C}},
        {"pressed G C E: not sorted", {G, C, E}, 0.0f, 0.0f, {G, C, E, G, C, E, G}},
        {"one key over 3 octaves", {C}, 0.0f, 0.6f, {C, C + 12, C + 24, C, C + 12}},
        {"repeat 3", {C, E}, 0.6f, 0.0f, {C, C, C, E, E, E, C}},
        {"repeat 4, octaves 4", {C}, 1.0f, 1.0f,
         {C, C, C, C, C + 12, C + 12, C + 12, C + 12, C + 24, C + 24, C + 24, C + 24, C + 36, C + 36,
          C + 36, C + 36, C}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        arp->SetParameter(kArpRepeat, c.repeatValue);
        arp->SetParameter(kArpOct, c.octaveValue);

        std::vector<KeyEvent> events;
        // All keys go down on sample 0. The first one plays step 0 itself and the others join the
        // list before the next step. Velocities of 0.1, 0.2, 0.3 tell the keys apart later.
        for (size_t i = 0; i < c.keys.size(); ++i)
            events.push_back({0, c.keys[i], 0.1f * float(i + 1)});
        const long long steps = static_cast<long long>(c.expected.size());
        // Step i falls on i * 9600, and it is played only when a sub-chunk starts there, hence the
        // extra sample. For 14 steps the end is 13 * 9600 + 1 = 124801.
        RunUntil((steps - 1) * kStep50ms + 1, events);

        EXPECT_EQ(Notes(), c.expected);
        for (size_t i = 0; i < triggers.size(); ++i)
        {
            EXPECT_EQ(triggers[i].time, static_cast<long long>(i) * kStep50ms);
            // Each step carries its key's own velocity.
            size_t key = 0;
            // Finds the key a trigger came from by ignoring octaves. This works because no two
            // keys in a case share a pitch class; two an octave apart would both match the first.
            while (key < c.keys.size() && (triggers[i].note - c.keys[key]) % 12 != 0)
                ++key;
            ASSERT_LT(key, c.keys.size());
            EXPECT_EQ(triggers[i].velocity, 0.1f * float(key + 1));
        }
    }
}

TEST_F(ArpLoop, ReleasingAKeyKeepsThePositionInTheSequence)
{
    struct Case
    {
        const char* name;
        long long releaseTime;
        int released;
        std::vector<int> expected; // whole sequence, first steps included
    };
    // The release falls 100 samples after a step, so the position is that of the key just played.
    // Releasing E from C E G while at index 1 leaves C G with the index on G; the next step moves
    // on and wraps to C, then plays G.
    const Case cases[] = {
        // The index keeps its place, which now holds E: E is passed over once.
        {"C playing, release C", 100, C, {C, G, E, G, E}},
        // The index moves back to the end of the shorter list.
        {"G playing, release G", 2 * kStep50ms + 100, G, {C, E, G, C, E, C, E}},
        {"E playing, release E", kStep50ms + 100, E, {C, E, C, G, C, G}},
        // The playing note is followed to its new place.
        {"E playing, release C", kStep50ms + 100, C, {C, E, G, E, G, E}},
        {"C playing, release G", 100, G, {C, E, C, E, C}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        const std::vector<KeyEvent> events = {
            {0, C, 0.5f}, {0, E, 0.5f}, {0, G, 0.5f}, {c.releaseTime, c.released, 0.0f}};
        const long long steps = static_cast<long long>(c.expected.size());
        RunUntil((steps - 1) * kStep50ms + 1, events);
        EXPECT_EQ(Notes(), c.expected);
    }
}

TEST_F(ArpLoop, AKeyPressedTwiceIsListedOnceWithItsFirstVelocity)
{
    // The second press of C comes while C is still held, so it is ignored and its 0.9 is lost. The
    // third step, at 19200, is C again and still carries 0.25.
    RunUntil(2 * kStep50ms + 1, {{0, C, 0.25f}, {10, E, 0.5f}, {20, C, 0.9f}});
    ASSERT_EQ(arp->heldNotes.size(), 2u);
    EXPECT_EQ(arp->heldNotes[0].note, C);
    EXPECT_EQ(arp->heldNotes[0].velocity, 0.25f);
    EXPECT_EQ(Notes(), (std::vector<int>{C, E, C}));
    EXPECT_EQ(triggers[2].velocity, 0.25f);
}

TEST_F(ArpLoop, NoteOffOfAKeyNotHeldChangesNothing)
{
    arp->NoteOff(C); // empty list
    EXPECT_TRUE(arp->heldNotes.empty());
    EXPECT_FALSE(arp->running);

    // Stops 500 samples after the second step, so the position and the countdown are both away
    // from zero and a wrongful reset would be seen. C + 12 checks that keys are matched by exact
    // note number, not by pitch class.
    RunUntil(kStep50ms + 500, {{0, C, 0.5f}, {0, E, 0.5f}});
    const Snapshot before(*arp);
    arp->NoteOff(G);
    arp->NoteOff(C + 12);
    EXPECT_TRUE(Snapshot(*arp) == before);
}

TEST_F(ArpLoop, ReleasingTheLastKeyResetsAndTheNextKeySoundsAtOnce)
{
    arp->SetParameter(kArpRepeat, 1.0f);
    // The end lies before 50745, where a fifth E would be due, so exactly four are expected.
    RunUntil(50000, {{0, C, 0.5f}, {5000, C, 0.0f}, {12345, E, 0.7f}});
    // C at its press, nothing at 9600 (released), E at its own press time
    // rather than on the old clock, then E's own clock.
    EXPECT_EQ(Times(), (std::vector<long long>{0, 12345, 12345 + kStep50ms, 12345 + 2 * kStep50ms,
                                               12345 + 3 * kStep50ms}));
    EXPECT_EQ(Notes(), (std::vector<int>{C, E, E, E, E}));

    RunUntil(60000, {{55555, E, 0.0f}});
    EXPECT_TRUE(arp->heldNotes.empty());
    EXPECT_FALSE(arp->running);
    EXPECT_EQ(arp->stepIndex, 0);
    EXPECT_EQ(arp->repeatCounter, 0);
    EXPECT_EQ(arp->octaveCounter, 0);
    EXPECT_EQ(arp->countdown, 0);
}

TEST_F(ArpLoop, FirstKeySoundsOnItsOwnSampleAndLaterKeysWaitForTheClock)
{
    // Neither press falls on a multiple of the 64-sample chunk. E, pressed at 5003, must not sound
    // until the clock set by C reaches 10601.
    RunUntil(3 * kStep50ms, {{1001, C, 0.5f}, {5003, E, 0.5f}});
    EXPECT_EQ(Times(), (std::vector<long long>{1001, 1001 + kStep50ms, 1001 + 2 * kStep50ms}));
    EXPECT_EQ(Notes(), (std::vector<int>{C, E, C}));
}

TEST_F(ArpLoop, AKeyArrivingOnADueStepTakesThatStepOnce)
{
    // E lands exactly where the clock's next step falls: the note-on takes
    // the step itself, and the clock does not fire a second one there.
    RunUntil(kStep50ms, {{0, C, 0.5f}});
    // The last Advance has brought the countdown to 0, but no Tick has followed, so the step is
    // due and not yet played. The NoteOn below meets exactly that state.
    ASSERT_EQ(arp->countdown, 0);
    ASSERT_EQ(triggers.size(), 1u);
    arp->NoteOn(E, 0.5f);
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[1].note, E);
    EXPECT_EQ(arp->countdown, kStep50ms);

    RunUntil(2 * kStep50ms + 1);
    EXPECT_EQ(Times(), (std::vector<long long>{0, kStep50ms, 2 * kStep50ms}));
    EXPECT_EQ(Notes(), (std::vector<int>{C, E, C}));
}

TEST_F(ArpLoop, StepsStayExactlyOneLengthApartAcrossOddSubChunks)
{
    struct Case
    {
        const char* name;
        float speed;
        bool sync;
        float tempo;
        std::vector<int> chunks;
    };
    const Case cases[] = {
        {"free 50 ms, 64", 0.0f, false, 120.0f, {64}},
        {"free, odd sizes", 0.37f, false, 120.0f, {1, 63, 17, 5, 64, 33, 7, 49, 3, 61}},
        {"synced 1/64T at 133 BPM, primes", 0.0f, true, 133.0f, {31, 37, 41, 43, 47, 53, 59, 61}},
        {"synced 1/16D at 97 BPM, single samples and 13", 0.29f, true, 97.0f, {1, 13, 1, 1, 64}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        arp->SetParameter(kArpSpeed, c.speed);
        arp->SetParameter(kArpSync, c.sync ? 1.0f : 0.0f);
        arp->SetTempo(c.tempo);
        // The length is read back rather than written into the table. It must exceed 64, the
        // largest chunk, so that steps fall across many sub-chunks and E arrives well before the
        // second step.
        const long long length = arp->stepLength;
        ASSERT_GT(length, 64);

        constexpr long long kStart = 777;
        constexpr int kSteps = 25;
        RunUntil(kStart + (kSteps - 1) * length + 1, {{kStart, C, 0.5f}, {kStart + 3, E, 0.5f}}, c.chunks);
        ASSERT_EQ(triggers.size(), static_cast<size_t>(kSteps));
        // Times are checked against the start plus i whole lengths, not against the previous
        // trigger, so small errors add up: one sample lost per step would show as 24 on the last.
        for (size_t i = 0; i < triggers.size(); ++i)
            EXPECT_EQ(triggers[i].time, kStart + static_cast<long long>(i) * length) << "step " << i;
    }
}

TEST_F(ArpLoop, ANewStepLengthAppliesFromTheNextStep)
{
    arp->SetParameter(kArpSync, 1.0f); // speed 0: 1/64T, 4000 samples at 120 BPM
    ASSERT_EQ(arp->stepLength, 4000);
    // At sample 1000 the pending step still has 3000 samples to go. The new length must leave that
    // countdown alone, so the step stays at 4000 and the 9000-sample spacing begins after it.
    RunUntil(1000, {{0, C, 0.5f}});
    arp->SetParameter(kArpSpeed, 0.1f); // 1/64 dotted: 9000 samples
    ASSERT_EQ(arp->stepLength, 9000);
    RunUntil(4000 + 2 * 9000 + 1);
    EXPECT_EQ(Times(), (std::vector<long long>{0, 4000, 13000, 22000}));

    // The step at 22000 has already loaded 9000, so the next one stays at 31000. Only the one
    // after it uses the doubled 18000 and falls on 49000.
    arp->SetTempo(60.0f); // synced: doubles from the next step on
    RunUntil(22000 + 9000 + 18000 + 1);
    EXPECT_EQ(Times(), (std::vector<long long>{0, 4000, 13000, 22000, 31000, 49000}));
}

TEST_F(ArpLoop, NegativeNotesTakeTheirStepSilentlyAndHighNotesPassUnchanged)
{
    arp->SetParameter(kArpOct, 0.3f); // 2 octaves
    // The sign is judged after the octave is added: -20 + 12 = -8 is still silent. A silent note
    // uses up its step, which is why 200 waits until 9600, and 212 shows that notes above 127 are
    // not clamped.
    RunUntil(4 * kStep50ms + 1, {{0, -20, 0.5f}, {0, 200, 0.6f}});
    // Steps: -20 (silent), 200, then an octave up: -8 (silent), 212, -20 (silent).
    EXPECT_EQ(Times(), (std::vector<long long>{kStep50ms, 3 * kStep50ms}));
    EXPECT_EQ(Notes(), (std::vector<int>{200, 212}));
}

TEST_F(ArpLoop, SwitchingOffEmptiesTheListAtTheNextTick)
{
    RunUntil(3000, {{0, C, 0.5f}, {0, E, 0.5f}});
    // Remembered to show that the list is emptied without giving up its buffer, so later presses
    // need no allocation.
    const HeldNote* storage = arp->heldNotes.data();

    // The parameter change only sets the flag; the list is cleared when Tick next runs. Until then
    // the countdown stays frozen too.
    arp->SetParameter(kArpActive, 0.0f);
    EXPECT_EQ(arp->heldNotes.size(), 2u); // not before the clock runs
    const int countdown = arp->countdown;
    arp->Advance(64);
    EXPECT_EQ(arp->countdown, countdown); // an inactive clock does not count

    EXPECT_EQ(arp->Tick(), ArpBlock::kNoStepPending);
    EXPECT_TRUE(arp->heldNotes.empty());
    EXPECT_FALSE(arp->running);
    EXPECT_EQ(arp->heldNotes.data(), storage); // emptied, capacity kept

    // Keys held while off are not arpeggiated when it comes back on.
    triggers.clear();
    arp->SetParameter(kArpActive, 1.0f);
    EXPECT_EQ(arp->Tick(), ArpBlock::kNoStepPending);
    RunUntil(now + 2 * kStep50ms);
    EXPECT_TRUE(triggers.empty());
}

TEST_F(ArpLoop, ANoteOnRightAfterSwitchingOffPlaysDirectlyAndEmptiesTheList)
{
    // No Tick runs between switching off and the note, so NoteOn has to clear the old list itself.
    // G sounds directly and doesn't join the list.
    RunUntil(3000, {{0, C, 0.5f}, {0, E, 0.5f}});
    arp->SetParameter(kArpActive, 0.0f);
    triggers.clear();
    arp->NoteOn(G, 0.75f);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].note, G);
    EXPECT_EQ(triggers[0].velocity, 0.75f);
    EXPECT_TRUE(arp->heldNotes.empty());
    EXPECT_FALSE(arp->running);
    EXPECT_EQ(arp->countdown, 0);
}

TEST(ArpClock, AdvanceCountsDownToZeroOnlyWhileActive)
{
    ArpBlock arp;
    arp.SetParameter(kArpActive, 1.0f);
    // The countdown is set by hand to isolate Advance: it stops at 0 instead of going negative,
    // ignores a negative count, and does nothing while inactive.
    arp.countdown = 100;
    arp.Advance(30);
    EXPECT_EQ(arp.countdown, 70);
    arp.Advance(500);
    EXPECT_EQ(arp.countdown, 0);
    arp.countdown = 100;
    arp.Advance(-50);
    EXPECT_EQ(arp.countdown, 100);
    arp.SetParameter(kArpActive, 0.0f);
    arp.Advance(30);
    EXPECT_EQ(arp.countdown, 100);

    arp.SetParameter(kArpActive, 1.0f);
    arp.countdown = 0;
    EXPECT_EQ(arp.Tick(), ArpBlock::kNoStepPending); // active, nothing held
    EXPECT_EQ(arp.countdown, 0);
}

// ---------------------------------------------------------------------------
// Voice allocation

TEST(ArpVoices, DirectNotesRotateInPolyAndUseVoiceZeroInMono)
{
    struct Case
    {
        float polyValue;
        int expectedVoice;
    };
    // Rotation 1, 2, 3, 0, 1; a mono note plays 0 and leaves the counter at
    // 0, so poly continues with voice 1.
    const Case cases[] = {{1, 1}, {1, 2}, {1, 3}, {1, 0}, {1, 1}, {1, 2},
                          {0, 0}, {0, 0}, {1, 1}, {1, 2}};
    ArpBlock arp;
    std::vector<Trigger> triggers;
    arp.TriggerCallback = [&](int voice, int note, float velocity) { triggers.push_back({0, voice, note, velocity}); };
    int note = 40;
    for (const Case& c : cases)
    {
        arp.SetParameter(kPolyMode, c.polyValue);
        arp.NoteOn(note, 0.5f);
        ASSERT_FALSE(triggers.empty());
        EXPECT_EQ(triggers.back().voice, c.expectedVoice) << "note " << note;
        EXPECT_EQ(triggers.back().note, note);
        EXPECT_EQ(triggers.back().velocity, 0.5f);
        // The counter holds the voice last used, and a poly note moves it on before playing. That
        // is why a new block, whose counter is 0, starts with voice 1.
        EXPECT_EQ(arp.roundRobin, c.expectedVoice);
        ++note;
    }
    EXPECT_EQ(triggers.size(), std::size(cases));
}

TEST_F(ArpLoop, StepsContinueTheRotationOfDirectNotes)
{
    arp->SetParameter(kArpActive, 0.0f);
    arp->SetParameter(kPolyMode, 1.0f);
    arp->NoteOn(C, 0.5f); // voice 1
    arp->NoteOn(E, 0.5f); // voice 2
    arp->SetParameter(kArpActive, 1.0f);
    // Only G is in the list, since C and E were played while the arpeggiator was off. G's press
    // takes voice 3, and the steps at 9600, 19200 and 28800 take 0, 1 and 2.
    RunUntil(3 * kStep50ms + 1, {{0, G, 0.5f}});
    std::vector<int> voices;
    for (const Trigger& t : triggers)
        voices.push_back(t.voice);
    EXPECT_EQ(voices, (std::vector<int>{1, 2, 3, 0, 1, 2}));

    arp->SetParameter(kPolyMode, 0.0f);
    triggers.clear();
    // The clock stands at 28801, so the next 28800 samples hold the steps at 38400, 48000 and
    // 57600.
    RunUntil(now + 3 * kStep50ms);
    ASSERT_EQ(triggers.size(), 3u);
    for (const Trigger& t : triggers)
        EXPECT_EQ(t.voice, 0);
    EXPECT_EQ(arp->roundRobin, 0);
}

// ---------------------------------------------------------------------------
// Storage and defaults

TEST(ArpStorage, EveryNoteNumberFitsWithoutGrowingTheList)
{
    ArpBlock arp;
    // A vector doesn't reallocate while its size stays within its capacity, so room for 256 keys
    // up front covers every note number used here. The unchanged data pointer confirms it after
    // filling and again after emptying.
    ASSERT_GE(arp.heldNotes.capacity(), 256u);
    const HeldNote* storage = arp.heldNotes.data();
    arp.SetParameter(kArpActive, 1.0f);
    for (int note = 0; note < 256; ++note)
        arp.NoteOn(note, 0.5f);
    EXPECT_EQ(arp.heldNotes.size(), 256u);
    EXPECT_EQ(arp.heldNotes.data(), storage);
    for (int note = 0; note < 256; ++note)
        arp.NoteOff(note);
    EXPECT_TRUE(arp.heldNotes.empty());
    EXPECT_FALSE(arp.running);
    EXPECT_EQ(arp.heldNotes.data(), storage);
}

TEST(ArpDefaults, StartIdleAndTolerateAMissingTrigger)
{
    ArpBlock arp;
    EXPECT_EQ(arp.sampleRate, 192000);
    EXPECT_EQ(arp.tempo, 120.0f);
    EXPECT_EQ(arp.stepLength, 24000);
    EXPECT_EQ(arp.repeat, 1);
    EXPECT_EQ(arp.octaves, 1);
    EXPECT_EQ(arp.voiceCount, 4);
    EXPECT_EQ(arp.roundRobin, 0);
    EXPECT_FALSE(arp.active);
    EXPECT_FALSE(arp.poly);
    EXPECT_FALSE(arp.sync);
    EXPECT_FALSE(arp.running);

    arp.NoteOn(C, 0.5f); // the default trigger does nothing
    // Calling an empty std::function throws, so the block has to check the callback before using
    // it, both for the direct note and for the arpeggiated one below.
    arp.TriggerCallback = nullptr;
    arp.NoteOn(C, 0.5f);
    arp.SetParameter(kArpActive, 1.0f);
    arp.NoteOn(C, 0.5f);
    EXPECT_TRUE(arp.running);
    // The first key has already taken its step and loaded a full length, so Tick plays nothing and
    // returns all 24000 samples.
    EXPECT_EQ(arp.Tick(), 24000);
}
