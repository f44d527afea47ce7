/*
 * Pins the parameter table and the conversions from normalized 0..1 values to display text and
 * engine values. The first test ties each index to its ID, label and default, and the later tests
 * use those same indices to call FormatParameter, FormatParameterLimited and ScaleParam. Expected
 * results are written out as literals, so a changed range, curve or rounding fails here instead of
 * moving along with the code. The tests only read the table and share no mutable state, so their
 * order does not matter.
 */
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Quillmere;

// Saved projects and preset files store these IDs: changing one loses the
// value of that parameter in every existing song.
TEST(ParameterTable, IdsNamesAndDefaultsArePinned)
{
    struct Row { int index; const char* id; const char* label; float def; };
    // A selection, not the whole table: a parameter without a row, such as kDecay, gets only the
    // lookup and range checks of the second loop.
    const Row rows[] = {
        {kMode, "Mode", "Mode", 0.0f},
        {kTune, "Tune", "Tune", 0.5f},
        {kSweepSpeed, "SweepSpeed", "Sweep Speed", 0.5f},
        {kSweepDirection, "SweepDirection", "Sweep Direction", 0.5f},
        {kSampleAndHold, "SampleAndHold", "Sample & Hold", 0.5f},
        {kOutput, "Output", "Output", 0.82f},
        {kVelocity, "Velocity", "Velocity", 1.0f},
        {kXFreqB, "XFreqB", "Freq B", 0.5f},
        {kXFbE, "XFbE", "Fb E", 0.5f},
        {kMatrixShFilter, "MatrixShFilter", "S/H Filter", 0.0f},
        {kMatrixShPitch, "MatrixShPitch", "S/H Pitch", 0.5f},
        {kMatrixLfoDecay, "MatrixLfoDecay", "LFO Decay", 0.0f},
        {kLfo10x, "Lfo10x", "LFO 10x Speed", 0.0f},
        {kPitchBend, "PitchBend", "Pitch Bend", 0.5f},
        {kArpOct, "ArpOct", "Arp Octave", 0.5f},
        {kArpActive, "ArpActive", "Arp Active", 0.5f},
        {kFxRedux, "FxRedux", "Fx Redux", 1.0f},
        {kFxHiPass, "FxHiPass", "Fx Hi Pass", 0.0f},
        {kDelayFb, "DelayFb", "Delay Feedback", 0.5f},
        {kDelayMix, "DelayMix", "Delay Mix", 0.0f},
        {kPolyMode, "PolyMode", "Poly Mode", 0.0f},
        {kRetriggerLfo, "RetriggerLfo", "Retrigger LFO", 0.0f},
        {kClickMode, "ClickMode", "Click Mode", 0.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.id);
        EXPECT_STREQ(ParameterIds[row.index], row.id);
        EXPECT_STREQ(ParameterLabel[row.index], row.label);
        // Compared exactly, without a tolerance: 0.82f must be stored as that very float.
        EXPECT_EQ(parameterDefaults[row.index], row.def);
        EXPECT_EQ(FindParameterIndex(row.id), row.index);
    }

    // Every ID is unique and every default lies on the 0..1 range.
    for (int i = 0; i < kNumParameters; ++i)
    {
        // The round trip proves uniqueness: if entries 3 and 7 shared an ID, both lookups would
        // return the same index and one of the two would fail. A NaN default would fail as well,
        // since both range comparisons are false for it.
        EXPECT_EQ(FindParameterIndex(ParameterIds[i]), i) << ParameterIds[i];
        EXPECT_GE(parameterDefaults[i], 0.0f);
        EXPECT_LE(parameterDefaults[i], 1.0f);
    }
    // Lookup is case-sensitive, and -1 means not found.
    EXPECT_EQ(FindParameterIndex("mode"), -1);
}

// One value and the exact text expected for it. The index is a plain int so that rows can also
// hold positions outside the table, such as -1.
struct TextCase
{
    int index;
    float value;
    const char* text;
};

