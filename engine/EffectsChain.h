#pragma once

#include "Biquad.h"

namespace Quillmere
{

// A voice's mono effects: hi-pass, sine fold, tanh distortion, rate reduction
// and two shelves, processed a whole sub-chunk (at most 64 engine samples) at
// a time, stage after stage. Audio thread only once audio runs: the voice
// applies parameter changes at the start of a sub-chunk, so a filter never
// runs with a half-updated coefficient set.
class EffectsChain
{
public:
    EffectsChain();

    // New engine rate: filters redesigned and cleared, reduxPhase = 0.
    void SetSamplerate(int rate);

    void SetFold(float amount);             // raw FxFold, 0..1
    void SetDistort(float amount);          // raw FxDistort, 0..1
    void SetReduxFrequency(double hz);      // scaled FxRedux; ratio = hz / rate
    void SetHiPassFrequency(float hz);      // scaled FxHiPass
    void SetLowShelfGain(float dB);         // scaled FxLow, limited to +-60
    void SetHighShelfGain(float dB);        // scaled FxHigh, limited to +-60

    // Stages 1..6 in place over count samples (output gain is the voice's).
    void Process(float* block, int count);

    // Four chains (the four voices) over their own blocks at once, with the
    // same samples as four calls of Process. The voices share every effects
    // setting, so their filters share coefficients and run side by side as
    // lanes of one vector; if the settings differ after all (a voice set on
    // its own), each chain runs alone.
    // count at most kMaxLanesBlock (longer blocks run chain by chain).
    static constexpr int kMaxLanesBlock = 64;
    static void ProcessFour(EffectsChain* const chains[4], float* const blocks[4], int count);

    // Whether silence in gives silence out with nothing to compute: every
    // filter history zero and, when the rate reduction runs, a zero held
    // sample. AdvanceSilent then moves the chain over count zero samples
    // exactly as Process would (only the reduction's phase moves).
    bool AtRest() const;
    void AdvanceSilent(int count);

    // Processor reset and the voice guard: filter histories and reduxPhase;
    // the held redux sample stays.
    void Clear();

    Biquad hiPass;
    Biquad lowShelf;
    Biquad highShelf;
    float reduxPhase = 0.0f;
    float reduxHeld = 0.0f;
    float fold = 0.0f;
    float distort = 0.0f;
    float reduxRatio = 1.0f;
    int sampleRate = 48000;
};

} // namespace Quillmere
