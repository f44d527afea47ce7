// The guards' block scans against a sample-by-sample test.

#include "BlockScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Quillmere;


// One bad value at every position of blocks of every length up to 20 (the
// vector part and the tail), against the sample-by-sample test; and the
// quiet delay's test for an all-zero block (either sign of zero).
TEST(GuardScans, FindEveryRunawaySample)
{
    const float limit = 1.0e6f;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                         std::nextafter(limit, 2.0f * limit), -2.0e6f, limit, -limit};
    for (float value : bad)
        for (int count = 0; count <= 20; ++count)
            for (int at = 0; at < count; ++at)
            {
                std::vector<float> a(static_cast<size_t>(count), 0.5f), b(a);
                (at % 2 == 0 ? a : b)[static_cast<size_t>(at)] = value;
                std::vector<float> zeros(static_cast<size_t>(count), -0.0f);
                zeros[static_cast<size_t>(at)] = at % 3 == 0 ? 0.0f : value;
                EXPECT_EQ(AllZero(zeros.data(), count), at % 3 == 0) << value << " at " << at;

                const bool expected = std::fabs(value) <= limit;
                EXPECT_EQ(BothWithin(a.data(), b.data(), count, limit), expected) << value << " at " << at;

                // Scaled by 2: the value / 2 becomes the value.
                std::vector<float> scaled(static_cast<size_t>(count), 0.25f);
                scaled[static_cast<size_t>(at)] = value * 0.5f;
                EXPECT_EQ(ScaleWithin(scaled.data(), count, 2.0f, limit), expected) << value << " at " << at;
                for (int i = 0; i < count; ++i)
                {
                    const float want = i == at ? value : 0.5f;
                    EXPECT_TRUE(std::memcmp(&scaled[static_cast<size_t>(i)], &want, sizeof(float)) == 0 ||
                                (std::isnan(want) && std::isnan(scaled[static_cast<size_t>(i)])));
                }
            }
}
