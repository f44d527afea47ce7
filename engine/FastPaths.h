#pragma once

// The engine's fast paths. Each computes what the plain code beside it
// computes, in less time, and stays only while it pays for itself on the
// clock: bench_processor switches each off in turn and times the same scenes
// both ways in one process. Every path is on unless switched off, which only
// a benchmark does, between blocks on the audio thread (a relaxed flag, read
// where the path is chosen).

#include "CpuFeatures.h"

#include <atomic>

namespace Quillmere
{

enum class FastPath
{
    BlockVoice,     // the voice a sub-chunk at a time in passes (else sample by sample)
    FourVoices,     // the four voices of poly mode rendered together (else one by one)
    VoiceLanes,     // ... their block form as the lanes of one vector
    AvxLanes,       // the voice lanes' and effects lanes' AVX copies (else the baseline vectors)
    MathAvx2,       // tanh and 2^x eight at a time with AVX2 (else four)
    kCount
};

inline const char* FastPathName(FastPath path)
{
    static const char* const names[] = {"block-voice", "four-voices", "voice-lanes", "avx-lanes", "math-avx2"};
    return names[static_cast<int>(path)];
}

namespace FastPathDetail
{
inline std::atomic<bool> on[static_cast<int>(FastPath::kCount)] = {true, true, true, true, true};
}

inline bool FastPathOn(FastPath path)
{
    return FastPathDetail::on[static_cast<int>(path)].load(std::memory_order_relaxed);
}

// Whether the path exists on this processor (the AVX copies only where AVX
// runs); one that does not is never taken, on or off.
inline bool FastPathAvailable(FastPath path)
{
    switch (path)
    {
        case FastPath::AvxLanes:
            return CpuHas(CpuFeature::Avx);
        case FastPath::MathAvx2:
            return CpuHas(CpuFeature::Avx2);
        default:
            return true;
    }
}

inline void SetFastPath(FastPath path, bool on)
{
    FastPathDetail::on[static_cast<int>(path)].store(on, std::memory_order_relaxed);
}

} // namespace Quillmere
