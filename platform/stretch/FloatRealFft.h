#pragma once
// Real-input Fourier transform in single precision for the formant shifter, which runs a dozen of
// them per frame: a frame of n real samples to bins 0 .. n/2 and back, through one complex
// transform of n/2 points kept as separate real and imaginary arrays, so every stage but the last
// two runs eight butterflies to an AVX2 vector. Written here because the packaged single-precision
// library computes one butterfly at a time and was most of the shifter's cost.
//
// Conventions of that library: both directions unscaled (inverse(forward(x)) = n x); bins
// interleaved as real, imaginary; the inverse ignores the imaginary parts of bins 0 and n/2.

#include <vector>

namespace stretch {

class FloatRealFft {
public:
    // n must be a power of two, at least 8. The only call that allocates.
    void resize(int n);
    int size() const { return n; }

    // x: n samples. bins: n + 2 floats, bins 0 .. n/2.
    void forward(const float* x, float* bins);
    // bins: n + 2 floats. x: n samples, n times the signal whose spectrum bins is.
    void inverse(const float* bins, float* x);

private:
    // The complex transform of half points, worked in place in (re, im), its output in natural
    // order in (zr, zi).
    void complexForward(float* re, float* im);

    int n = 0;
    int half = 0;
    std::vector<int> reversed;    // bit reversal over half points
    std::vector<float> stageCos;  // per stage of span h: at [h + i], cos(pi i / h)
    std::vector<float> stageSin;  // and -sin(pi i / h)
    std::vector<float> splitCos;  // cos(2 pi k / n), k = 0 .. n/2
    std::vector<float> splitSin;  // and -sin(2 pi k / n)
    std::vector<float> re, im;    // the complex transform's working arrays
    std::vector<float> zr, zi;    // its output in natural order
};

}  // namespace stretch
