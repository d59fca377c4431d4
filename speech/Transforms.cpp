/*
 * Converts whole multichannel recordings into spectra, band powers and normalised features, and
 * back, one channel and one frame at a time. The code walks the arrays, sizes the results and
 * checks shapes, and leaves much of the per-frame work to helpers and to the RealFft plan. fft,
 * ifft and erb allocate a result and hand it to their _with_output twin. stft and istft push
 * frames through one DFState, and the normalisers through a running state, so frames must go in
 * time order. Where two arrays differ in channels or frames, the _with_output functions process
 * the smaller count.
 */
#include "speech/Transforms.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "speech/Fatal.h"
#include "speech/Resampler.h"
#include "speech/Spectral.h"

namespace df {
namespace {

constexpr size_t kDefaultResampleChunk = 2048;

// Rounds the quotient up: 1000 samples in hops of 480 give (1000 + 479) / 480 = 3. b must not be
// 0; a = 0 gives 0.
size_t ceil_div(size_t a, size_t b) { return (a + b - 1) / b; }

// Calls f(band, first bin, width) for bands below `bands`, checking each fits `bins`.
template <typename F>
void for_bands(std::span<const size_t> widths, size_t bands, size_t bins, F&& f) {
    // Bands lie end to end from bin 0, so widths 2, 3 and 5 start at bins 0, 2 and 5.
    size_t start = 0;
    for (size_t k = 0; k < std::min(bands, widths.size()); ++k) {
        // Checking a band's last bin covers the lower ones too. An empty band is left out because
        // start + 0 - 1 would wrap around at start 0.
        if (widths[k] > 0) check_index(start + widths[k] - 1, bins);
        f(k, start, widths[k]);
        start += widths[k];
    }
}

}  // namespace

// Quotes the payload as it is, without escaping. For a ResampleError this is where the cause can
// be read, since what() says just "Resample Error".
std::string TransformError::debug() const {
    switch (kind_) {
        case Kind::DfError: return "DfError(\"" + payload_ + "\")";
        case Kind::Shape: return "ShapeError(\"" + payload_ + "\")";
        case Kind::ResampleError: return "ResampleError(\"" + payload_ + "\")";
    }
    return {};
}

// Result frame t is analysis frame t + pad. With reset false the state goes on from where the
// previous call left it.
Array3<Complex> stft(const Array2<float>& input, DFState& state, bool reset) {
    if (reset) state.reset();
    const size_t hop = state.hop_size;
    // Must come before the divisions by hop below.
    if (hop == 0) fatal("stft: hop size 0");
    const size_t nf = state.fft_size / 2 + 1;
    // An FFT of 960 with a hop of 480 gives pad 960 / 480 - 1 = 1. fft_size must be at least hop,
    // since a quotient of 0 would wrap.
    const size_t pad = state.fft_size / hop - 1;
    const size_t chunks = ceil_div(input.cols, hop);
    Array3<Complex> out(input.rows, chunks + pad, nf);
    std::vector<float> chunk(hop);
    for (size_t c = 0; c < input.rows; ++c) {
        const std::span<const float> row = input.row(c);
        for (size_t k = 0; k < chunks; ++k) {
            // Shorter than hop only in the last chunk: 1000 samples at hop 480 leave 1000 - 960 =
            // 40 there. The fill below makes the other 440 silent; without it they would repeat
            // the chunk before.
            const size_t n = std::min(hop, row.size() - k * hop);
            std::fill(chunk.begin(), chunk.end(), 0.0f);
            std::copy_n(row.begin() + static_cast<long>(k * hop), n, chunk.begin());
            frame_analysis(chunk, out.row(c, k), state);
        }
    }
    Array3<Complex> result(input.rows, chunks, nf);
    for (size_t c = 0; c < input.rows; ++c)
        for (size_t t = 0; t < chunks; ++t) std::ranges::copy(out.row(c, t + pad), result.row(c, t).begin());
    return result;
}

// Each spectrum yields hop samples written at t * hop, so 100 frames at hop 480 give 48000
// samples. The rows are passed writable, so do not count on the input keeping its values.
Array2<float> istft(Array3<Complex>& input, DFState& state, bool reset) {
    if (reset) state.reset();
    const size_t hop = state.hop_size;
    Array2<float> out(input.channels, input.frames * hop);
    for (size_t c = 0; c < input.channels; ++c)
        for (size_t t = 0; t < input.frames; ++t)
            frame_synthesis(input.row(c, t), out.row(c).subspan(t * hop, hop), state);
    return out;
}

// The bin count comes from the input, not the plan, so a wrong row length is caught in
// fft_with_output and reaches the caller as a TransformError.
Array2<Complex> fft(Array2<float>& input, const RealFft& plan, std::vector<float>& scratch) {
    if (scratch.size() < plan.size()) scratch.resize(plan.size(), 0.0f);
    Array2<Complex> out(input.rows, input.cols / 2 + 1);
    fft_with_output(input, plan, scratch, out);
    return out;
}

void fft_with_output(Array2<float>& input, const RealFft& plan, std::vector<float>& scratch,
                     Array2<Complex>& output) {
    // Checked before a row is touched, because the plan receives bare pointers and cannot see how
    // long the rows are.
    if (input.cols != plan.size() || output.cols != plan.bins())
        throw TransformError::df_error("Error in fft(): rows of " + std::to_string(input.cols) +
                                       " samples and " + std::to_string(output.cols) +
                                       " bins do not fit a plan of length " + std::to_string(plan.size()));
    for (size_t r = 0; r < std::min(input.rows, output.rows); ++r)
        plan.forward(input.row(r).data(), output.row(r).data());
}

// Unlike in fft, a shape error ends the process here: the exception is caught and its debug text
// goes to fatal. The output is sized from the plan, so only input.cols can be the cause.
Array2<float> ifft(Array2<Complex>& input, const RealFft& plan, std::vector<float>& scratch) {
    if (scratch.size() < plan.size()) scratch.resize(plan.size(), 0.0f);
    Array2<float> out(input.rows, plan.size());
    try {
        ifft_with_output(input, plan, scratch, out);
    } catch (const TransformError& e) {
        fatal(e.debug());
    }
    return out;
}

void ifft_with_output(Array2<Complex>& input, const RealFft& plan, std::vector<float>& scratch,
                      Array2<float>& output) {
    if (input.cols != plan.bins() || output.cols != plan.size())
        throw TransformError::df_error("Error in ifft(): rows of " + std::to_string(input.cols) +
                                       " bins and " + std::to_string(output.cols) +
                                       " samples do not fit a plan of length " + std::to_string(plan.size()));
    for (size_t r = 0; r < std::min(input.rows, output.rows); ++r)
        plan.inverse(input.row(r).data(), output.row(r).data());
}

Array3<float> erb(const Array3<Complex>& input, bool db, std::span<const size_t> widths) {
    Array3<float> out(input.channels, input.frames, widths.size());
    erb_with_output(input, db, widths, out);
    return out;
}

// Each band gets the mean power of its bins: powers 1 and 3 in a band of width 2 give 0.5 + 1.5 =
// 2, or about 3 dB with db set.
void erb_with_output(const Array3<Complex>& input, bool db, std::span<const size_t> widths,
                     Array3<float>& output) {
    for (size_t c = 0; c < std::min(input.channels, output.channels); ++c) {
        for (size_t t = 0; t < std::min(input.frames, output.frames); ++t) {
            const auto in = input.row(c, t);
            const auto out = output.row(c, t);
            // The bands are summed with +=, so they must start at 0. Bands of width 0, and output
            // bins past the last width, keep this 0.
            std::fill(out.begin(), out.end(), 0.0f);
            for_bands(widths, out.size(), in.size(), [&](size_t k, size_t start, size_t width) {
                for (size_t j = start; j < start + width; ++j)
                    out[k] += std::norm(in[j]) / static_cast<float>(width);
            });
            // The added 1e-10 keeps the logarithm finite: a silent band gives 10 * log10(1e-10) =
            // -100 dB.
            if (db)
                for (float& x : out) x = 10.0f * std::log10(x + 1e-10f);
        }
    }
}

void erb_compr_with_output(const Array3<float>& input, Array3<float>& output,
                           std::span<const size_t> widths) {
    for (size_t c = 0; c < std::min(input.channels, output.channels); ++c)
        for (size_t t = 0; t < std::min(input.frames, output.frames); ++t)
            band_compr(output.row(c, t), input.row(c, t), widths);
}

void erb_inv_with_output(const Array3<float>& input, Array3<float>& output, std::span<const size_t> widths) {
    for (size_t c = 0; c < std::min(input.channels, output.channels); ++c)
        for (size_t t = 0; t < std::min(input.frames, output.frames); ++t)
            interp_band_gain(output.row(c, t), input.row(c, t), widths);
}

// Works in place, so a second call would apply the gains on top of the first.
void apply_erb_gains(const Array3<float>& gains, Array3<Complex>& spectrum, std::span<const size_t> widths) {
    for (size_t c = 0; c < std::min(gains.channels, spectrum.channels); ++c)
        for (size_t t = 0; t < std::min(gains.frames, spectrum.frames); ++t)
            apply_interp_band_gain(spectrum.row(c, t), gains.row(c, t), widths);
}

// Normalises the features in place with one running value per channel and band. Pass the returned
// state into the next call to continue the same signal; passing none starts from the ramp below.
Array2<float> erb_norm(Array3<float>& features, std::optional<Array2<float>> state, float alpha) {
    const size_t bands = features.bins;
    if (!state) {
        // The starting values fall evenly from -60 in the first band to -90 in the last: of 31
        // bands, band 15 starts at -60 - 30 * 15 / 30 = -75. A single band takes -60, as bands - 1
        // would divide by 0.
        state = Array2<float>(features.channels, bands);
        for (size_t c = 0; c < features.channels; ++c)
            for (size_t k = 0; k < bands; ++k)
                state->at(c, k) = bands > 1
                                      ? -60.0f - 30.0f * static_cast<float>(k) / static_cast<float>(bands - 1)
                                      : -60.0f;
    }
    // If a given state has fewer rows than there are channels, the extra channels stay
    // unnormalised.
    for (size_t c = 0; c < std::min(features.channels, state->rows); ++c)
        for (size_t t = 0; t < features.frames; ++t)
            band_mean_norm_erb(features.row(c, t), state->row(c), alpha);
    return std::move(*state);
}

Array2<float> unit_norm(Array3<Complex>& features, std::optional<Array2<float>> state, float alpha) {
    const size_t bins = features.bins;
    if (!state) {
        // Falls evenly from 0.001 at the first bin to 0.0001 at the last, with the same guard for
        // a single bin as in erb_norm.
        state = Array2<float>(features.channels, bins);
        for (size_t c = 0; c < features.channels; ++c)
            for (size_t k = 0; k < bins; ++k)
                state->at(c, k) =
                    bins > 1 ? 0.001f - 0.0009f * static_cast<float>(k) / static_cast<float>(bins - 1)
                             : 0.001f;
    }
    for (size_t c = 0; c < std::min(features.channels, state->rows); ++c)
        for (size_t t = 0; t < features.frames; ++t) band_unit_norm(features.row(c, t), state->row(c), alpha);
    return std::move(*state);
}

std::vector<float> rfftfreqs(size_t bins, size_t sr) {
    std::vector<float> freqs(bins, 0.0f);
    // A single bin would divide by bins - 1 = 0 below.
    if (bins < 2) return freqs;
    const float nyquist = static_cast<float>(sr / 2);
    // 481 bins at 48000 Hz cover 24000 Hz in 480 steps, so bin 3 is 3 * 24000 / 480 = 150 Hz.
    for (size_t i = 0; i < bins; ++i)
        freqs[i] = static_cast<float>(i) * nyquist / static_cast<float>(bins - 1);
    return freqs;
}

Array2<float> resample(const Array2<float>& input, size_t sr, size_t new_sr, std::optional<size_t> chunk) {
    // A rate of 0, no chunk or transforms beyond any sensible length are the caller's error, not fatal.
    constexpr unsigned __int128 kMaxTransformSamples = 1u << 24;
    const size_t requested = chunk.value_or(kDefaultResampleChunk);
    if (sr == 0 || new_sr == 0 || requested == 0)
        throw TransformError::resample(
            "Could not initialize resampler: rates and chunk size must be positive");
    // From 48000 to 44100 Hz g is 300, so 160 input samples match 147 output samples. The default
    // chunk of 2048 rounds up to 14 such units: 2240 samples in, 2058 out.
    const size_t g = std::gcd(sr, new_sr);
    const unsigned __int128 units = (requested + new_sr / g - 1) / (new_sr / g);
    // Multiplied in 128 bits so that large rates cannot wrap the products, and tested before the
    // resampler is built.
    if (units * (sr / g) > kMaxTransformSamples || units * (new_sr / g) > kMaxTransformSamples)
        throw TransformError::resample("Could not initialize resampler: its transforms would be too long");
    const size_t channels = input.rows;
    const size_t n = input.cols;
    // 1000 samples from 48000 to 44100 Hz make 918.75, rounded up to 919. The wide type keeps n *
    // new_sr from overflowing.
    const size_t length = static_cast<size_t>((static_cast<unsigned __int128>(n) * new_sr + sr - 1) / sr);
    FftResampler resampler(sr, new_sr, requested, channels);
    const size_t inLen = resampler.input_frames(), outLen = resampler.output_frames();
    const size_t chunks = ceil_div(n, inLen) + 1;  // one more chunk of zeros flushes the filter
    // Planar buffers: channel c starts at c * inLen in the input and at c * outLen in the output.
    std::vector<float> in(channels * inLen), out(channels * outLen);
    Array2<float> collected(channels, chunks * outLen);
    for (size_t k = 0; k < chunks; ++k) {
        // Clears what the previous chunk left, so a short last chunk ends in zeros and the extra
        // chunk is silent.
        std::fill(in.begin(), in.end(), 0.0f);
        for (size_t c = 0; c < channels; ++c) {
            // In the extra chunk k * inLen is n or more; the limit makes start n and count 0,
            // where n - start would otherwise wrap.
            const size_t start = std::min(n, k * inLen);
            const size_t count = std::min(inLen, n - start);
            std::copy_n(input.row(c).begin() + static_cast<long>(start), count,
                        in.begin() + static_cast<long>(c * inLen));
        }
        resampler.process(in, out);
        for (size_t c = 0; c < channels; ++c)
            std::copy_n(out.begin() + static_cast<long>(c * outLen), outLen,
                        collected.row(c).begin() + static_cast<long>(k * outLen));
    }
    // The output lags the input by this many samples, so the final copy starts there to line the
    // result up with the input.
    const size_t delay = resampler.delay();
    // Guards the final copy, which reads up to sample delay + length of each row.
    if (delay + length > collected.cols) throw TransformError::resample("resampler produced too few samples");
    Array2<float> result(channels, length);
    for (size_t c = 0; c < channels; ++c)
        std::copy_n(collected.row(c).begin() + static_cast<long>(delay), length, result.row(c).begin());
    return result;
}

}  // namespace df
