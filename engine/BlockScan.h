#pragma once

// The runaway guards' scans over a block, four samples at a time where the
// compiler has vector types. Each lane does the scalar test's operations
// (|x| by clearing the sign bit, an ordered <= that NaN fails), so the answer
// is the scalar loop's.

#include "FloatBits.h"
#include "LaneTypes.h"

#include <cstdint>
#include <cstring>

namespace Quillmere
{

#if defined(__GNUC__) || defined(__clang__)
namespace ScanDetail
{
using LaneTypes::AllLanes;
using LaneTypes::Float4;
using LaneTypes::Int4;

inline Int4 Within(Float4 v, float limit)
{
    const Float4 magnitude = (Float4) ((Int4) v & 0x7fffffff);
    return magnitude <= limit;
}
} // namespace ScanDetail
#endif

inline bool WithinLimit(float x, float limit)
{
    return FloatOf(BitsOf(x) & 0x7fffffffu) <= limit;
}

// Whether |a[i]| <= limit and |b[i]| <= limit for every i < count (false for NaN).
inline bool BothWithin(const float* a, const float* b, int count, float limit)
{
    int i = 0;
    bool all = true;
#if defined(__GNUC__) || defined(__clang__)
    using namespace ScanDetail;
    Int4 ok = {-1, -1, -1, -1};
    for (; i + 4 <= count; i += 4)
    {
        Float4 x, y;
        std::memcpy(&x, a + i, sizeof(x));
        std::memcpy(&y, b + i, sizeof(y));
        ok &= Within(x, limit) & Within(y, limit);
    }
    all = AllLanes(ok);
#endif
    for (; i < count; ++i)
        all &= WithinLimit(a[i], limit) && WithinLimit(b[i], limit);
    return all;
}

// Whether test holds for every sample: four at a time (vectorTest on a
// Float4 gives a lane mask) where the compiler has vector types.
template <typename VectorTest, typename ScalarTest>
inline bool EverySample(const float* block, int count, VectorTest vectorTest, ScalarTest scalarTest)
{
    int i = 0;
    bool all = true;
#if defined(__GNUC__) || defined(__clang__)
    using namespace ScanDetail;
    Int4 ok = {-1, -1, -1, -1};
    for (; i + 4 <= count; i += 4)
    {
        Float4 x;
        std::memcpy(&x, block + i, sizeof(x));
        ok &= vectorTest(x);
    }
    all = AllLanes(ok);
#else
    (void) vectorTest;
#endif
    for (; i < count; ++i)
        all &= scalarTest(block[i]);
    return all;
}

// Whether |block[i]| <= limit for every i < count (false for NaN).
inline bool AllWithin(const float* block, int count, float limit)
{
    const auto scalar = [limit](float x) { return WithinLimit(x, limit); };
#if defined(__GNUC__) || defined(__clang__)
    return EverySample(
        block, count, [limit](ScanDetail::Float4 x) { return ScanDetail::Within(x, limit); }, scalar);
#else
    return EverySample(block, count, nullptr, scalar);
#endif
}

// Whether every sample is zero (either sign; false for NaN).
inline bool AllZero(const float* block, int count)
{
    return EverySample(
        block, count, [](auto x) { return x == 0.0f; }, [](float x) { return x == 0.0f; });
}

// block[i] *= gain for i < count; returns whether every product is within
// +-limit (false for NaN).
inline bool ScaleWithin(float* block, int count, float gain, float limit)
{
    int i = 0;
    bool all = true;
#if defined(__GNUC__) || defined(__clang__)
    using namespace ScanDetail;
    Int4 ok = {-1, -1, -1, -1};
    for (; i + 4 <= count; i += 4)
    {
        Float4 x;
        std::memcpy(&x, block + i, sizeof(x));
        x = x * gain;
        std::memcpy(block + i, &x, sizeof(x));
        ok &= Within(x, limit);
    }
    all = AllLanes(ok);
#endif
    for (; i < count; ++i)
    {
        block[i] *= gain;
        all &= WithinLimit(block[i], limit);
    }
    return all;
}

} // namespace Quillmere
