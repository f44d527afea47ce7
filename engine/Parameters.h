#pragma once

#include <string>

namespace Quillmere
{

// The 51 automatable parameters. The index is the identity that passes
// between the voices, the arpeggiator, the state, MIDI learn and the editor;
// the ID is what saved projects and preset files store, so IDs never change.
constexpr int kNumParameters = 51;

enum ParameterIndex
{
    kMode = 0, kTune, kDecay, kWidth, kSweepSpeed, kSweepRange, kSweepDirection,
    kLfoSpeed, kLfoDepth, kLfoWaveform, kSampleAndHold, kOutput, kVelocity,
    kNoteVelocity, kNotePitch, kXFreqB, kXModB, kXFreqC, kXFreqD, kXEgD, kXFreqE,
    kXModE, kXFbE, kMatrixShFilter, kMatrixShDecay, kMatrixShPitch,
    kMatrixLfoFilter, kMatrixLfoDecay, kLfo10x, kNoiseMix, kPitchBend,
    kArpRepeat, kArpOct, kArpSpeed, kArpSync, kArpActive, kFxFold, kFxDistort,
    kFxRedux, kFxHiPass, kFxLow, kFxHigh, kDelayLeft, kDelayRight, kDelayFb,
    kDelayHigh, kDelayMix, kDelaySync, kPolyMode, kRetriggerLfo, kClickMode
};
static_assert(kClickMode == kNumParameters - 1, "the parameter table has 51 entries");

extern const char* const ParameterIds[kNumParameters];
extern const char* const ParameterLabel[kNumParameters];
extern const float parameterDefaults[kNumParameters];

// The engine value of a normalised value (semitones, Hz, dB, a step number...).
// NaN is treated as 0 so that no caller converts NaN to an integer.
double ScaleParam(double value, int index);

// The text a host and the editor show for a value, e.g. "-2.3dB", "10.08 Hz".
std::string FormatParameter(float value, int index);

// FormatParameter cut to maxLength characters; 0 or less means no limit
// (that is what JUCE's callers pass when they want the whole text).
std::string FormatParameterLimited(float value, int index, int maxLength);

// Parameter index of an ID, or -1.
int FindParameterIndex(const std::string& id);

} // namespace Quillmere
