#pragma once

// The passes of the voice block form for up to four voices at once, lane v
// holding voice v: what the driver (VoiceLanes.cpp) hands each pass. Each lane
// does the one-voice pass's operations in the same precision and order.

#include "QuillmereController.h"
#include "VoiceFilterPass.h"
#include "VoiceRecurrence.h"
#include "VoiceSourcePass.h"

#include <cstdint>

#if defined(QUILLMERE_FILTER_LANES)
namespace Quillmere::VoiceLanes
{

// The filters of step 11 for up to four voices, lane v holding voice v.
// Lanes without a voice repeat voice 0 and are thrown away.
using FilterLanes = FilterState<FourLanes>;

// The sources of step 8 and the click of step 9 for up to four voices in
// one mode (1-4 or 0), one lane each. Lanes without a voice repeat voice 0
// and are thrown away.
using SourceLanes = SourceState<FourLanes>;

using RecurrenceLanes = RecurrenceState<FourLanes>;

// Each pass in the vector lanes of the baseline instruction set, or with
// AVX when avx is set (only where haveAvx).

// x and amps hold sample i of lane v at 4 i + v; out receives the samples
// the same way.
void RunFilterLanes(FilterLanes& l, int count, const float* x, const float* amps, float* out, bool avx);
// x receives sample i of lane v at 4 i + v. In mode 1 the first call runs A
// alone, the second (secondHalf) B, at the ratios that follow from A.
void RunSourceLanes(SourceLanes& l, int count, int mode, float* x, bool secondHalf, bool avx);
void RunRecurrenceLanes(RecurrenceLanes& l, bool avx);
// ToneCoefficientsFor of up to four cut-offs (count above 4 counts as 4), for
// the tone filters' inverse design rates and q.
void RunToneSets(float inverse, double q, float inverse2, const float* cutoffs, int count,
                 QuillmereController::ToneCoefficients* sets, bool avx);

// Read when the library loads, never on the audio thread.
extern const bool haveAvx;

} // namespace Quillmere::VoiceLanes
#endif
