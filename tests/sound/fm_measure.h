// Measures of FM output shared by the chip tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace fmtest {

// Spectral flatness (geometric over arithmetic mean of the power spectrum) of 1024 samples from
// from: near 0 for a tone, far above for noise.
inline double Flatness(const std::vector<int32_t>& s, size_t from) {
    const size_t n = 1024;
    double logSum = 0, sum = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 2 * M_PI * k * i / n;
            re += s[from + i] * std::cos(w);
            im -= s[from + i] * std::sin(w);
        }
        const double p = re * re + im * im + 1e-9;
        logSum += std::log(p);
        sum += p;
    }
    const double m = n / 2 - 1;
    return std::exp(logSum / m) / (sum / m);
}

}  // namespace fmtest
