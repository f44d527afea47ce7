#pragma once

// 2^x in single precision, inline, with exactly the bits of glibc's exp2f
// for every float. The library has two builds of it, with and without fused
// multiply-adds; this is the arithmetic of the plain one, and over all 2^32
// inputs it also gives the bits of the fused one (in double precision the
// difference never reaches the final rounding to float). The oscillators
// take 2^x of a note up to three times per engine sample, and the library
// call costs more than the arithmetic.
//
// The method: x = k/32 + r with |r| <= 1/64, 2^(k/32) from a table of
// doubles, 2^r from a cubic, all in double; the table holds the bits of
// 2^(i/32) (correctly rounded) minus i << 47, so that adding k << 47 puts
// the integer part of k/32 into the exponent.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Quillmere
{

namespace Exp2Detail
{
inline constexpr uint64_t kTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
inline constexpr double kC0 = 0x1.c6af84b912394p-5;
inline constexpr double kC1 = 0x1.ebfce50fac4f3p-3;
inline constexpr double kC2 = 0x1.62e42ff0c52d6p-1;
inline constexpr double kShift = 0x1.8p+52 / 32; // rounds x to a multiple of 1/32
} // namespace Exp2Detail

inline float Exp2(float x)
{
    using namespace Exp2Detail;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    if (((bits >> 20) & 0x7ffu) >= 0x430u) // |x| >= 128, infinities, NaN
        return std::exp2(x);
    const double xd = x;
    double kd = xd + kShift;
    uint64_t ki;
    std::memcpy(&ki, &kd, sizeof(ki));
    kd -= kShift;
    const double r = xd - kd;
    const uint64_t t = kTable[ki % 32] + (ki << 47);
    double s;
    std::memcpy(&s, &t, sizeof(s));
    const double z = kC0 * r + kC1;
    const double r2 = r * r;
    double y = kC2 * r + 1.0;
    y = z * r2 + y;
    y = y * s;
    return static_cast<float>(y);
}

} // namespace Quillmere
