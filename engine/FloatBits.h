#pragma once

#include <cstdint>
#include <cstring>

namespace Quillmere
{
// A float's bit pattern and back: for arithmetic on the exponent field, and
// for tests that walk the bit patterns or compare results to the last bit.
inline uint32_t BitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

inline float FloatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}
} // namespace Quillmere
