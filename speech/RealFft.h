// Real-input FFT plans (kissfft, single precision): unscaled forward (n reals -> n/2+1 bins)
// and unscaled inverse (n/2+1 bins -> n reals). kissfft keeps a work buffer inside each plan that
// every transform writes, so a plan serves one thread at a time: its owner (a DFState, a resampler)
// keeps it to itself and never hands it to another thread while it transforms.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace df {

using Complex = std::complex<float>;

class RealFft {
public:
    // `size` must be even and positive.
    explicit RealFft(size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    size_t size() const { return size_; }
    size_t bins() const { return size_ / 2 + 1; }

    void forward(const float* input, Complex* output) const;
    // The imaginary parts of the first and last bin are ignored.
    void inverse(const Complex* input, float* output) const;

private:
    size_t size_;
    void* forward_;
    void* inverse_;
};

}  // namespace df