TEST(FormatParameter, ValueTexts)
{
    // Switches do not share one threshold in their text: kDelaySync already reads On at 0.2, while
    // kLfo10x still reads Off at 0.49.
    const TextCase cases[] = {
        {kMode, 0.0f, "A"}, {kMode, 1.0f, "F"}, {kMode, 0.5f, "C"},
        {kTune, 0.999f, "99%"}, {kTune, 1.0f, "100%"}, {kDecay, 0.0f, "0%"},
        // The stored float is truncated: 0.29f is 0.2899999...
        {kWidth, 0.29f, "28%"},
        {kSweepSpeed, 0.5f, "26%"}, {kSweepSpeed, 1.0f, "100%"},
        {kSweepDirection, 0.0f, "Up"}, {kSweepDirection, 0.3f, "Down"},
        {kLfoSpeed, 0.5f, "10.08 Hz"}, {kLfoSpeed, 0.0f, "0.10 Hz"}, {kLfoSpeed, 1.0f, "50.00 Hz"},
        {kLfoWaveform, 0.0f, "Square"}, {kLfoWaveform, 0.5f, "Triangle"},
        {kSampleAndHold, 0.0f, "Off"}, {kSampleAndHold, 0.01f, "On"},
        {kOutput, 0.0f, "-60.0dB"}, {kOutput, 0.82f, "-2.3dB"}, {kOutput, 1.0f, "6.0dB"},
        {kNoiseMix, 0.0f, "-60.0dB"},
        {kXFreqB, 0.0f, "50%"}, {kXModB, 0.5f, "100%"}, {kXFbE, 1.0f, "200%"},
        {kMatrixShPitch, 0.5f, "100%"}, {kMatrixShPitch, 1.0f, "200%"},
        {kMatrixLfoFilter, 0.25f, "0.25"}, {kArpSpeed, 0.5f, "0.50"},
        {kLfo10x, 0.49f, "Off"}, {kLfo10x, 0.5f, "On"},
        {kPitchBend, 0.5f, "12 semitones"}, {kPitchBend, 1.0f, "24 semitones"},
        {kArpRepeat, 0.0f, "1x"}, {kArpRepeat, 1.0f, "4x"}, {kArpOct, 1.0f, "4 Oct"},
        {kFxRedux, 0.0f, "1.0 kHz"}, {kFxRedux, 1.0f, "192.0 kHz"},
        {kFxHiPass, 0.0f, "10 Hz"}, {kFxHiPass, 1.0f, "400 Hz"},
        {kFxLow, 0.5f, "0.0dB"}, {kFxHigh, 0.0f, "-12.0dB"}, {kFxHigh, 1.0f, "12.0dB"},
        {kDelayLeft, 0.0f, "30 ms"}, {kDelayLeft, 0.5f, "82 ms"}, {kDelayRight, 1.0f, "410 ms"},
        {kDelayFb, 0.5f, "-15.0dB"}, {kDelayFb, 1.0f, "0.0dB"},
        {kDelayHigh, 0.5f, "1.8 kHz"}, {kDelayHigh, 0.0f, "400 Hz"}, {kDelayHigh, 1.0f, "16.0 kHz"},
        {kDelaySync, 0.0f, "Off"}, {kDelaySync, 0.2f, "On"},
        {kPolyMode, 0.5f, "Poly"}, {kPolyMode, 0.4999f, "Mono"},
        {kRetriggerLfo, 0.0f, "Free"}, {kRetriggerLfo, 1.0f, "Sync"},
        {kClickMode, 0.0f, "Soft"}, {kClickMode, 1.0f, "Click"},
        // Outside the table: the raw value with two decimals.
        {51, 0.5f, "0.50"}, {-1, 0.25f, "0.25"},
    };
    // The message prints the bare index, because -1 has no entry in ParameterIds to name it by.
    for (const auto& c : cases)
        EXPECT_EQ(FormatParameter(c.value, c.index), c.text) << "index " << c.index << " value " << c.value;
}

// The values come from the table, so a moved default and a moved threshold both fail here. Arp
// active, sample and hold and sweep direction default to 0.5, so their upper state has to include
// the exact middle.
TEST(FormatParameter, DefaultsOfSwitchesReadAsOn)
{
    EXPECT_EQ(FormatParameter(parameterDefaults[kArpSync], kArpSync), "On");
    EXPECT_EQ(FormatParameter(parameterDefaults[kArpActive], kArpActive), "On");
    EXPECT_EQ(FormatParameter(parameterDefaults[kSampleAndHold], kSampleAndHold), "On");
    EXPECT_EQ(FormatParameter(parameterDefaults[kLfoWaveform], kLfoWaveform), "Triangle");
    EXPECT_EQ(FormatParameter(parameterDefaults[kSweepDirection], kSweepDirection), "Down");
}

