#pragma once

#include <cstddef>
#include <vector>

// Fundamental frequency from the upward zero crossings of x[from, to), each
// crossing instant interpolated linearly between its two samples; 0 when
// there are fewer than two crossings.
inline double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) / (last - first) * sampleRate;
}
