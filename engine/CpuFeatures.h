#pragma once

// What the processor offers, for the vector paths the engine picks at run
// time (one binary for every x86-64). The engine asks while the library
// loads, when it chooses its functions, so the audio thread never meets a
// first-use initialisation. Elsewhere every answer is false.

namespace Quillmere
{

enum class CpuFeature
{
    Avx,
    Avx2
};

inline bool CpuHas(CpuFeature feature)
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init(); // needed before main(); cheap afterwards
    switch (feature)
    {
        case CpuFeature::Avx:
            return __builtin_cpu_supports("avx");
        case CpuFeature::Avx2:
            return __builtin_cpu_supports("avx2");
    }
#endif
    (void) feature;
    return false;
}

} // namespace Quillmere
