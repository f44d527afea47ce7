// The engine renders with denormals flushed (ScopedFlushDenormals, per
// block). Inputs and results below the smallest normal, 2^-126, become zero
// on x86-64 (FTZ and DAZ) and on aarch64 (FZ) alike, with one difference:
// x86 decides after rounding, Arm before (its FPRound looks at the exact
// result). A product just below 2^-126 that rounds to 2^-126 with a full
// 24-bit significand is kept on x86 and flushed on Arm. The expected renders
// hold on both only while no result of the engine lands in that sliver.

#include "ScopedFlushDenormals.h"

#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Quillmere;

namespace
{

struct FlushCase
{
    const char* what;
    float a, b;
    float flushedX86, flushedArm;
};

// Multiplies through volatile memory, so that the product is computed
// between the mode's switches and not folded at compile time.
float ProductUnder(bool flushed, float a, float b)
{
    volatile float x = a, y = b, product = 0.0f;
    if (flushed)
    {
        ScopedFlushDenormals flush;
        product = x * y;
    }
    else
    {
        product = x * y;
    }
    return product;
}

} // namespace

TEST(FlushDenormals, ResultsNearTheSmallestNormal)
{
#if !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__)
    GTEST_SKIP() << "no flush mode on this processor";
#endif
    const float denormal = FloatOf(0x00012345u);
    const FlushCase cases[] = {
        {"a normal product", 0x1p-100f, 0x1p-20f, 0x1p-120f, 0x1p-120f},
        {"a denormal product", 0x1p-126f, 0.5f, 0.0f, 0.0f},
        {"a denormal operand", denormal, 0x1p20f, 0.0f, 0.0f},
        // Exactly 0.474 of 2^-150 below 2^-126: 24 bits round it up to 2^-126.
        {"just below 2^-126, rounding up", 0x1.998712p-1f, 0x1.400e7ap-126f, 0x1p-126f, 0.0f},
        // 0.623 of 2^-150 below: 24 bits keep it below 2^-126 (IEEE gives 2^-126).
        {"just below 2^-126, rounding down", 0x1.83e84ap-1f, 0x1.51e524p-126f, 0.0f, 0.0f},
    };
    for (const FlushCase& c : cases)
    {
        // Without the flush, IEEE rounding: the exact double product rounded once.
        const float ieee = static_cast<float>(static_cast<double>(c.a) * static_cast<double>(c.b));
        EXPECT_EQ(BitsOf(ProductUnder(false, c.a, c.b)), BitsOf(ieee)) << c.what;
#if defined(__aarch64__)
        const float flushed = c.flushedArm;
#else
        const float flushed = c.flushedX86;
#endif
        EXPECT_EQ(BitsOf(ProductUnder(true, c.a, c.b)), BitsOf(flushed)) << c.what << " (denormals flushed)";
    }
    // The mode is restored when the scope ends.
    EXPECT_EQ(BitsOf(ProductUnder(false, 0x1p-126f, 0.5f)), BitsOf(0x1p-127f));
}
