#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace QuillmereRender
{
// A picture of a render: the waveform of both channels on top, a
// spectrogram (log frequency, dB colours) below, sharing a time axis.
// Drawn in memory; needs no display.
juce::Image drawPlot(const juce::AudioBuffer<float>& audio, double rate, const juce::String& title,
                     int width = 1600, int height = 1000);

bool writePng(const juce::Image& image, const juce::File& temporary, juce::String& error);
} // namespace QuillmereRender
