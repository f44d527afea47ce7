#pragma once

// The voice block form's filters of step 11 (tone filter 1, tone filter 2,
// x amplitude, the output filter), written once over a lane type
// (VoiceRecurrence.h): one voice on plain scalars, four as vector lanes.

#include "LaneFilter.h"
#include "QuillmereController.h"
#include "VoiceRecurrence.h"

namespace Quillmere::VoiceLanes
{

// Step 11 for kWidth voices. The tone filters run at set setOf[v][i] of
// sets[v] at sample i; it changes every fourth sample at most.
template <class T>
struct FilterState
{
    using F = typename T::F;
    using Set = QuillmereController::ToneCoefficients;
    LaneFilter<T> tone1, tone2, output;
    const unsigned char* setOf[T::kWidth];
    const Set* sets[T::kWidth];

    void Load(int v, const QuillmereController& voice, const unsigned char* setRow, const Set* setList)
    {
        tone1.Load(v, voice.toneFilter);
        tone2.Load(v, voice.toneFilter2);
        output.Load(v, voice.outputFilter);
        setOf[v] = setRow;
        sets[v] = setList;
    }

    void Store(int v, QuillmereController& voice) const
    {
        tone1.Store(v, voice.toneFilter);
        tone2.Store(v, voice.toneFilter2);
        output.Store(v, voice.outputFilter);
    }

    // Sample i of the tone filters' input x and of the amplitude.
    QUILLMERE_INLINE F Step(int i, F x, F amp)
    {
        SwitchSets(i);
        return AfterTone1(tone1.Step(x), amp);
    }

    // Whether a lane's set changes at sample i; the tone filters take the
    // lanes' sets there.
    QUILLMERE_INLINE bool SwitchSets(int i)
    {
        bool changed = i == 0;
        for (int v = 0; v < T::kWidth; ++v)
            changed = changed || setOf[v][i] != setOf[v][i - 1];
        if (changed)
        {
            const Set* s[T::kWidth];
            for (int v = 0; v < T::kWidth; ++v)
                s[v] = &sets[v][setOf[v][i]];
            tone1.Set(s, &Set::b0, &Set::b1, &Set::b2, &Set::a1, &Set::a2);
            tone2.Set(s, &Set::c0, &Set::c1, &Set::c2, &Set::d1, &Set::d2);
        }
        return changed;
    }

    // The rest of the step from tone filter 1's output y on.
    QUILLMERE_INLINE F AfterTone1(F y, F amp) { return output.Step(tone2.Step(y) * amp); }
};

} // namespace Quillmere::VoiceLanes
