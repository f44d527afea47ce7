#pragma once

// The lane types a computation is written once over: OneLane runs it on
// plain scalars (one voice, one delay), FourLanes on GCC vectors whose lane v
// is voice or delay v. The helpers convert and reach single lanes the same
// way for both, so the one source gives every width the same bits.

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define QUILLMERE_FILTER_LANES 1
// The 32-byte vectors stay inside the passes (the helpers that take them are
// always inlined), so no call passes one; the compilers warn about the ABI of
// such a call regardless.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define QUILLMERE_INLINE __attribute__((always_inline)) inline
#else
#define QUILLMERE_INLINE inline
#endif

namespace Quillmere::LaneTypes
{

struct OneLane
{
    using F = float;
    using D = double;
    using I = int32_t;
    using U = uint32_t;
    static constexpr int kWidth = 1;
};

QUILLMERE_INLINE double ToDouble(float x)
{
    return static_cast<double>(x);
}
QUILLMERE_INLINE float ToFloat(double x)
{
    return static_cast<float>(x);
}
QUILLMERE_INLINE bool NarrowMask(bool mask)
{
    return mask;
}
QUILLMERE_INLINE float FloatOfInt(uint32_t x)
{
    return static_cast<float>(static_cast<int32_t>(x));
}
template <class T>
QUILLMERE_INLINE T LaneOf(T x, int)
{
    return x;
}
template <class T>
QUILLMERE_INLINE void SetLane(T& x, int, T value)
{
    x = value;
}

#if defined(QUILLMERE_FILTER_LANES)
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int64_t Long4 __attribute__((vector_size(32)));
typedef uint32_t Uint4 __attribute__((vector_size(16)));

struct FourLanes
{
    using F = Float4;
    using D = Double4;
    using I = Int4;
    using U = Uint4;
    static constexpr int kWidth = 4;
};

QUILLMERE_INLINE Double4 ToDouble(Float4 x)
{
    return __builtin_convertvector(x, Double4);
}
QUILLMERE_INLINE Float4 ToFloat(Double4 x)
{
    return __builtin_convertvector(x, Float4);
}
QUILLMERE_INLINE Int4 NarrowMask(Long4 mask)
{
    return __builtin_convertvector(mask, Int4);
}
QUILLMERE_INLINE Float4 FloatOfInt(Uint4 x)
{
    return __builtin_convertvector((Int4) x, Float4);
}
#define QUILLMERE_LANE_ACCESS(V, S)                                                                                    \
    QUILLMERE_INLINE S LaneOf(V x, int v)                                                                              \
    {                                                                                                                  \
        return x[v];                                                                                                   \
    }                                                                                                                  \
    QUILLMERE_INLINE void SetLane(V& x, int v, S value)                                                                \
    {                                                                                                                  \
        x[v] = value;                                                                                                  \
    }
QUILLMERE_LANE_ACCESS(Float4, float)
QUILLMERE_LANE_ACCESS(Double4, double)
QUILLMERE_LANE_ACCESS(Int4, int32_t)
QUILLMERE_LANE_ACCESS(Uint4, uint32_t)
#undef QUILLMERE_LANE_ACCESS
#endif

} // namespace Quillmere::LaneTypes
