/*
 * Turns hops of samples into spectra and back, and derives the network's input features from a
 * spectrum. Analysis windows the remembered samples plus one new hop before the transform;
 * synthesis applies the same window after the inverse transform and overlap-adds. Each direction
 * keeps its own memory and must see the hops in order, but both use time_scratch, so one state
 * cannot run them at the same time. The normalisation states are empty after construction until
 * the init methods fill them.
 */
#include "speech/DFState.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "speech/Fatal.h"
#include "speech/Spectral.h"

namespace df {

DFState::DFState(size_t sr_, size_t fft_size_, size_t hop_size_, size_t nb_erb, size_t min_nb_erb_freqs)
    : sr(sr_), hop_size(hop_size_), fft_size(fft_size_), n_freqs(fft_size_ / 2 + 1) {
    // This makes fft_size - hop_size at least hop_size, so a whole hop fits at the end of either
    // memory.
    if (hop_size * 2 > fft_size) fatal("assertion failed: hop_size * 2 <= fft_size");
    if (hop_size == 0 || fft_size % 2 != 0) fatal("assertion failed: hop_size > 0 and even fft_size");
    fft = std::make_unique<const RealFft>(fft_size);
    window.resize(fft_size);
    const double half = static_cast<double>(fft_size) / 2.0;
    // The squares of window[i] and window[i + half] add up to 1, because s * s at the second index
    // is 1 minus its value at the first. The window is applied once in each direction, so with a
    // hop of half a frame the weights of overlapping frames sum to 1.
    for (size_t i = 0; i < fft_size; ++i) {
        const double s = std::sin(std::numbers::pi / 2.0 * (static_cast<double>(i) + 0.5) / half);
        window[i] = static_cast<float>(std::sin(std::numbers::pi / 2.0 * s * s));
    }
    // Equals 2 * hop_size / fft_size²: 960 and 480 give 960 / 921600 = 1 / 960.
    window_norm = 1.0f / (static_cast<float>(fft_size * fft_size) / static_cast<float>(2 * hop_size));
    erb_widths = erb_fb(sr, fft_size, nb_erb, min_nb_erb_freqs);
    analysis_memory.assign(fft_size - hop_size, 0.0f);
    synthesis_memory.assign(fft_size - hop_size, 0.0f);
    time_scratch.assign(fft_size, 0.0f);
    spec_scratch.assign(n_freqs, Complex{});
}

DFState DFState::defaults() { return DFState(48000, 960, 480, 32, 2); }

void DFState::init_mean_norm_state() { mean_norm_state = initial_mean_norm_state(erb_widths.size()); }

void DFState::init_unit_norm_state(size_t nb_df) { unit_norm_state = initial_unit_norm_state(nb_df); }

void DFState::init_norm_states(size_t nb_df) {
    init_mean_norm_state();
    init_unit_norm_state(nb_df);
}

void DFState::analysis(std::span<const float> input, std::span<Complex> output) {
    frame_analysis(input, output, *this);
}

void DFState::synthesis(std::span<Complex> input, std::span<float> output) {
    frame_synthesis(input, output, *this);
}

void DFState::process_frame(std::span<const float> input, std::span<float> output) {
    std::fill(spec_scratch.begin(), spec_scratch.end(), Complex{});
    frame_analysis(input, spec_scratch, *this);
    frame_synthesis(spec_scratch, output, *this);
}

void DFState::reset() {
    std::fill(analysis_memory.begin(), analysis_memory.end(), 0.0f);
    std::fill(synthesis_memory.begin(), synthesis_memory.end(), 0.0f);
}

void DFState::feat_erb(std::span<const Complex> spectrum, float alpha, std::span<float> output) {
    std::fill(output.begin(), output.end(), 0.0f);
    size_t start = 0;
    for (size_t i = 0; i < std::min(output.size(), erb_widths.size()); ++i) {
        const size_t width = erb_widths[i];
        if (width > 0) check_index(start + width - 1, spectrum.size());
        const float k = 1.0f / static_cast<float>(width);
        for (size_t j = start; j < start + width; ++j) output[i] += std::norm(spectrum[j]) * k;
        start += width;
    }
    // The 1e-10 keeps a band without power at -100 dB instead of minus infinity.
    for (float& x : output) x = 10.0f * std::log10(x + 1e-10f);
    band_mean_norm_erb(output, mean_norm_state, alpha);
}

void DFState::feat_cplx(std::span<const Complex> spectrum, float alpha, std::span<Complex> output) {
    if (spectrum.size() != output.size()) fatal("destination and source slices have different lengths");
    std::copy(spectrum.begin(), spectrum.end(), output.begin());
    band_unit_norm(output, unit_norm_state, alpha);
}

void DFState::feat_cplx_t(std::span<const Complex> spectrum, float alpha, std::span<float> output) {
    band_unit_norm_t(spectrum, unit_norm_state, alpha, output);
}

void DFState::apply_mask(std::span<Complex> spectrum, std::span<const float> gains) const {
    apply_interp_band_gain(spectrum, gains, erb_widths);
}

void frame_analysis(std::span<const float> input, std::span<Complex> output, DFState& state) {
    const size_t hop = state.hop_size;
    const size_t memory = state.fft_size - hop;
    check_index(hop - 1, input.size());
    check_index(state.n_freqs - 1, output.size());
    float* buffer = state.time_scratch.data();
    for (size_t i = 0; i < memory; ++i) buffer[i] = state.analysis_memory[i] * state.window[i];
    for (size_t i = 0; i < hop; ++i) buffer[memory + i] = input[i] * state.window[memory + i];
    auto& mem = state.analysis_memory;
    // Moves the oldest hop to the end, where the copy below overwrites it. With memory equal to
    // hop, as at 960 and 480, the copy replaces everything and no shift is needed.
    if (memory > hop) std::rotate(mem.begin(), mem.begin() + static_cast<long>(hop), mem.end());
    std::copy_n(input.begin(), hop, mem.end() - static_cast<long>(hop));
    state.fft->forward(buffer, output.data());
    for (size_t k = 0; k < state.n_freqs; ++k) output[k] *= state.window_norm;
}

void frame_synthesis(std::span<Complex> input, std::span<float> output, DFState& state) {
    const size_t hop = state.hop_size;
    const size_t memory = state.fft_size - hop;
    check_index(state.n_freqs - 1, input.size());
    check_index(hop - 1, output.size());
    float* x = state.time_scratch.data();
    state.fft->inverse(input.data(), x);
    for (size_t i = 0; i < state.fft_size; ++i) x[i] *= state.window[i];
    auto& mem = state.synthesis_memory;
    // The finished samples must be read before the rotation below moves them to the end of the
    // memory.
    for (size_t i = 0; i < hop; ++i) output[i] = x[i] + mem[i];
    if (memory > hop) std::rotate(mem.begin(), mem.begin() + static_cast<long>(hop), mem.end());
    // With fft_size 8 and hop 2 the memory holds 6 samples: x[2..5] is added to mem[0..3], while
    // x[6..7] is assigned to mem[4..5], because those places still hold the samples just output.
    for (size_t i = 0; i + hop < memory; ++i) mem[i] += x[hop + i];
    for (size_t i = 0; i < hop; ++i) mem[memory - hop + i] = x[memory + i];
}

}  // namespace df