TEST(FormatParameter, LengthLimit)
{
    // A plain cut after three characters of "-15.0dB", with no ellipsis or rounding.
    EXPECT_EQ(FormatParameterLimited(0.5f, kDelayFb, 3), "-15");
    // 0 is what hosts pass for "no limit": the whole text.
    EXPECT_EQ(FormatParameterLimited(0.5f, kDelayFb, 0), "-15.0dB");
    // A negative limit counts as no limit, and one beyond the text's length adds no padding.
    EXPECT_EQ(FormatParameterLimited(0.5f, kDelayFb, -4), "-15.0dB");
    EXPECT_EQ(FormatParameterLimited(0.5f, kDelayFb, 100), "-15.0dB");
}

TEST(FormatParameter, NonFiniteAndOutOfRangeValuesStayReadable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < kNumParameters; ++i)
    {
        SCOPED_TRACE(ParameterIds[i]);
        // NaN must read as the bottom of the range. Converting NaN to an integer is undefined in
        // C++, so stepped parameters need it replaced first.
        EXPECT_EQ(FormatParameter(nan, i), FormatParameter(0.0f, i));
        // For infinities and huge values only some text is required, not which.
        EXPECT_FALSE(FormatParameter(inf, i).empty());
        EXPECT_FALSE(FormatParameter(-inf, i).empty());
        EXPECT_FALSE(FormatParameter(1.0e30f, i).empty());
    }
    // Outside 0..1 the mode stops at its end letters instead of indexing past them.
    EXPECT_EQ(FormatParameter(7.0f, kMode), "F");
    EXPECT_EQ(FormatParameter(-3.0f, kMode), "A");
}

TEST(ScaleParam, EngineValues)
{
    // A tolerance of 0 makes EXPECT_NEAR exact, as steps and switches need; the curved ranges get
    // a little room for rounding.
    struct Case { int index; double value; double expected; double tolerance; };
    // Output follows 46 * value - 40 dB: 40/46 gives 0, 1 gives 6, and 0.82 gives -2.28, shown as
    // -2.3dB above. Value 0 is a case of its own: the line would give -40, but -60 is expected.
    const Case cases[] = {
        {kMode, 1.0, 5.0, 0.0},            // trunc(5.999), never 6
        {kMode, 0.999, 5.0, 0.0},
        {kPitchBend, 1.0, 24.0, 0.0},
        {kArpOct, 1.0, 4.0, 0.0}, {kArpRepeat, 0.24, 1.0, 0.0}, {kArpRepeat, 0.76, 4.0, 0.0},
        {kOutput, 0.0, -60.0, 0.0}, {kOutput, 40.0 / 46.0, 0.0, 1e-12}, {kOutput, 1.0, 6.0, 0.0},
        {kLfoSpeed, 0.0, 0.1, 1e-12}, {kLfoSpeed, 1.0, 50.0, 1e-5},
        {kFxRedux, 0.0, 1000.0, 0.0}, {kFxRedux, 1.0, 192000.0, 0.02},
        {kFxHiPass, 0.0, 10.0, 0.0}, {kFxHiPass, 1.0, 400.0, 1e-3},
        {kDelayLeft, 0.5, 0.4, 1e-12}, {kDelayFb, 0.0, -30.0, 0.0},
        {kDelayHigh, 0.0, 400.0, 0.0}, {kDelayHigh, 1.0, 16000.0, 0.01},
        {kSampleAndHold, 0.5, 1.0, 0.0}, {kSampleAndHold, 0.4999, 0.0, 0.0},
        {kTune, 0.3, 0.3, 0.0},
    };
    // The message looks the ID up by index, so unlike the text cases these must stay inside the
    // table.
    for (const auto& c : cases)
        EXPECT_NEAR(ScaleParam(c.value, c.index), c.expected, c.tolerance)
            << ParameterIds[c.index] << " at " << c.value;

    // NaN never reaches an integer conversion downstream.
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_EQ(ScaleParam(std::nan(""), i), ScaleParam(0.0, i)) << ParameterIds[i];
}
