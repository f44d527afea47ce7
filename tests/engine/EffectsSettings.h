#pragma once

#include "EffectsChain.h"

// One combination of the effects chain's controls, for tables of cases.
struct EffectsSettings
{
    float fold, distort;
    double redux;
    float hiPass, low, high;
};

// An effects chain at the engine's 192 kHz with the given controls.
inline void Configure(Quillmere::EffectsChain& c, const EffectsSettings& s)
{
    c.SetSamplerate(192000);
    c.SetFold(s.fold);
    c.SetDistort(s.distort);
    c.SetReduxFrequency(s.redux);
    c.SetHiPassFrequency(s.hiPass);
    c.SetLowShelfGain(s.low);
    c.SetHighShelfGain(s.high);
}
