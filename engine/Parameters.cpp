/*
 * Maps each parameter's normalised position, nominally 0 to 1, to the value it stands for and to
 * the text a user reads. The tables and both switches share one index, so a parameter's id, label,
 * default, curve and wording have to agree on it. Text is built from the scaled value for most
 * parameters, so a changed curve also changes what is displayed; on/off style texts look at the
 * raw position instead. Nothing here keeps state between calls.
 */
#include "Parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Quillmere
{

// An entry's position is the index that FindParameterIndex returns, so this order must match the
// index constants and the two tables below. A missing entry would leave a null pointer at the end,
// which the string comparison there must not meet.
const char* const ParameterIds[kNumParameters] = {
    "Mode", "Tune", "Decay", "Width", "SweepSpeed", "SweepRange", "SweepDirection",
    "LfoSpeed", "LfoDepth", "LfoWaveform", "SampleAndHold", "Output", "Velocity",
    "NoteVelocity", "NotePitch", "XFreqB", "XModB", "XFreqC", "XFreqD", "XEgD", "XFreqE",
    "XModE", "XFbE", "MatrixShFilter", "MatrixShDecay", "MatrixShPitch",
    "MatrixLfoFilter", "MatrixLfoDecay", "Lfo10x", "NoiseMix", "PitchBend",
    "ArpRepeat", "ArpOct", "ArpSpeed", "ArpSync", "ArpActive", "FxFold", "FxDistort",
    "FxRedux", "FxHiPass", "FxLow", "FxHigh", "DelayLeft", "DelayRight", "DelayFb",
    "DelayHigh", "DelayMix", "DelaySync", "PolyMode", "RetriggerLfo", "ClickMode",
};

const char* const ParameterLabel[kNumParameters] = {
    "Mode", "Tune", "Decay", "Width", "Sweep Speed", "Sweep Range", "Sweep Direction",
    "Lfo Speed", "Lfo Depth", "Lfo Waveform", "Sample & Hold", "Output", "Velocity",
    "Note Velocity", "Note Pitch", "Freq B", "Mod B", "Freq C", "Freq D", "Eg D", "Freq E",
    "Mod E", "Fb E", "S/H Filter", "S/H Decay", "S/H Pitch",
    "LFO Filter", "LFO Decay", "LFO 10x Speed", "Noise Mix", "Pitch Bend",
    "Arp Repeat", "Arp Octave", "Arp Speed", "Arp Sync", "Arp Active", "Fx Fold", "Fx Distort",
    "Fx Redux", "Fx Hi Pass", "Fx Low", "Fx High", "Delay Left", "Delay Right", "Delay Feedback",
    "Delay High", "Delay Mix", "Delay Sync", "Poly Mode", "Retrigger LFO", "Click Mode",
};

// Normalised positions, not scaled values: Output's 0.82 becomes 46 * 0.82 - 40 = -2.28 dB, and
// FxRedux's 1.0 becomes 192000. Leaving out a number still compiles, but shifts all later defaults
// by one and fills the last with zero.
const float parameterDefaults[kNumParameters] = {
    0.0f,  0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f,       // Mode .. SweepDirection
    0.5f,  0.0f, 0.5f, 0.5f, 0.82f, 1.0f,            // LfoSpeed .. Velocity
    0.0f,  0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, // NoteVelocity .. XFreqE
    0.5f,  0.5f, 0.0f, 0.0f, 0.5f,                   // XModE .. MatrixShPitch
    0.0f,  0.0f, 0.0f, 0.0f, 0.5f,                   // MatrixLfoFilter .. PitchBend
    0.5f,  0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f,       // ArpRepeat .. FxDistort
    1.0f,  0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,       // FxRedux .. DelayFb
    0.5f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f,             // DelayHigh .. ClickMode
};

// Positions outside 0 to 1 are not clamped; the formulas simply extend beyond their usual range.
double ScaleParam(double value, int index)
{
    // Without this a NaN would fail the v < 0.5 test and read as switched on, and would pass
    // through the other formulas.
    const double v = std::isnan(value) ? 0.0 : value;
    const float vf = static_cast<float>(v);

    switch (index)
    {
        case kMode:
            // The factor stays just below 6 so that position 1.0 gives 5, not a seventh step; 0.5
            // gives 2.9995, cut to 2.
            return std::trunc(v * 5.999);
        case kSweepSpeed:
            // The constant is 1/7, the inverse of 2^3 - 1, which brings the curve back to 0..1;
            // position 0.5 gives about 0.26.
            return (std::pow(2.0f, 3.0f * vf) - 1.0f) * 0.142857149f;
        case kSweepDirection:
        case kLfoWaveform:
        case kSampleAndHold:
        case kArpSync:
        case kArpActive:
        case kDelaySync:
            return v < 0.5 ? 0.0 : 1.0;
        case kLfoSpeed:
            // Runs from 0.1 to 50 with finer control at the low end: position 0.5 gives 3/15 *
            // 49.9 + 0.1 = 10.08.
            return static_cast<double>((std::pow(2.0f, 4.0f * vf) - 1.0f) * 0.0666666701f) * 49.9 + 0.1;
        case kOutput:
        case kNoiseMix:
            // Exactly zero drops to -60, while the smallest positive positions start near -40, so
            // the curve jumps there; 1.0 gives +6.
            return v == 0.0 ? -60.0 : 46.0 * v - 40.0;
        case kPitchBend:
            return std::trunc(v * 24.999);
        case kArpRepeat:
        case kArpOct:
            // Whole numbers 1 to 4; 0.5 gives 2.9995, cut to 2.
            return std::trunc(v * 3.999 + 1.0);
        case kFxRedux:
            // Exponential from 1000 to 192000, the upper end being equal to Engine::kEngineRate.
            return (std::pow(10.0f, 3.0f * vf) - 1.0f) * 0.001001001f * 191000.0f + 1000.0f;
        case kFxHiPass:
            return (std::pow(10.0f, 2.0f * vf) - 1.0f) * 0.01010101f * 390.0f + 10.0f;
        case kFxLow:
        case kFxHigh:
            return 24.0 * v - 12.0;
        case kDelayLeft:
        case kDelayRight:
            return 0.8 * v;
        case kDelayFb:
            return 30.0 * v - 30.0;
        case kDelayHigh:
            return (std::pow(10.0f, 2.0f * vf) - 1.0f) * 0.01010101f * 15600.0f + 400.0f;
        default:
            return v;
    }
}

namespace
{
std::string FixedText(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// A truncated value as a plain integer: never "-0", and no undefined
// conversion for values beyond the integer range.
std::string IntegerText(double truncated)
{
    // Going through an integer turns -0.0 into "0". NaN fails this comparison, so it takes the
    // floating-point route along with infinities and huge values.
    if (std::fabs(truncated) < 1.0e15)
        return std::to_string(static_cast<long long>(truncated));
    return FixedText(truncated, 0);
}

std::string FrequencyText(double hz)
{
    // Truncating keeps 999.9 at "999 Hz", so "1000 Hz" never appears; 1000 itself reads "1.0 kHz".
    if (hz < 1000.0)
        return IntegerText(std::trunc(hz)) + " Hz";
    return FixedText(hz / 1000.0, 1) + " kHz";
}

std::string DecibelText(double dB)
{
    return FixedText(dB, 1) + "dB";
}
} // namespace

std::string FormatParameter(float value, int index)
{
    // ScaleParam handles NaN for v, but the switch texts below test x directly and would otherwise
    // show "On" or "Down" for it.
    const float x = std::isnan(value) ? 0.0f : value;
    const double v = ScaleParam(x, index);

    switch (index)
    {
        case kMode:
        {
            // The letter of the mode; values outside 0..1 cannot leave A..F.
            const double step = v >= 0.0 && v <= 5.0 ? v : (v > 5.0 ? 5.0 : 0.0);
            return std::string(1, static_cast<char>('A' + static_cast<int>(step)));
        }
        case kTune: case kDecay: case kWidth: case kSweepSpeed: case kSweepRange:
        case kLfoDepth: case kVelocity: case kNoteVelocity: case kNotePitch:
        case kMatrixShFilter: case kMatrixShDecay: case kFxFold: case kFxDistort:
        case kDelayMix:
            // Truncated, so 0.999 reads "99%". Sweep speed shows its curved value: position 0.5
            // reads "26%".
            return IntegerText(std::trunc(100.0 * v)) + "%";
        case kMatrixShPitch:
            return IntegerText(std::trunc(200.0 * v)) + "%";
        case kXFreqB: case kXModB: case kXFreqC: case kXFreqD: case kXEgD:
        case kXFreqE: case kXModE: case kXFbE:
        {
            // A ratio centred on 100%: positions 0, 0.5 and 1 read 50%, 100% and 200%.
            const float percent = std::pow(2.0f, static_cast<float>(2.0 * v - 1.0)) * 100.0f;
            return IntegerText(std::round(static_cast<double>(percent))) + "%";
        }
        case kOutput: case kNoiseMix: case kFxLow: case kFxHigh: case kDelayFb:
            return DecibelText(v);
        case kLfoSpeed:
            return FixedText(v, 2) + " Hz";
        case kMatrixLfoFilter: case kMatrixLfoDecay: case kArpSpeed:
            return FixedText(v, 2);
        case kPitchBend:
            return IntegerText(std::trunc(v)) + " semitones";
        case kArpRepeat:
            return IntegerText(std::trunc(v)) + "x";
        case kArpOct:
            return IntegerText(std::trunc(v)) + " Oct";
        case kFxHiPass:
            return IntegerText(std::trunc(v)) + " Hz";
        case kDelayLeft: case kDelayRight:
        {
            const float t = static_cast<float>(v);
            // Here v is already scaled to 0..0.8, so the longest time shown is about 410 ms, not
            // 1000; position 0.5 gives t = 0.4 and "82 ms".
            const float ms = 30.0f + 970.0f * (1.0f / 99.0f) * (std::pow(10.0f, 2.0f * t) - 1.0f);
            return IntegerText(std::trunc(static_cast<double>(ms))) + " ms";
        }
        case kFxRedux: case kDelayHigh:
            return FrequencyText(v);
        case kSweepDirection:
            return x == 0.0f ? "Up" : "Down";
        case kLfoWaveform:
            return x == 0.0f ? "Square" : "Triangle";
        case kSampleAndHold: case kDelaySync:
            return x == 0.0f ? "Off" : "On";
        case kLfo10x: case kArpSync: case kArpActive:
            return x < 0.5f ? "Off" : "On";
        case kPolyMode:
            return x < 0.5f ? "Mono" : "Poly";
        case kRetriggerLfo:
            return x < 0.5f ? "Free" : "Sync";
        case kClickMode:
            return x < 0.5f ? "Soft" : "Click";
        default:
            return FixedText(x, 2);
    }
}

// A maxLength of zero or less means no limit; otherwise the text is cut without regard to units,
// so "1.8 kHz" at 3 becomes "1.8".
std::string FormatParameterLimited(float value, int index, int maxLength)
{
    std::string text = FormatParameter(value, index);
    if (maxLength > 0 && static_cast<int>(text.size()) > maxLength)
        text.resize(static_cast<size_t>(maxLength));
    return text;
}

// Exact, case-sensitive match against the ids, not the labels. An unknown id gives -1, which
// ParameterInbox::Post ignores but a direct table lookup must not receive.
int FindParameterIndex(const std::string& id)
{
    for (int i = 0; i < kNumParameters; ++i)
        if (id == ParameterIds[i])
            return i;
    return -1;
}

} // namespace Quillmere
