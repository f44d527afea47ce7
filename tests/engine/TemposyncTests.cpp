/*
 * Checks musical note lengths along the path a synced delay takes: a control value picks a table
 * entry and a straight, triplet or dotted form, which then becomes text, beats and a length in
 * samples. A quarter note counts as one beat. The tests hold no shared state, so they run in any
 * order.
 */
#include "Temposync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Quillmere::Temposync;

namespace
{
Temposync Note(int numerator, int denominator, bool triplet = false, bool dotted = false)
{
    Temposync t;
    t.numerator = numerator;
    t.denominator = denominator;
    t.triplet = triplet;
    t.dotted = dotted;
    return t;
}
} // namespace

TEST(Temposync, TextOfNoteValues)
{
    // A denominator of 1 is left out of the text, so 4/1 dotted reads "4D".
    EXPECT_EQ(Note(1, 16, true).ToString(), "1/16T");
    EXPECT_EQ(Note(1, 4).ToString(), "1/4");
    EXPECT_EQ(Note(1, 8, false, true).ToString(), "1/8D");
    EXPECT_EQ(Note(2, 1).ToString(), "2");
    EXPECT_EQ(Note(4, 1, false, true).ToString(), "4D");
    EXPECT_EQ(Note(1, 64).ToString(), "1/64");
    EXPECT_EQ(Note(1, 1).ToString(), "1");
}

TEST(Temposync, TableEntriesAndBeats)
{
    // Both arrays run parallel to the table. The loop bound comes from the class, so a larger
    // kTableSize needs new entries here or the loop reads past their ends.
    const char* const texts[] = {"1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8"};
    const double beats[] = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32};
    for (int i = 0; i < Temposync::kTableSize; ++i)
    {
        const Temposync t = Temposync::FromTable(i);
        EXPECT_EQ(t.ToString(), texts[i]);
        EXPECT_DOUBLE_EQ(t.Beats(), beats[i]); // no integer division: 1/64 is not 0
    }
    // An index outside the table yields the whole note, four beats, on either side of the range.
    for (const int outside : {-1, 10, 1000})
    {
        EXPECT_EQ(Temposync::FromTable(outside).ToString(), "1") << outside;
        EXPECT_DOUBLE_EQ(Temposync::FromTable(outside).Beats(), 4.0);
    }
    // The tolerance leaves room for a rounded triplet factor: 0.666666667 lies about 3.3e-10 above
    // 2/3.
    EXPECT_NEAR(Note(1, 4, true).Beats(), 2.0 / 3.0, 1.0e-9);
    EXPECT_DOUBLE_EQ(Note(1, 4, false, true).Beats(), 1.5);
}

TEST(Temposync, ControlValueSelectsEntryAndZone)
{
    struct Case
    {
        double control;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The control is scaled by 9.999; the integer part selects the entry and the fraction's third
    // selects triplet, straight or dotted. For 0.5 that gives 4.9995, so entry 4 with fraction
    // 0.9995, "1/4D".
    const Case cases[] = {
        {0.0, "1/64T"},          // zone 0 of entry 0
        {0.2 / 9.999, "1/64T"},
        {0.5 / 9.999, "1/64"},   // middle third: straight
        {0.8 / 9.999, "1/64D"},
        {2.1 / 9.999, "1/16T"},
        {4.5 / 9.999, "1/4"},
        {3.8 / 9.999, "1/8D"},
        {7.9992 / 9.999, "2D"},  // the delay's 0.8
        {0.5, "1/4D"},           // 4.9995: entry 4, top third
        {1.0, "8D"},
        {nan, "1"},               // unusable: 1/1 straight
        {inf, "1"},
        {-inf, "1"},
        {1.0e300, "1"},
        {-0.5, "1"},             // entry -4 does not exist, negative fraction: no zone
        {1.5, "1D"},             // entry 14 does not exist; the zone still applies
    };
    for (const Case& c : cases)
        EXPECT_EQ(Temposync::FromControl(c.control).ToString(), c.text) << c.control;
}

TEST(Temposync, LengthInSamplesAtTheEngineRate)
{
    struct Case
    {
        Temposync note;
        float tempo;
        double samples;
    };
    // At 120 a beat lasts 192000 / 2 = 96000 samples, and 1/16T is a sixth of that, 16000. The
    // last case gives about 59076.9, cut to 59076.
    const Case cases[] = {
        {Note(1, 4), 120.0f, 96000.0},
        {Note(1, 16, true), 120.0f, 16000.0},
        {Note(1, 8, false, true), 120.0f, 72000.0},
        {Note(1, 64), 120.0f, 6000.0},
        {Note(1, 4), 120.9f, 96000.0}, // the tempo's integer part
        {Note(1, 4), 1.0f, 11520000.0},
        {Note(1, 4, true), 130.0f, std::trunc(192000.0 / (130.0 / 60.0) * (0.666666667))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.note.LengthInSamples(192000.0, c.tempo), c.samples) << c.note.ToString() << " at " << c.tempo;
}
