#include "Fft.h"

#include <cmath>
#include <stdexcept>

namespace QuillmereRender
{
Fft::Fft(int order) : size(1 << order)
{
    if (order < 1 || order > 24)
        throw std::invalid_argument("FFT order out of range");

    bitReversed.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
    {
        int reversed = 0;
        for (int bit = 0; bit < order; ++bit)
            if (i & (1 << bit))
                reversed |= 1 << (order - 1 - bit);
        bitReversed[static_cast<size_t>(i)] = reversed;
    }

    const double pi = std::acos(-1.0);
    twiddles.resize(static_cast<size_t>(size / 2));
    for (int k = 0; k < size / 2; ++k)
        twiddles[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * pi * k / size);

    window.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * i / size);
}

void Fft::perform(std::vector<std::complex<double>>& data) const
{
    if (static_cast<int>(data.size()) != size)
        throw std::invalid_argument("FFT input has the wrong size");

    for (int i = 0; i < size; ++i)
    {
        const int j = bitReversed[static_cast<size_t>(i)];
        if (i < j)
            std::swap(data[static_cast<size_t>(i)], data[static_cast<size_t>(j)]);
    }

    // Butterflies; the twiddle table is for the full size, so a stage of
    // span `half` steps through it with stride size / (2 * half).
    for (int half = 1; half < size; half *= 2)
    {
        const int stride = size / (2 * half);
        for (int start = 0; start < size; start += 2 * half)
            for (int k = 0; k < half; ++k)
            {
                auto& a = data[static_cast<size_t>(start + k)];
                auto& b = data[static_cast<size_t>(start + k + half)];
                const auto t = twiddles[static_cast<size_t>(k * stride)] * b;
                b = a - t;
                a += t;
            }
    }
}

void Fft::hannMagnitudes(const float* frame, std::vector<double>& magnitudes) const
{
    scratch.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        scratch[static_cast<size_t>(i)] = {frame[i] * window[static_cast<size_t>(i)], 0.0};
    perform(scratch);
    magnitudes.resize(static_cast<size_t>(size / 2 + 1));
    for (int k = 0; k <= size / 2; ++k)
        magnitudes[static_cast<size_t>(k)] = std::abs(scratch[static_cast<size_t>(k)]);
}
} // namespace QuillmereRender
