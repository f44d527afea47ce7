#pragma once

// The lane types a computation is written once over: OneLane runs it on
// plain scalars (one voice, one delay), FourLanes on GCC vectors whose lane v
// is voice or delay v. The helpers convert and reach single lanes the same
// way for both, so the one source gives every width the same bits.

#include <cstdint>
#include <type_traits>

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
#define QUILLMERE_LAMBDA_INLINE __attribute__((always_inline))
#else
#define QUILLMERE_INLINE inline
#define QUILLMERE_LAMBDA_INLINE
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
QUILLMERE_INLINE double DoubleOfInt(int32_t x)
{
    return static_cast<double>(x);
}
QUILLMERE_INLINE int32_t IntOf(double x) // truncated
{
    return static_cast<int32_t>(x);
}
QUILLMERE_INLINE bool NarrowMask(bool mask)
{
    return mask;
}
QUILLMERE_INLINE bool AllLanes(bool mask)
{
    return mask;
}
QUILLMERE_INLINE bool AnyLane(int32_t mask)
{
    return mask != 0;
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
// Every vector type of the engine, declared here only.
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef int64_t Long4 __attribute__((vector_size(32)));
typedef uint64_t Ulong4 __attribute__((vector_size(32)));
typedef uint32_t Uint4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef uint32_t Uint8 __attribute__((vector_size(32)));

struct FourLanes
{
    using F = Float4;
    using D = Double4;
    using I = Int4;
    using U = Uint4;
    static constexpr int kWidth = 4;
};

// Two filters of one voice side by side in the baseline vector of doubles.
struct TwoLanes
{
    using F = Float2;
    using D = Double2;
    static constexpr int kWidth = 2;
};

QUILLMERE_INLINE Double2 ToDouble(Float2 x)
{
    return __builtin_convertvector(x, Double2);
}
QUILLMERE_INLINE Float2 ToFloat(Double2 x)
{
    return __builtin_convertvector(x, Float2);
}
QUILLMERE_INLINE Double4 ToDouble(Float4 x)
{
    return __builtin_convertvector(x, Double4);
}
QUILLMERE_INLINE Float4 ToFloat(Double4 x)
{
    return __builtin_convertvector(x, Float4);
}
QUILLMERE_INLINE Double4 DoubleOfInt(Int4 x)
{
    return __builtin_convertvector(x, Double4);
}
QUILLMERE_INLINE Int4 IntOf(Double4 x)
{
    return __builtin_convertvector(x, Int4);
}
QUILLMERE_INLINE Int4 NarrowMask(Long4 mask)
{
    return __builtin_convertvector(mask, Int4);
}
QUILLMERE_INLINE bool AllLanes(Int4 mask)
{
    return mask[0] & mask[1] & mask[2] & mask[3];
}
QUILLMERE_INLINE bool AnyLane(Int4 mask)
{
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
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
QUILLMERE_LANE_ACCESS(Double2, double)
QUILLMERE_LANE_ACCESS(Float2, float)
#undef QUILLMERE_LANE_ACCESS
#endif

// A value of type V whose lane v is get(v).
template <class V, class Get>
QUILLMERE_INLINE V Lanes(Get get)
{
    if constexpr (std::is_arithmetic_v<V>)
        return get(0);
    else
        return V{get(0), get(1), get(2), get(3)};
}

} // namespace Quillmere::LaneTypes
