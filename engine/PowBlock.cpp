#include "PowBlock.h"

#include "CpuFeatures.h"
#include "FastPaths.h"
#include "Exp2.h"

#include <cmath>
#include <cstdint>

// The form of powf reproduced below is glibc's since 2.28, which took it from
// Arm's Optimized Routines (MIT licence): log2 from a 16-entry table and a
// polynomial, 2^x from a 32-entry table and a polynomial, both in double, with
// the library's constants, so that the cut-off keeps the library's bits.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#include <immintrin.h>
#define QUILLMERE_POW_LANES 1
#endif

namespace Quillmere
{

namespace
{

void PowerScalar(const float* in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::pow(in[i], 1.5f);
}

void TenToTheScalar(const float* in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = std::pow(10.0f, in[i]);
}

#if defined(QUILLMERE_POW_LANES)
// glibc's powf on a processor with AVX2 and FMA (the library then runs its
// fused-multiply-add build), for y = 1.5 and x in [2^-80, 2^80], and for
// x = 10 and y in [-30, 30], where no special case of the library applies (x
// normal and positive, |y log2 x| far below the overflow and underflow
// limits; y = 0 gives 1 either way). Every step is the same single
// IEEE operation as the library's, fused where the library fuses.

// log2(x) = k + log2(c) + log1p(z / c - 1) / ln 2, with x = 2^k z and c the
// centre of z's subinterval: 1/c and log2(c) per subinterval.
alignas(32) constexpr double kInverseC[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0,  0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8eap+0,  0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1p+0,               0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1,
};
alignas(32) constexpr double kLogC[16] = {
    -0x1.efec65b963019p-2, -0x1.b0b6832d4fca4p-2, -0x1.7418b0a1fb77bp-2, -0x1.39de91a6dcf7bp-2,
    -0x1.01d9bf3f2b631p-2, -0x1.97c1d1b3b7afp-3,  -0x1.2f9e393af3c9fp-3, -0x1.960cbbf788d5cp-4,
    -0x1.a6f9db6475fcep-5, 0x0p+0,                0x1.338ca9f24f53dp-4,  0x1.476a9543891bap-3,
    0x1.e840b4ac4e4d2p-3,  0x1.40645f0c6651cp-2,  0x1.88e9c2c1b9ff8p-2,  0x1.ce0a44eb17bccp-2,
};
constexpr double kLog0 = 0x1.27616c9496e0bp-2;
constexpr double kLog1 = -0x1.71969a075c67ap-2;
constexpr double kLog2 = 0x1.ec70a6ca7baddp-2;
constexpr double kLog3 = -0x1.7154748bef6c8p-1;
constexpr double kLog4 = 0x1.71547652ab82bp0;

// The table of 2^(i/32) and the cubic are exp2f's, shared with Exp2.h.
const long long* const kExp2Table = reinterpret_cast<const long long*>(Exp2Detail::kTable);
constexpr double kExp0 = Exp2Detail::kC0;
constexpr double kExp1 = Exp2Detail::kC1;
constexpr double kExp2 = Exp2Detail::kC2;
constexpr double kShift = Exp2Detail::kShift;

// log2(x) of positive normal x, as the library's log2 step gives it.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d Log2Lanes(__m128 x)
{
    const __m128i ix = _mm_castps_si128(x);
    const __m128i offset = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
    const __m128i index = _mm_and_si128(_mm_srli_epi32(offset, 19), _mm_set1_epi32(15));
    const __m128i top = _mm_and_si128(offset, _mm_set1_epi32(static_cast<int>(0xff800000u)));
    const __m128i iz = _mm_sub_epi32(ix, top);
    const __m128i k = _mm_srai_epi32(top, 23);
    // The masked gathers (all lanes) name their start value, which the plain
    // ones leave undefined.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d inverseC = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kInverseC, index, all, 8);
    const __m256d logC = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kLogC, index, all, 8);
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));

    const __m256d r = _mm256_fmsub_pd(z, inverseC, _mm256_set1_pd(1.0));
    const __m256d y0 = _mm256_add_pd(logC, _mm256_cvtepi32_pd(k));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(kLog0), r, _mm256_set1_pd(kLog1));
    const __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(kLog2), r, _mm256_set1_pd(kLog3));
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    __m256d q = _mm256_fmadd_pd(_mm256_set1_pd(kLog4), r, y0);
    q = _mm256_fmadd_pd(p, r2, q);
    return _mm256_fmadd_pd(y, r4, q);
}

