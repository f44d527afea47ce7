#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace QuillmereRender
{
// The spectrogram's transform: the framework's FFT of one Hann-windowed
// frame. The size is fixed at construction (a power of two).
class Fft
{
public:
    explicit Fft(int order);

    int getSize() const { return size; }

    // Magnitudes of bins 0..size/2 of a real frame multiplied by a Hann
    // window; the frame holds `size` samples. Unscaled: a full-scale sine on
    // a bin centre reads size / 4.
    void hannMagnitudes(const float* frame, std::vector<double>& magnitudes) const;

private:
    int size;
    juce::dsp::FFT fft;
    std::vector<float> window;
    mutable std::vector<float> scratch;
};
} // namespace QuillmereRender
