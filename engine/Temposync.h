#pragma once

#include <string>

namespace Quillmere
{

// A musical note value: 1/64 up to 8 whole notes, straight, triplet or dotted.
// The delay and the arpeggiator pick one from a 0..1 control value: each tenth
// of the control selects a table entry and the thirds of that tenth select
// triplet, straight and dotted.
struct Temposync
{
    int numerator = 1;
    int denominator = 1;
    bool triplet = false;
    bool dotted = false;

    static constexpr int kTableSize = 10;

    // Entry i of the note-value table (1/1 for an index outside 0..9), straight.
    static Temposync FromTable(int index);

    // The note value a control value t selects (t * 9.999 picks the entry, the
    // fraction's thirds pick triplet / straight / dotted).
    static Temposync FromControl(double t);

    // Length in quarter-note beats, triplet and dotted included.
    double Beats() const;

    // "1/16T", "1/4", "1/8D", "2", "4D".
    std::string ToString() const;

    // Engine samples of this note value at a tempo; the tempo's integer part
    // is used. Callers guarantee tempo >= 1.
    double LengthInSamples(double sampleRate, float tempo) const;
};

} // namespace Quillmere
