#include "SineBlock.h"

#include "CpuFeatures.h"
#include "FastPaths.h"

#include <cmath>
#include <cstdint>

// The form of sinf reproduced below is glibc's since 2.28, which took it from
// Arm's Optimized Routines (MIT licence): its reduction, polynomials and
// constants, so that the fold keeps the library's bits.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#include <immintrin.h>
#define QUILLMERE_SINE_LANES 1
#endif

namespace Quillmere
{

namespace
{

void SineScalar(float* block, int count)
{
    for (int i = 0; i < count; ++i)
        block[i] = std::sin(block[i]);
}

#if defined(QUILLMERE_SINE_LANES)
// glibc's sinf on a processor with AVX2 and FMA (the library then runs its
// fused-multiply-add build): the argument in double precision, reduced by the
// nearest multiple n of pi/2 for |x| < 120, then a sine (n even) or cosine (n
// odd) polynomial, every step the same single IEEE operation, fused where the
// library fuses. Lanes at 120 or beyond, infinities and NaN take the library
// call. Constants are the library's (its table for the sine and cosine
// polynomials, the cosine negated for n = 2, 3 mod 4).
constexpr double kHalfPiInverse = 0x1.45f306dc9c883p+23; // 2/pi in units of 2^-24
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kC0 = 0x1.0000000000000p+0;
constexpr double kC1 = -0x1.ffffffd0c621cp-2;
constexpr double kC2 = 0x1.55553e1068f19p-5;
constexpr double kC3 = -0x1.6c087e89a359dp-10;
constexpr double kC4 = 0x1.99343027bf8c3p-16;
constexpr double kS1 = -0x1.555545995a603p-3;
constexpr double kS2 = 0x1.1107605230bc4p-7;
constexpr double kS3 = -0x1.994eb3774cf24p-13;

__attribute__((target("avx2,fma"), always_inline)) inline __m128 SineLanes(__m128 y)
{
    const __m128i top = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), _mm_set1_epi32(0x7ff));
    const __m256d x = _mm256_cvtps_pd(y);

    // n = ((int) (x 2/pi 2^24) + 2^23) >> 24, r = x - n pi/2 (one fused step).
    const __m128i truncated = _mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(kHalfPiInverse)));
    const __m128i n = _mm_srai_epi32(_mm_add_epi32(truncated, _mm_set1_epi32(0x800000)), 24);
    const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), _mm256_set1_pd(kHalfPi), x);
    const __m256d r2 = _mm256_mul_pd(r, r);

    // The library multiplies r by -1 for the sine and takes the negated
    // cosine polynomial when n & 2; round-to-nearest is symmetric, so that
    // gives exactly the negated result of the unsigned form (r = 0, the one
    // case where the sign of a zero could differ, has n = 0).
    const __m256d x3 = _mm256_mul_pd(r2, r);
    const __m256d s1 = _mm256_fmadd_pd(r2, _mm256_set1_pd(kS3), _mm256_set1_pd(kS2));
    const __m256d x7 = _mm256_mul_pd(r2, x3);
    const __m256d s = _mm256_fmadd_pd(x3, _mm256_set1_pd(kS1), r);
    const __m256d sine = _mm256_fmadd_pd(s1, x7, s);

    const __m256d x4 = _mm256_mul_pd(r2, r2);
    const __m256d c2 = _mm256_fmadd_pd(r2, _mm256_set1_pd(kC4), _mm256_set1_pd(kC3));
    const __m256d c1 = _mm256_fmadd_pd(r2, _mm256_set1_pd(kC1), _mm256_set1_pd(kC0));
    const __m256d x6 = _mm256_mul_pd(r2, x4);
    const __m256d c = _mm256_fmadd_pd(x4, _mm256_set1_pd(kC2), c1);
    const __m256d cosine = _mm256_fmadd_pd(c2, x6, c);

    // Bit 0 of n (into the sign bit, which is all the blend reads) picks the
    // cosine; bit 1 the sign.
    const __m256i wide = _mm256_cvtepi32_epi64(n);
    const __m256d odd = _mm256_castsi256_pd(_mm256_slli_epi64(wide, 63));
    const __m256d negate = _mm256_castsi256_pd(
        _mm256_and_si256(_mm256_slli_epi64(wide, 62), _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull))));
    const __m128 result = _mm256_cvtpd_ps(_mm256_xor_pd(_mm256_blendv_pd(sine, cosine, odd), negate));
    // |x| < 2^-12 (zero and denormals too): x itself.
    const __m128 tiny = _mm_castsi128_ps(_mm_cmplt_epi32(top, _mm_set1_epi32(0x398)));
    return _mm_blendv_ps(result, y, tiny);
}

__attribute__((target("avx2,fma"))) void SineVector(float* block, int count)
{
    // 120 and beyond, infinities and NaN need the library's own reduction:
    // a block with any such value (rare: the fold's input is about +-1 times
    // at most 15.5) goes to the library whole.
    __m128i far = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128i top = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), 20),
                                          _mm_set1_epi32(0x7ff));
        far = _mm_or_si128(far, _mm_cmpgt_epi32(top, _mm_set1_epi32(0x42e)));
    }
    if (_mm_movemask_epi8(far) != 0)
    {
        SineScalar(block, count);
        return;
    }
    for (i = 0; i + 4 <= count; i += 4)
        _mm_storeu_ps(block + i, SineLanes(_mm_loadu_ps(block + i)));
    SineScalar(block + i, count - i);
}

void (*const sineBlock)(float*, int) = CpuHas(CpuFeature::Avx2Fma) ? SineVector : SineScalar;
#else
void (*const sineBlock)(float*, int) = SineScalar;
#endif

} // namespace

void SineBlock(float* block, int count)
{
    (FastPathOn(FastPath::PowSineFma) ? sineBlock : SineScalar)(block, count);
}

bool SineBlockIsVector()
{
    return sineBlock != SineScalar;
}

} // namespace Quillmere
