/*
 * Maps a control value to a table note value, then derives beats, label and sample count from it;
 * LengthInSamples goes through Beats, so triplet and dotted scaling applies there too.
 */
#include "Temposync.h"

#include <cmath>
#include <cstdio>

namespace Quillmere
{

namespace
{
struct NoteValue
{
    int numerator;
    int denominator;
};

constexpr NoteValue kNoteValues[Temposync::kTableSize] = {
    {1, 64}, {1, 32}, {1, 16}, {1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {8, 1},
};
} // namespace

Temposync Temposync::FromTable(int index)
{
    Temposync value;
    if (index >= 0 && index < kTableSize)
    {
        value.numerator = kNoteValues[index].numerator;
        value.denominator = kNoteValues[index].denominator;
    }
    return value;
}

Temposync Temposync::FromControl(double t)
{
    // Scaling by 9.999 rather than 10 keeps t = 1 on index 9, the last entry.
    const float v = static_cast<float>(t * 9.999);
    // NaN or a huge value must not reach the integer conversion.
    const bool usable = std::isfinite(v) && std::fabs(v) < 1.0e6f;
    const int index = usable ? static_cast<int>(v) : -1;
    Temposync value = FromTable(index);
    // Unusable input has index -1 and takes fraction 0.5, hence a straight 1/1. For t = 0.42, v is
    // about 4.2: entry 1/4, zone 0, triplet.
    const float fraction = usable ? v - static_cast<float>(index) : 0.5f;
    const int zone = static_cast<int>(fraction * 3.0f);
    value.triplet = (zone == 0);
    value.dotted = (zone == 2);
    return value;
}

double Temposync::Beats() const
{
    // A whole note is four beats, so 1/8 gives 0.5.
    double beats = static_cast<double>(numerator) / static_cast<double>(denominator) * 4.0;
    if (triplet)
        beats *= 0.666666667;
    if (dotted)
        beats *= 1.5;
    return beats;
}

std::string Temposync::ToString() const
{
    char text[32];
    if (denominator < 2)
        std::snprintf(text, sizeof(text), "%d", numerator);
    else
        std::snprintf(text, sizeof(text), "%d/%d", numerator, denominator);
    std::string result = text;
    if (triplet)
        result += "T";
    if (dotted)
        result += "D";
    return result;
}

double Temposync::LengthInSamples(double sampleRate, float tempo) const
{
    // Tempo 120.9 counts as 120, so 1/4 at 48000 Hz lasts 24000 samples.
    const double wholeTempo = std::trunc(static_cast<double>(tempo));
    return std::trunc(sampleRate / (wholeTempo / 60.0) * Beats());
}

} // namespace Quillmere
