// Free signal functions of the spectral core: ERB band layout, band gains and summaries,
// feature normalisations, post filter and the normalisation smoothing factor.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "speech/RealFft.h"

namespace df {

// Smallest divisor of the unit normalisation: in long digital silence the running magnitude
// decays to zero and 0/0 would poison the network state.
inline constexpr float kUnitNormFloor = 1e-12f;

// ERB band widths in bins, lowest band first; they sum to fft_size/2 + 1 unless the forced
// minimum widths exceed the spectrum (then the last width is not positive).
std::vector<int> erb_fb_signed(size_t sr, size_t fft_size, size_t nb_bands, size_t min_nb_freqs);
std::vector<size_t> erb_fb(size_t sr, size_t fft_size, size_t nb_bands, size_t min_nb_freqs);

void compute_band_corr(std::span<float> out, std::span<const Complex> a, std::span<const Complex> b,
                       std::span<const size_t> widths);
void band_compr(std::span<float> out, std::span<const float> values, std::span<const size_t> widths);
void interp_band_gain(std::span<float> out, std::span<const float> gains, std::span<const size_t> widths);
void apply_interp_band_gain(std::span<Complex> spectrum, std::span<const float> gains,
                            std::span<const size_t> widths);

void band_mean_norm_erb(std::span<float> values, std::span<float> state, float alpha);
void band_mean_norm_freq(std::span<const Complex> spectrum, std::span<float> state, float alpha,
                         std::span<float> out);
void band_unit_norm(std::span<Complex> spectrum, std::span<float> state, float alpha);
// Divides the planar output's entries k and n + k by the running magnitude of bin k.
void band_unit_norm_t(std::span<const Complex> spectrum, std::span<float> state, float alpha,
                      std::span<float> out);

void post_filter(std::span<const Complex> noisy, std::span<Complex> enhanced, float beta);

// exp(-(hop/sr)/tau) rounded to the fewest decimals (at least 3) that leave it below 1.
float calc_norm_alpha(size_t sr, size_t hop_size, float tau);

// Initial normalisation states: -60 .. -90 dB over the bands, 0.001 .. 0.0001 over the bins
// (a single entry holds the first value).
std::vector<float> initial_mean_norm_state(size_t nb_erb);
std::vector<float> initial_unit_norm_state(size_t nb_df);

}  // namespace df
