// Per-channel short-time Fourier state: windowed analysis and overlap-add synthesis of one hop,
// the model's ERB band layout and the two network input features with their running states.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "speech/RealFft.h"

namespace df {

class DFState {
public:
    // Requires hop_size * 2 <= fft_size and an even fft_size (fatal otherwise: callers validate).
    DFState(size_t sr, size_t fft_size, size_t hop_size, size_t nb_erb, size_t min_nb_erb_freqs);
    // 48 kHz, fft 960, hop 480, 32 ERB bands of at least 2 bins.
    static DFState defaults();

    void init_mean_norm_state();
    void init_unit_norm_state(size_t nb_df);
    void init_norm_states(size_t nb_df);

    void analysis(std::span<const float> input, std::span<Complex> output);
    // May overwrite `input`.
    void synthesis(std::span<Complex> input, std::span<float> output);
    // Analysis followed by synthesis of the unchanged spectrum.
    void process_frame(std::span<const float> input, std::span<float> output);
    // Zeroes both memories; the normalisation states stay.
    void reset();

    void feat_erb(std::span<const Complex> spectrum, float alpha, std::span<float> output);
    void feat_cplx(std::span<const Complex> spectrum, float alpha, std::span<Complex> output);
    void feat_cplx_t(std::span<const Complex> spectrum, float alpha, std::span<float> output);
    void apply_mask(std::span<Complex> spectrum, std::span<const float> gains) const;

    std::vector<float> window;
    std::vector<size_t> erb_widths;
    std::vector<float> analysis_memory;
    std::vector<float> synthesis_memory;
    std::vector<float> mean_norm_state;
    std::vector<float> unit_norm_state;
    std::unique_ptr<const RealFft> fft;  // this state's own: its transforms write the plan's work buffer
    size_t sr;
    size_t hop_size;
    size_t fft_size;
    size_t n_freqs;
    float window_norm;

    // Transform scratch (one hop's buffer and a spectrum for process_frame).
    std::vector<float> time_scratch;
    std::vector<Complex> spec_scratch;
};

void frame_analysis(std::span<const float> input, std::span<Complex> output, DFState& state);
void frame_synthesis(std::span<Complex> input, std::span<float> output, DFState& state);

}  // namespace df
