// Synchronous FFT resampler with a fixed ratio and fixed chunk lengths: each chunk of
// input_frames() samples per channel gives output_frames() samples. Written here because the
// offline transforms need exactly this fixed-chunk, half-transform-delay form.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "speech/RealFft.h"

namespace df {

class FftResampler {
public:
    // Both rates positive (fatal otherwise); `chunk` is the requested output chunk length.
    FftResampler(size_t rate_in, size_t rate_out, size_t chunk, size_t channels);

    size_t input_frames() const { return in_len_; }
    size_t output_frames() const { return out_len_; }
    // Output samples before the first sample that stands for input time 0.
    size_t delay() const { return out_len_ / 2; }

    // One chunk: `input` holds channels × input_frames(), `output` channels × output_frames().
    void process(std::span<const float> input, std::span<float> output);

private:
    size_t in_len_;
    size_t out_len_;
    size_t channels_;
    std::unique_ptr<RealFft> fft_in_;   // 2 · in_len_
    std::unique_ptr<RealFft> fft_out_;  // 2 · out_len_
    std::vector<Complex> filter_;       // spectrum of the low-pass filter, in_len_ + 1 bins
    std::vector<float> overlap_;        // channels × out_len_
    std::vector<float> time_in_;
    std::vector<float> time_out_;
    std::vector<Complex> spec_in_;
    std::vector<Complex> spec_out_;
};

}  // namespace df
