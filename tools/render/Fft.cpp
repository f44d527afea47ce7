#include "Fft.h"

#include <cmath>
#include <stdexcept>

namespace QuillmereRender
{
namespace
{
int checkedOrder(int order)
{
    if (order < 1 || order > 24)
        throw std::invalid_argument("FFT order out of range");
    return order;
}
} // namespace

Fft::Fft(int order) : size(1 << checkedOrder(order)), fft(order)
{
    // A periodic Hann window (the framework's is the symmetric one), so a
    // sine on a bin centre leaks into its two neighbours only.
    window.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        window[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / size));
}

void Fft::hannMagnitudes(const float* frame, std::vector<double>& magnitudes) const
{
    // The framework's real transform works in place on 2 * size floats.
    scratch.assign(static_cast<size_t>(2 * size), 0.0f);
    for (int i = 0; i < size; ++i)
        scratch[static_cast<size_t>(i)] = frame[i] * window[static_cast<size_t>(i)];
    fft.performFrequencyOnlyForwardTransform(scratch.data(), true);
    magnitudes.resize(static_cast<size_t>(size / 2 + 1));
    for (int k = 0; k <= size / 2; ++k)
        magnitudes[static_cast<size_t>(k)] = scratch[static_cast<size_t>(k)];
}
} // namespace QuillmereRender
