/*
 * Lays out ERB bands over FFT bins and provides the per-band and per-bin arithmetic built on them.
 * erb_fb yields the widths that the band functions walk from bin 0 upwards, either summarising
 * bins into bands or spreading band gains over bins. The normalisations keep a running mean in a
 * state span owned by the caller, updated in place, so frames must arrive in order with the same
 * state. The initial_* functions give the starting states and calc_norm_alpha the smoothing
 * factor.
 */
#include "speech/Spectral.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "speech/Fatal.h"

namespace df {
namespace {

constexpr float kErbScale = 9.265f;
constexpr float kErbFreq = 24.7f * 9.265f;  // 228.84552 in single precision

float freq2erb(float hz) { return kErbScale * std::log1p(hz / kErbFreq); }
float erb2freq(float erb) { return kErbFreq * (std::exp(erb / kErbScale) - 1.0f); }

// Calls f(band, first bin, width) for every band up to `bands`, checking the band fits `bins`.
template <typename F>
void for_each_band(std::span<const size_t> widths, size_t bands, size_t bins, F&& f) {
    // The bands are contiguous, so each start is the sum of the widths before it. Zero widths skip
    // the check, since start + width - 1 would wrap at bin 0.
    size_t start = 0;
    for (size_t i = 0; i < std::min(bands, widths.size()); ++i) {
        const size_t width = widths[i];
        if (width > 0) check_index(start + width - 1, bins);
        f(i, start, width);
        start += width;
    }
}

}  // namespace

// Splits the range up to Nyquist into equal steps on the ERB scale, which makes the bands wider in
// Hz as frequency rises, and rounds each upper edge to a bin.
std::vector<int> erb_fb_signed(size_t sr, size_t fft_size, size_t nb_bands, size_t min_nb_freqs) {
    const size_t nyq = sr / 2;
    const float freqWidth = static_cast<float>(sr) / static_cast<float>(fft_size);
    const float erbHigh = freq2erb(static_cast<float>(nyq));
    const float step = erbHigh / static_cast<float>(nb_bands);
    const int minFreqs = static_cast<int>(min_nb_freqs);
    std::vector<int> widths;
    widths.reserve(nb_bands);
    int prevFreq = 0;
    int freqOver = 0;
    for (size_t i = 1; i <= nb_bands; ++i) {
        const float f = erb2freq(static_cast<float>(i) * step + 0.0f);
        const float rounded = std::round(f / freqWidth);
        const int fb = rounded > 0.0f ? static_cast<int>(rounded) : 0;
        // prevFreq is the ideal edge, while freqOver counts the bins already taken beyond it to
        // reach the minimum. With edges 1, 2 and 7 and a minimum of 2, the widths are 2, 2 and 7 -
        // 2 - 2 = 3, so the surplus is paid back once a band is wide enough.
        int n = fb - prevFreq - freqOver;
        if (n < minFreqs) {
            freqOver = minFreqs - n;
            n = minFreqs;
        } else {
            freqOver = 0;
        }
        widths.push_back(n);
        prevFreq = fb;
    }
    // With no bands there is no last width to adjust, and back() on an empty vector is undefined.
    if (widths.empty()) return widths;
    widths.back() += 1;  // the bin at the Nyquist frequency
    long sum = 0;
    for (int w : widths) sum += w;
    // The last band absorbs any difference from the bin count. For fft_size 960 there are 481
    // bins, so a sum of 483 narrows it by 2, which can take it to zero or below.
    widths.back() += static_cast<int>(static_cast<long>(fft_size / 2 + 1) - sum);
    return widths;
}

std::vector<size_t> erb_fb(size_t sr, size_t fft_size, size_t nb_bands, size_t min_nb_freqs) {
    std::vector<size_t> widths;
    for (int w : erb_fb_signed(sr, fft_size, nb_bands, min_nb_freqs)) {
        // Must come before the cast, which would turn a negative width into a huge one.
        if (w <= 0) fatal("ERB band widths exceed the spectrum");
        widths.push_back(static_cast<size_t>(w));
    }
    return widths;
}

// Averages the real part of a times the conjugate of b over each band; passing the same spectrum
// twice gives its mean power. Outputs without a matching width are left at 0.
void compute_band_corr(std::span<float> out, std::span<const Complex> a, std::span<const Complex> b,
                       std::span<const size_t> widths) {
    std::fill(out.begin(), out.end(), 0.0f);
    for_each_band(widths, out.size(), std::min(a.size(), b.size()),
                  [&](size_t i, size_t start, size_t width) {
                      const float k = 1.0f / static_cast<float>(width);
                      for (size_t j = start; j < start + width; ++j)
                          out[i] += (a[j].real() * b[j].real() + a[j].imag() * b[j].imag()) * k;
                  });
}

// Unlike compute_band_corr, entries of out beyond the number of widths keep their old values.
void band_compr(std::span<float> out, std::span<const float> values, std::span<const size_t> widths) {
    for_each_band(widths, out.size(), values.size(), [&](size_t i, size_t start, size_t width) {
        float sum = 0.0f;
        for (size_t j = start; j < start + width; ++j) sum += values[j];
        out[i] = sum / static_cast<float>(width);
    });
}

// Gives all bins of a band the same gain, a staircase without smoothing between bands. Bins above
// the last band are not written.
void interp_band_gain(std::span<float> out, std::span<const float> gains, std::span<const size_t> widths) {
    for_each_band(widths, gains.size(), out.size(), [&](size_t i, size_t start, size_t width) {
        std::fill_n(out.begin() + static_cast<long>(start), width, gains[i]);
    });
}

void apply_interp_band_gain(std::span<Complex> spectrum, std::span<const float> gains,
                            std::span<const size_t> widths) {
    for_each_band(widths, gains.size(), spectrum.size(), [&](size_t i, size_t start, size_t width) {
        for (size_t j = start; j < start + width; ++j) spectrum[j] *= gains[i];
    });
}

// The state moves first and the updated mean is then subtracted. With alpha 0.99, state -60 and
// value -20, the state becomes -59.6 and the value 39.6 / 40 = 0.99.
void band_mean_norm_erb(std::span<float> values, std::span<float> state, float alpha) {
    const size_t n = std::min(values.size(), state.size());
    for (size_t i = 0; i < n; ++i) {
        state[i] = state[i] * alpha + values[i] * (1.0f - alpha);
        values[i] = (values[i] - state[i]) / 40.0f;
    }
}

void band_mean_norm_freq(std::span<const Complex> spectrum, std::span<float> state, float alpha,
                         std::span<float> out) {
    const size_t n = std::min({spectrum.size(), state.size(), out.size()});
    for (size_t i = 0; i < n; ++i) {
        const float magnitude = std::abs(spectrum[i]);
        state[i] = magnitude * (1.0f - alpha) + state[i] * alpha;
        out[i] = magnitude - state[i];
    }
}

// The divisor is the square root of the running mean magnitude, so level is reduced rather than
// removed: a steady magnitude of 4 settles at 4 / 2 = 2. Dividing by a real number keeps the
// phase.
void band_unit_norm(std::span<Complex> spectrum, std::span<float> state, float alpha) {
    const size_t n = std::min(spectrum.size(), state.size());
    for (size_t i = 0; i < n; ++i) {
        state[i] = state[i] * alpha + std::abs(spectrum[i]) * (1.0f - alpha);
        spectrum[i] /= std::sqrt(std::max(state[i], kUnitNormFloor));
    }
}

// The spectrum supplies just the magnitudes; out must already hold the values to be scaled, with
// its second half starting at index bins.
void band_unit_norm_t(std::span<const Complex> spectrum, std::span<float> state, float alpha,
                      std::span<float> out) {
    const size_t bins = spectrum.size();
    // Guards the unsigned out.size() - bins below, which would wrap if out were shorter than the
    // spectrum.
    if (out.size() < bins) check_index(bins, out.size());
    const size_t n = std::min({state.size(), bins, out.size() - bins});
    for (size_t i = 0; i < n; ++i) {
        state[i] = state[i] * alpha + std::abs(spectrum[i]) * (1.0f - alpha);
        const float divisor = std::sqrt(std::max(state[i], kUnitNormFloor));
        out[i] /= divisor;
        out[bins + i] /= divisor;
    }
}

// Attenuates bins further the more they were already suppressed. The factor reduces to (1 + beta)
// / (1 + beta * ratio²), where ratio is 1 / sin(g * pi / 2). At g = 1 it is 1; at g = 0.5 and beta
// = 0.02, ratio² is 2 and the factor 1.02 / 1.04, about 0.98. A beta of 0 changes nothing.
void post_filter(std::span<const Complex> noisy, std::span<Complex> enhanced, float beta) {
    constexpr float kEps = 1e-12f;
    constexpr float kPi = std::numbers::pi_v<float>;
    // Works on whole groups of four, so up to three trailing bins stay as they are: of 481 bins,
    // the last one.
    const size_t groups = std::min(noisy.size(), enhanced.size()) / 4;
    for (size_t i = 0; i < groups * 4; ++i) {
        float g = std::abs(enhanced[i]) / (std::abs(noisy[i]) + kEps);
        // The lower bound keeps g and gSin above zero, as a silent enhanced bin would otherwise
        // lead to 0 / 0. The upper bound treats amplified bins as unsuppressed.
        g = std::clamp(g, kEps, 1.0f);
        const float gSin = g * std::sin(g * kPi / 2.0f);
        const float ratio = g / gSin;
        const float pf = ((1.0f + beta) * g / (1.0f + beta * ratio * ratio)) / g;
        enhanced[i] *= pf;
    }
}

// For 48000 Hz, hop 480 and tau 1, alpha is exp(-0.01) = 0.99005 and the result 0.99. With hop 1
// it is about 0.999979, which rounds to 1 at three and four decimals, so five give 0.99998. A
// factor of 1 would freeze the running means at their initial state.
float calc_norm_alpha(size_t sr, size_t hop_size, float tau) {
    // Float holds about 7 significant digits: more decimals cannot bring a value of 1 lower.
    constexpr int kFirstDecimals = 3;
    constexpr int kMaxDecimals = 9;
    const float dt = static_cast<float>(hop_size) / static_cast<float>(sr);
    const float alpha = std::exp(-dt / tau);
    for (int decimals = kFirstDecimals; decimals <= kMaxDecimals; ++decimals) {
        long scale = 1;
        for (int d = 0; d < decimals; ++d) scale *= 10;
        const float s = static_cast<float>(scale);
        const float rounded = std::round(alpha * s) / s;
        if (rounded < 1.0f) return rounded;
    }
    // alpha is 1, above 1 or not a number: the closest smoothing that still moves.
    return std::fmin(alpha, std::nextafter(1.0f, 0.0f));
}

std::vector<float> initial_mean_norm_state(size_t nb_erb) {
    std::vector<float> state(nb_erb);
    // Dividing by nb_erb - 1 puts the last band on the end value; a single band gets step 0
    // instead of a division by zero.
    const float step = nb_erb > 1 ? 30.0f / static_cast<float>(nb_erb - 1) : 0.0f;
    for (size_t i = 0; i < nb_erb; ++i) state[i] = -60.0f - static_cast<float>(i) * step;
    return state;
}

std::vector<float> initial_unit_norm_state(size_t nb_df) {
    std::vector<float> state(nb_df);
    // As for the bands, the last bin reaches the end value, and a single bin avoids dividing by
    // zero.
    const float step = nb_df > 1 ? 0.0009f / static_cast<float>(nb_df - 1) : 0.0f;
    for (size_t i = 0; i < nb_df; ++i) state[i] = 0.001f - static_cast<float>(i) * step;
    return state;
}

}  // namespace df
