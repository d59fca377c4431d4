/*
 * Changes the sample rate by filtering and resizing spectra, one fixed-length chunk at a time. The
 * constructor derives the chunk lengths from the reduced rate ratio and stores the spectrum of a
 * low-pass filter. process() multiplies each channel's zero-padded spectrum by it, inverts at the
 * output length and adds the tail left by the previous chunk. That tail is state, so the chunks of
 * a stream must be passed in order.
 */
#include "speech/Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "speech/Fatal.h"

namespace df {
namespace {

// Pass band edge as a share of the lower Nyquist frequency.
constexpr double kCutoffShare = 0.95;

}  // namespace

FftResampler::FftResampler(size_t rate_in, size_t rate_out, size_t chunk, size_t channels)
    : channels_(channels) {
    if (rate_in == 0 || rate_out == 0 || chunk == 0) fatal("Could not initialize resampler");
    const size_t g = std::gcd(rate_in, rate_out);
    const size_t unitIn = rate_in / g;
    const size_t unitOut = rate_out / g;
    // Rounds the chunk up to whole ratio units so both lengths are integers. For 44100 to 48000
    // with chunk 480, g = 300 and the units are 147 and 160, so k = 3 and the lengths are 441 and
    // 480; chunk 500 would give k = 4 and 588 and 640.
    const size_t k = (chunk + unitOut - 1) / unitOut;
    in_len_ = k * unitIn;
    out_len_ = k * unitOut;
    fft_in_ = std::make_unique<RealFft>(2 * in_len_);
    fft_out_ = std::make_unique<RealFft>(2 * out_len_);

    // Windowed-sinc low-pass of in_len_ taps centred on in_len_/2 (delay: half a chunk).
    const double cutoff =
        0.5 * kCutoffShare * std::min(1.0, static_cast<double>(rate_out) / static_cast<double>(rate_in));
    // The second half stays zero: in_len_ samples convolved with in_len_ taps span 2 * in_len_ - 1
    // samples, which fit the transform without wrapping round.
    std::vector<float> taps(2 * in_len_, 0.0f);
    double sum = 0.0;
    // Centred on a whole number of output samples (delay()), in input samples.
    const double centre =
        static_cast<double>(delay()) * static_cast<double>(in_len_) / static_cast<double>(out_len_);
    for (size_t n = 0; n < in_len_; ++n) {
        const double x = static_cast<double>(n) - centre;
        const double sinc =
            x == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
        // With an odd out_len_ the centre lies a little before in_len_ / 2, so when in_len_ is
        // more than twice out_len_ the last position can pass 1; the clamp holds it at the
        // window's edge.
        const double position = std::clamp(x / static_cast<double>(in_len_) + 0.5, 0.0, 1.0);
        const double phase = 2.0 * std::numbers::pi * position;
        // The window is 1 in the middle (phase pi) and falls to 0.00006 at either end.
        const double window = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) -
                              0.01168 * std::cos(3 * phase);
        taps[n] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    // Unity gain at DC, and the inverse transform's missing 1/(2·in_len_) folded in.
    const float scale = static_cast<float>(1.0 / (sum * 2.0 * static_cast<double>(in_len_)));
    for (float& t : taps) t *= scale;
    filter_.resize(in_len_ + 1);
    fft_in_->forward(taps.data(), filter_.data());

    overlap_.assign(channels * out_len_, 0.0f);
    time_in_.assign(2 * in_len_, 0.0f);
    time_out_.assign(2 * out_len_, 0.0f);
    spec_in_.assign(in_len_ + 1, Complex{});
    spec_out_.assign(out_len_ + 1, Complex{});
}

void FftResampler::process(std::span<const float> input, std::span<float> output) {
    // Checking the last index needed lets longer spans through; their extra samples are not
    // touched.
    check_index(channels_ * in_len_ - 1, input.size());
    check_index(channels_ * out_len_ - 1, output.size());
    const size_t shared = std::min(in_len_, out_len_);
    for (size_t c = 0; c < channels_; ++c) {
        std::copy_n(input.begin() + static_cast<long>(c * in_len_), in_len_, time_in_.begin());
        std::fill(time_in_.begin() + static_cast<long>(in_len_), time_in_.end(), 0.0f);
        fft_in_->forward(time_in_.data(), spec_in_.data());
        std::fill(spec_out_.begin(), spec_out_.end(), Complex{});
        // Both transforms cover the same duration, so bin b is the same frequency in each: 44100 /
        // 882 and 48000 / 960 are both 50 Hz. Upsampling leaves the higher output bins zero,
        // downsampling drops the higher input bins.
        for (size_t b = 0; b <= shared; ++b) spec_out_[b] = spec_in_[b] * filter_[b];
        fft_out_->inverse(spec_out_.data(), time_out_.data());
        float* overlap = overlap_.data() + c * out_len_;
        float* out = output.data() + c * out_len_;
        for (size_t i = 0; i < out_len_; ++i) {
            // The first half of the result completes this chunk; the second half is saved for the
            // next one, after the old tail has been read.
            out[i] = time_out_[i] + overlap[i];
            overlap[i] = time_out_[out_len_ + i];
        }
    }
}

}  // namespace df
