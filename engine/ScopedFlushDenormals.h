#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define QUILLMERE_HAS_SSE_CSR 1
#endif

namespace Quillmere
{

// Flush-to-zero and denormals-are-zero for the lifetime of the object: a
// decaying tail must not fall into denormal numbers and multiply the cost of
// every filter. The previous mode is restored on every exit.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals()
    {
#if defined(QUILLMERE_HAS_SSE_CSR)
        previous = _mm_getcsr();
        _mm_setcsr(previous | 0x8040u); // FTZ (bit 15) | DAZ (bit 6)
#elif defined(__aarch64__)
        uint64_t fpcr;
        asm volatile("mrs %0, fpcr" : "=r"(fpcr));
        previous = fpcr;
        fpcr |= (uint64_t{1} << 24); // FZ
        asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(QUILLMERE_HAS_SSE_CSR)
        _mm_setcsr(static_cast<unsigned int>(previous));
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(previous));
#endif
    }

    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    uint64_t previous = 0;
};

} // namespace Quillmere
