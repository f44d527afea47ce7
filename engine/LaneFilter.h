#pragma once

// One biquad per lane (Biquad::DirectFormOne in each), over a lane type of
// LaneTypes.h: the voice's tone and output filters and the delay's feedback
// low-passes, for one voice or delay on scalars and four in vector lanes.

#include "Biquad.h"
#include "LaneTypes.h"

namespace Quillmere::LaneTypes
{

// Member m of s[0 .. kWidth - 1], lane v from s[v].
template <class V, class S, class M>
QUILLMERE_INLINE V GatherMember(const S* const s[], M S::*m)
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
        b0 = GatherMember<D>(s, c0);
        b1 = GatherMember<D>(s, c1);
        b2 = GatherMember<D>(s, c2);
        a1 = GatherMember<D>(s, d1);
        a2 = GatherMember<D>(s, d2);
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

} // namespace Quillmere::LaneTypes
