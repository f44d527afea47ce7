#pragma once

// The voice block form's filters of step 11 (tone filter 1, tone filter 2,
// x amplitude, the output filter), written once over a lane type
// (VoiceRecurrence.h): one voice on plain scalars, four as vector lanes.

#include "QuillmereController.h"
#include "VoiceRecurrence.h"

namespace Quillmere::VoiceLanes
{

// Member m of s[0 .. kWidth - 1], lane v from s[v].
template <class V, class S, class M>
QUILLMERE_INLINE V Gather(const S* const s[], M S::*m)
{
    return Lanes<V>([&](int v) { return s[v]->*m; });
}

// One filter per lane, its history and the coefficients it runs at:
// Biquad::DirectFormOne in each lane.
template <class T>
struct LaneFilter
{
    using D = typename T::D;
    D b0, b1, b2, a1, a2;
    D x1, x2, y1, y2;

    // Member by member: a loop over the members' addresses kept the filter
    // out of registers (the one-voice block ran 10 % slower).
    void Load(int v, const Biquad& f)
    {
        SetLane(b0, v, f.b0);
        SetLane(b1, v, f.b1);
        SetLane(b2, v, f.b2);
        SetLane(a1, v, f.a1);
        SetLane(a2, v, f.a2);
        SetLane(x1, v, f.x1);
        SetLane(x2, v, f.x2);
        SetLane(y1, v, f.y1);
        SetLane(y2, v, f.y2);
    }

    void Store(int v, Biquad& f) const { f.SetHistory(LaneOf(x1, v), LaneOf(x2, v), LaneOf(y1, v), LaneOf(y2, v)); }

    // The coefficients of s[v] in lane v.
    template <class S>
    QUILLMERE_INLINE void Set(const S* const s[], double S::*c0, double S::*c1, double S::*c2, double S::*d1,
                              double S::*d2)
    {
        b0 = Gather<D>(s, c0);
        b1 = Gather<D>(s, c1);
        b2 = Gather<D>(s, c2);
        a1 = Gather<D>(s, d1);
        a2 = Gather<D>(s, d2);
    }

    // Lane v runs at lane w of other's coefficients.
    template <class U>
    QUILLMERE_INLINE void SetCoefficients(int v, const LaneFilter<U>& other, int w)
    {
        SetLane(b0, v, LaneOf(other.b0, w));
        SetLane(b1, v, LaneOf(other.b1, w));
        SetLane(b2, v, LaneOf(other.b2, w));
        SetLane(a1, v, LaneOf(other.a1, w));
        SetLane(a2, v, LaneOf(other.a2, w));
    }

    QUILLMERE_INLINE typename T::F Step(typename T::F in) { return ToFloat(Step(ToDouble(in))); }
    QUILLMERE_INLINE D Step(D in) { return Biquad::DirectFormOne<D>(in, b0, b1, b2, a1, a2, x1, x2, y1, y2); }
};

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
