#pragma once

#include "CpuFeatures.h"

namespace Quillmere
{

// The code paths of the single-voice effects chain and delay loops: plain
// C++, SSE2 vectors (every x86-64), and the same vectors in the AVX
// encoding. All give the same bits; the best one here is chosen when the
// library loads. Tests select each in turn (EffectsChain::UsePath,
// DelayBlock::UsePath) to compare them; nothing else does, and never while
// audio runs.
enum class FxPath
{
    Plain,
    Sse2,
    Avx
};

inline bool FxPathAvailable(FxPath path)
{
    switch (path)
    {
        case FxPath::Plain:
            return true;
        case FxPath::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case FxPath::Avx:
#if defined(__SSE2__)
            return CpuHas(CpuFeature::Avx);
#else
            return false;
#endif
    }
    return false;
}

inline FxPath BestFxPath()
{
    return FxPathAvailable(FxPath::Avx) ? FxPath::Avx : FxPathAvailable(FxPath::Sse2) ? FxPath::Sse2 : FxPath::Plain;
}

} // namespace Quillmere
