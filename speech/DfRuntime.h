// Streaming enhancement runtime: three networks run one frame at a time (encoder, ERB-gain
// decoder, deep-filter decoder) around one spectral state per channel, with the histories of
// spectra that let the networks look ahead and the deep filter look back.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/nn/nn.h"
#include "speech/DFState.h"
#include "speech/DfParams.h"
#include "speech/ModelConfig.h"
#include "speech/ModelNetworks.h"
#include "speech/RuntimeParams.h"
#include "speech/SpectrumHistory.h"

namespace df {

// Result of the raw spectral step; the spans point into the runtime and stay valid until its
// next step.
struct RawResult {
    float lsnr = 0.0f;
    std::optional<std::span<const float>> gains;  // rows × nb_erb
    size_t gain_rows = 0;
    std::optional<std::span<const float>> coefs;  // channels × nb_df × df_order × 2
};

class DfRuntime {
public:
    // Consumes the model; throws df::Error (or nn::Error) when it cannot be built.
    DfRuntime(DfParams model, const RuntimeParams& settings);

    // One hop: `noisy` and `enhanced` hold channels × hop_size samples, channel rows in order.
    // Returns the local-SNR estimate in dB.
    float process(const float* noisy, float* enhanced);

    // Features of `spectrum`, encoder, stage decisions, decoders.
    RawResult process_raw();

    // One hop of each of two runtimes built from the same model (the two channels of a stereo
    // signal): every network that both need runs as a pair, reading its weights once, and each
    // runtime ends exactly as after its own process(). Returns both local-SNR estimates.
    friend std::pair<float, float> process_pair(DfRuntime& a, const float* noisyA, float* enhancedA,
                                                DfRuntime& b, const float* noisyB, float* enhancedB);

    // Copies channels × n_freqs values into the working spectrum; false for another count.
    bool set_spec_buffer(std::span<const Complex> values);
    std::span<const Complex> get_spec_enh() const { return spectrum_; }
    std::span<Complex> get_mut_spec_enh() { return spectrum_; }
    // The noisy spectrum time-aligned with the enhanced one.
    std::span<const Complex> get_spec_noisy() const;

    void set_atten_lim(float db);  // a non-finite value is rejected with a warning
    void set_pf_beta(float beta);

    // Model sizes.
    size_t channels() const { return channels_; }
    size_t hop_size() const { return cfg_.hop_size; }
    size_t fft_size() const { return cfg_.fft_size; }
    size_t n_freqs() const { return cfg_.n_freqs(); }
    size_t nb_erb() const { return cfg_.nb_erb; }
    size_t nb_df() const { return cfg_.nb_df; }
    size_t df_order() const { return cfg_.df_order; }
    size_t conv_lookahead() const { return cfg_.conv_lookahead; }
    size_t lookahead() const { return cfg_.lookahead(); }
    float norm_alpha() const { return cfg_.norm_alpha; }

    // Settings.
    std::optional<float> atten_lim() const { return atten_lim_; }
    bool post_filter_enabled() const { return post_filter_enabled_; }
    float post_filter_beta() const { return post_filter_beta_; }
    size_t quiet_frames() const { return quiet_frames_; }
    size_t enhanced_history_size() const { return enhanced_history_.size(); }
    size_t noisy_history_size() const { return noisy_history_.size(); }
    // Name of the ERB decoder's output ("m", "reduce_mask_max" or "reduce_mask_div_ch").
    const std::string& erb_output_name() const { return erb_output_name_; }

    // The networks' immutable plans, shared with every runtime built from the same networks and
    // declarations (PlanCache); the runners keep this runtime's own streaming state.
    struct Plans {
        std::shared_ptr<const nn::Plan> encoder;
        std::shared_ptr<const nn::Plan> erb_decoder;
        std::shared_ptr<const nn::Plan> df_decoder;
    };
    const Plans& plans() const { return plans_; }

private:
    // A hop in phases, shared by process() and process_pair(): the level checks, the shortcuts and
    // the analysis (false when a shortcut has written the output and `result`); the encoder's
    // features; the stage decision from its output; the decoders' results; and the stages, the post
    // filter, the mix and the synthesis.
    struct Stages {
        float lsnr = 0.0f;
        bool stage1 = false, stage2 = false;
    };
    bool begin_hop(const float* noisy, float* enhanced, float& result);
    void prepare_features();
    Stages decide_stages();
    RawResult collect(const Stages& stages);
    float finish_hop(const RawResult& raw, float* enhanced);

    void build_encoder(const DfParams& model, const NetworkSpec& spec);
    void build_erb_decoder(const DfParams& model, const NetworkSpec& spec, ReduceMask reduce);
    void build_df_decoder(const DfParams& model, const NetworkSpec& spec);
    void check_network_sizes(const std::vector<NetworkSpec>& specs) const;
    void check_network_lookahead() const;
    void init();
    size_t noisy_reference_index() const;

    ModelConfig cfg_;
    size_t channels_;

    Plans plans_;
    std::unique_ptr<nn::Runner> encoder_;
    std::unique_ptr<nn::Runner> erb_decoder_;
    std::unique_ptr<nn::Runner> df_decoder_;
    std::string erb_output_name_;

    std::vector<Complex> spectrum_;       // channels × n_freqs
    std::vector<float> erb_features_;     // channels × nb_erb
    std::vector<Complex> cplx_features_;  // channels × nb_df
    std::vector<float> feat_spec_;        // channels × 2 × nb_df (planar, the encoder's layout)
    std::vector<DFState> channel_states_;
    SpectrumHistory enhanced_history_;
    SpectrumHistory noisy_history_;

    std::vector<float> input_;  // the hop with non-finite samples made zero
    std::vector<float> gains_;
    std::vector<float> coefs_;
    // The networks' inputs of the current hop.
    std::array<const float*, 2> encoder_inputs_{};
    std::array<const float*, 5> erb_inputs_{};
    std::array<const float*, 2> df_inputs_{};

    std::optional<float> atten_lim_;
    float lsnr_min_db_;
    float lsnr_max_erb_db_;
    float lsnr_max_df_db_;
    bool post_filter_enabled_;
    float post_filter_beta_;
    size_t quiet_frames_ = 0;
};

std::pair<float, float> process_pair(DfRuntime& a, const float* noisyA, float* enhancedA, DfRuntime& b,
                                     const float* noisyB, float* enhancedB);

}  // namespace df
