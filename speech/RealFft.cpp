/*
 * Wraps two kissfft real-transform plans, one per direction, which live as long as the object.
 * Since neither direction scales, forward followed by inverse multiplies the signal by size().
 */
#include "speech/RealFft.h"

#include <kiss_fftr.h>

#include "speech/Fatal.h"

namespace df {

// forward() and inverse() reinterpret Complex pointers as kiss_fft_cpx without copying, so both
// must occupy the same space.
static_assert(sizeof(kiss_fft_cpx) == sizeof(Complex), "complex layouts must match");

RealFft::RealFft(size_t size) : size_(size) {
    // kissfft computes a real transform through a complex one of half the length, hence the even
    // size.
    if (size == 0 || size % 2 != 0) fatal("real FFT size must be even and positive");
    forward_ = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
    inverse_ = kiss_fftr_alloc(static_cast<int>(size), 1, nullptr, nullptr);
    if (forward_ == nullptr || inverse_ == nullptr) fatal("FFT plan allocation failed");
}

RealFft::~RealFft() {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
}

void RealFft::forward(const float* input, Complex* output) const {
    kiss_fftr(static_cast<kiss_fftr_cfg>(forward_), input, reinterpret_cast<kiss_fft_cpx*>(output));
}

void RealFft::inverse(const Complex* input, float* output) const {
    kiss_fftri(static_cast<kiss_fftr_cfg>(inverse_), reinterpret_cast<const kiss_fft_cpx*>(input), output);
}

}  // namespace df