// 2^x = 2^(k/32) 2^r, |r| <= 1/64, rounded to single precision, for |x|
// well below 126 (no overflow or underflow).
__attribute__((target("avx2,fma"), always_inline)) inline __m128 Exp2Lanes(__m256d x)
{
    __m256d kd = _mm256_add_pd(x, _mm256_set1_pd(kShift));
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, _mm256_set1_pd(kShift));
    const __m256d s = _mm256_sub_pd(x, kd);
    const __m256i entry = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), kExp2Table,
                                                      _mm256_and_si256(ki, _mm256_set1_epi64x(31)),
                                                      _mm256_set1_epi64x(-1), 8);
    const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
    const __m256d e = _mm256_fmadd_pd(_mm256_set1_pd(kExp0), s, _mm256_set1_pd(kExp1));
    const __m256d s2 = _mm256_mul_pd(s, s);
    __m256d w = _mm256_fmadd_pd(_mm256_set1_pd(kExp2), s, _mm256_set1_pd(1.0));
    w = _mm256_fmadd_pd(e, s2, w);
    return _mm256_cvtpd_ps(_mm256_mul_pd(w, scale));
}

// powf(x, y) = 2^(y log2 x), the product in double.
__attribute__((target("avx2,fma"), always_inline)) inline __m128 PowerLanes(__m128 x)
{
    return Exp2Lanes(_mm256_mul_pd(_mm256_set1_pd(1.5), Log2Lanes(x)));
}

// log2Ten = Log2Lanes(10) in every lane, computed once per block.
__attribute__((target("avx2,fma"), always_inline)) inline __m128 TenToTheLanes(__m128 y, __m256d log2Ten)
{
    return Exp2Lanes(_mm256_mul_pd(_mm256_cvtps_pd(y), log2Ten));
}

__attribute__((target("avx2,fma"))) void PowerVector(const float* in, float* out, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps(in + i);
        // Outside [2^-80, 2^80] (zero, denormals, negatives, infinities and
        // NaN among them): the library, value by value.
        const __m128 inside =
            _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(0x1p-80f)), _mm_cmple_ps(x, _mm_set1_ps(0x1p80f)));
        if (_mm_movemask_ps(inside) == 15)
            _mm_storeu_ps(out + i, PowerLanes(x));
        else
            PowerScalar(in + i, out + i, 4);
    }
    PowerScalar(in + i, out + i, count - i);
}

__attribute__((target("avx2,fma"))) void TenToTheVector(const float* in, float* out, int count)
{
    const __m256d log2Ten = Log2Lanes(_mm_set1_ps(10.0f));
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 y = _mm_loadu_ps(in + i);
        // Outside [-30, 30] (infinities and NaN among them): the library.
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(-30.0f)), _mm_cmple_ps(y, _mm_set1_ps(30.0f)));
        if (_mm_movemask_ps(inside) == 15)
            _mm_storeu_ps(out + i, TenToTheLanes(y, log2Ten));
        else
            TenToTheScalar(in + i, out + i, 4);
    }
    TenToTheScalar(in + i, out + i, count - i);
}

void (*const powerBlock)(const float*, float*, int) = CpuHas(CpuFeature::Avx2Fma) ? PowerVector : PowerScalar;
void (*const tenToTheBlock)(const float*, float*, int) =
    CpuHas(CpuFeature::Avx2Fma) ? TenToTheVector : TenToTheScalar;
#else
void (*const powerBlock)(const float*, float*, int) = PowerScalar;
void (*const tenToTheBlock)(const float*, float*, int) = TenToTheScalar;
#endif

} // namespace

void ThreeHalvesPowerBlock(const float* in, float* out, int count)
{
    (FastPathOn(FastPath::PowSineFma) ? powerBlock : PowerScalar)(in, out, count);
}

void TenToThePowerBlock(const float* in, float* out, int count)
{
    (FastPathOn(FastPath::PowSineFma) ? tenToTheBlock : TenToTheScalar)(in, out, count);
}

bool PowerBlocksAreVector()
{
    return powerBlock != PowerScalar && tenToTheBlock != TenToTheScalar;
}

} // namespace Quillmere
