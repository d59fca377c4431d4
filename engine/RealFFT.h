#pragma once
// Real-input Fourier transform in double precision for the spectral modules: a frame of n real
// samples to bins 0 .. n/2 and back, through one complex transform of n/2 points. Written here
// because no library we may ship has a double-precision real transform (FFTW's licence does not
// suit the plug-in, and the kissfft build here is single precision only).
//
// Same conventions as FFT: forward unscaled, inverse divided by n, so inverse(forward(x)) = x.

#include <complex>
#include <vector>

namespace orvane {

class RealFFT {
public:
    // n must be a power of two, at least 8.
    explicit RealFFT(int n);

    // x: n samples. spectrum: bins 0 .. n/2.
    void forward(const double* x, std::complex<double>* spectrum);
    // The same, each bin rounded to single precision as it is written.
    void forward(const double* x, std::complex<float>* spectrum);
    // spectrum: bins 0 .. n/2 of a real signal (the imaginary parts of bins 0 and n/2 are
    // ignored). x: n samples.
    void inverse(const std::complex<double>* spectrum, double* x);
    // The same from bins in single precision.
    void inverse(const std::complex<float>* spectrum, double* x);

    int size() const { return n; }

private:
    // The complex transform of half points from (inRe[m * stride], inIm[m * stride]), in natural
    // order, to (re, im).
    void complexForward(const double* inRe, const double* inIm, int stride, double* re, double* im) const;
    template <typename Bin>
    void forwardInto(const double* x, Bin* spectrum);
    template <typename Bin>
    void inverseFrom(const Bin* spectrum, double* x);

    int n = 0;
    int half = 0;                  // points of the complex transform
    std::vector<int> reversed;     // bit-reversal permutation of half points
    std::vector<double> stageCos;  // per stage of span 2h, at [h + i]: cos(2*pi*i/(2h))
    std::vector<double> stageSin;  // and -sin(2*pi*i/(2h))
    std::vector<double> splitCos;  // exp(-2*pi*i*k/n), k = 0 .. n/2
    std::vector<double> splitSin;
    std::vector<double> re, im;        // the inverse's complex transform input, the forward's bins
    std::vector<double> outRe, outIm;  // and its output
    std::vector<double> binRe, binIm;  // the inverse's bins 0 .. n/2, split
};

}  // namespace orvane
