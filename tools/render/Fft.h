#pragma once

#include <complex>
#include <vector>

namespace QuillmereRender
{
// An in-place iterative radix-2 FFT for the plot's spectrogram. The size is
// fixed at construction (a power of two); the twiddles are computed once.
class Fft
{
public:
    explicit Fft(int order);

    int getSize() const { return size; }

    // Forward transform, in place, unscaled.
    void perform(std::vector<std::complex<double>>& data) const;

    // Magnitudes of bins 0..size/2 of a real frame multiplied by a Hann
    // window; the frame holds `size` samples.
    void hannMagnitudes(const float* frame, std::vector<double>& magnitudes) const;

private:
    int size;
    std::vector<int> bitReversed;
    std::vector<std::complex<double>> twiddles;
    std::vector<double> window;
    mutable std::vector<std::complex<double>> scratch;
};
} // namespace QuillmereRender
