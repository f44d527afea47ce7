// The block tanh must give the bits of the C library's tanhf as built for
// x86-64 (the distortion was voiced with it and the golden renders pin it). The whole 2^32 range
// was compared once, for every lane width, with and without flushed
// denormals; here a stride through all bit patterns plus dense runs around
// every branch point of the algorithm keep that true.

#include "BlockMath.h"
#include "Exp2.h"
#include "ScopedFlushDenormals.h"

#include "FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace Quillmere;

namespace
{

bool SameBits(float a, float b)
{
    return BitsOf(a) == BitsOf(b) || (std::isnan(a) && std::isnan(b));
}

// Bit patterns to check: a stride through all of them, and runs of 4096
// consecutive values (both signs) around the thresholds where the
// algorithm changes path: 2^-55, 2^-26 (expm1's own tiny case at 2|x|),
// 0.5 ln 2 / 2, 1.5 ln 2 / 2, 1, the switch points of the reduction k (every
// half-integer multiple of ln 2 / 2 up to 22), 22, infinity and NaN.
std::vector<float> Inputs()
{
    std::vector<float> in;
    for (uint64_t u = 0; u < (uint64_t{1} << 32); u += 4099)
        in.push_back(FloatOf(static_cast<uint32_t>(u)));
    std::vector<float> edges = {0x1p-55f, 0x1p-26f, 0.1732868f, 0.5198603f, 1.0f, 22.0f, INFINITY};
    for (int k = 1; k < 64; ++k)
        edges.push_back((static_cast<float>(k) - 0.5f) * 0.6931472f * 0.5f);
    edges.push_back(FloatOf(0x7f800001u));
    for (float edge : edges)
        for (int sign = 0; sign < 2; ++sign)
        {
            const uint32_t centre = BitsOf(edge) | (sign != 0 ? 0x80000000u : 0u);
            for (uint32_t d = 0; d < 4096; ++d)
                in.push_back(FloatOf(centre - 2048u + d));
        }
    return in;
}

} // namespace

TEST(BlockTanh, MatchesTheLibraryBitForBitAtEveryWidth)
{
    const std::vector<float> in = Inputs();
    for (bool flushed : {false, true})
    {
        for (int lanes : {8, 4, 1})
        {
            std::vector<float> out = in;
            int used = 0;
            {
                // The engine renders with denormals flushed; the results must
                // match the library under the same mode.
                std::unique_ptr<ScopedFlushDenormals> flush(flushed ? new ScopedFlushDenormals : nullptr);
                used = TanhBlockWithLanes(out.data(), static_cast<int>(out.size()), lanes);
                size_t mismatches = 0;
                for (size_t i = 0; i < in.size(); ++i)
                {
                    const float scalar = Tanh(in[i]);
                    // Off glibc the scalar form is the reference (same algorithm).
                    // So it is on aarch64: glibc is compiled there with fused
                    // multiply-adds, and its tanhf (expm1f inside) differs
                    // from x86-64's in a last bit for some inputs. The engine
                    // keeps x86-64's bits, which the golden renders pin.
#if defined(__GLIBC__) && !defined(__aarch64__)
                    const float reference = std::tanh(in[i]);
                    EXPECT_TRUE(SameBits(scalar, reference) || ++mismatches > 5)
                        << std::hexfloat << in[i] << ": scalar " << scalar << ", library " << reference;
#else
                    const float reference = scalar;
#endif
                    EXPECT_TRUE(SameBits(out[i], reference) || ++mismatches > 5)
                        << std::hexfloat << in[i] << ": " << used << " lanes give " << out[i] << ", expected "
                        << reference << (flushed ? " (denormals flushed)" : "");
                }
                EXPECT_EQ(mismatches, 0u) << lanes << " lanes";
            }
            if (lanes == 1)
            {
                EXPECT_EQ(used, 1);
            }
        }
    }
}

// Blocks of any length and position: the tail goes through a padded lane
// set, and nothing outside [0, count) is touched.
TEST(BlockTanh, AnyCountAndOffsetTouchesOnlyTheBlock)
{
    for (int count = 0; count <= 19; ++count)
    {
        for (int offset = 0; offset < 3; ++offset)
        {
            std::vector<float> data(32);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = (static_cast<float>(i) - 12.0f) * 0.37f;
            const std::vector<float> before = data;
            TanhBlock(data.data() + offset, count);
            for (int i = 0; i < static_cast<int>(data.size()); ++i)
            {
                const bool inside = i >= offset && i < offset + count;
                const float expected = inside ? Tanh(before[static_cast<size_t>(i)]) : before[static_cast<size_t>(i)];
                EXPECT_TRUE(SameBits(data[static_cast<size_t>(i)], expected))
                    << "count " << count << ", offset " << offset << ", index " << i;
            }
        }
    }
}

// The inline 2^x of the oscillators: the bits of the library's exp2f (the
// whole range was compared once); a stride through all bit patterns and
// dense runs around 0, the table steps near the notes' range and the edges
// at +-128, 149 and 150 (underflow) here.
TEST(InlineExp2, MatchesTheLibraryBitForBit)
{
    std::vector<float> in;
    for (uint64_t u = 0; u < (uint64_t{1} << 32); u += 4099)
        in.push_back(FloatOf(static_cast<uint32_t>(u)));
    for (float edge : {0.0f, 1.0f / 64.0f, 0.5f, 1.0f, -5.75f, 4.8333f, 127.0f, 128.0f, 149.0f, 150.0f, INFINITY})
        for (uint32_t sign : {0u, 0x80000000u})
            for (uint32_t d = 0; d < 4096; ++d)
                in.push_back(FloatOf((BitsOf(edge) | sign) - 2048u + d));
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the reference is glibc's exp2f";
#endif
    size_t mismatches = 0;
    for (float x : in)
    {
        const float mine = Exp2(x);
        const float reference = std::exp2(x);
        EXPECT_TRUE(SameBits(mine, reference) || ++mismatches > 5)
            << std::hexfloat << x << ": " << mine << ", library " << reference;
    }
    EXPECT_EQ(mismatches, 0u);
}

// The block form gives Exp2's bits, lane for lane, at any length, with
// out-of-range values (which take the scalar path) mixed into a group.
TEST(InlineExp2, BlockFormMatchesTheScalarOne)
{
    std::vector<float> in;
    for (uint64_t u = 0; u < (uint64_t{1} << 32); u += 65537)
        in.push_back(FloatOf(static_cast<uint32_t>(u)));
    for (int i = 0; i < 4000; ++i)
        in.push_back(-6.0f + 0.003f * static_cast<float>(i)); // the notes' range
    in.insert(in.begin() + 5, {200.0f, NAN, -INFINITY, 127.99f, -150.0f});
    for (int count : {static_cast<int>(in.size()), 1, 2, 3, 5, 7})
    {
        std::vector<float> out(static_cast<size_t>(count), -1.0f);
        Exp2Block(in.data(), out.data(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(SameBits(out[static_cast<size_t>(i)], Exp2(in[static_cast<size_t>(i)])))
                << std::hexfloat << in[static_cast<size_t>(i)] << " at " << i << " of " << count;
    }
}
