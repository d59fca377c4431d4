/*
 * Enhances audio hop by hop, with all channels of a runtime sharing each network run. begin_hop
 * analyses the input and may finish the hop by itself; prepare_features, decide_stages and collect
 * surround the network runs; finish_hop turns the results into samples. This order matters,
 * because spectrum_ first carries the new noisy spectrum and later the enhanced one. Two histories
 * keep past spectra so that network outputs which arrive late meet the right hop. Plans come from
 * a shared cache, while runners and buffers belong to each runtime.
 */
#include "speech/DfRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <utility>

#include "speech/Error.h"
#include "speech/Fatal.h"
#include "speech/Log.h"
#include "speech/ModelNetworks.h"
#include "speech/PlanCache.h"
#include "speech/Spectral.h"

namespace df {
namespace {

// Mean square below which a hop counts as silence, and how many such hops pass before the
// runtime outputs zeros without running.
constexpr float kSilenceMeanSquare = 1e-7f;
constexpr size_t kQuietFramesBeforeZeros = 5;
constexpr float kClipPeak = 0.9999f;
// begin_hop reports these two fixed values when it ends a hop without an estimate from the
// encoder: this one for silence, the next for an attenuation limit of 1.
constexpr float kSilenceLsnrDb = -15.0f;
constexpr float kNoReductionLsnrDb = 35.0f;

// The encoder's outputs, in the order network_specs names them.
enum EncoderOutput { kE0, kE1, kE2, kE3, kEmb, kC0, kLsnr, kEncoderOutputs };

// An empty shape counts as 1. Negative dimensions are raised to 0 before the multiplication, which
// makes the whole count 0.
size_t element_count(const std::vector<int64_t>& shape) {
    return std::accumulate(shape.begin(), shape.end(), size_t{1}, [](size_t a, int64_t d) {
        return a * static_cast<size_t>(std::max<int64_t>(d, 0));
    });
}

// The plan of one network, shared with every runtime built from the same bytes and declarations.
// `build(streaming)` writes the log lines of a build and may extend the streaming graph; it gets null
// when the plan comes from the cache. nn::Error becomes a df::Error naming the network.
template <typename Build>
std::shared_ptr<const nn::Plan> network_plan(const DfParams& model, const NetworkSpec& spec,
                                             const std::string& extra, Build&& build) {
    const std::span<const uint8_t> bytes = network_bytes(model, spec.entry);
    if (bytes.empty())
        throw Error("Could not build the " + spec.what, "the archive holds no \"" + spec.entry + "\"");
    try {
        bool built = false;
        // Whatever build changes in the graph has to show up in the key through extra. Without the
        // reduce mask in it, a runtime asking for the mean could be given a cached plan that takes
        // the maximum.
        const std::string key = plan_key(spec.what, bytes, spec.input_facts, extra);
        std::shared_ptr<const nn::Plan> plan = PlanCache::instance().get_or_build(key, [&] {
            built = true;
            nn::Graph streaming = streaming_network(bytes, spec);
            build(&streaming);
            return std::make_shared<const nn::Plan>(streaming);
        });
        if (!built) build(nullptr);
        return plan;
    } catch (const nn::Error& e) {
        throw Error("Could not build the " + spec.what, e.what());
    }
}

const char* reduce_name(ReduceMask reduce) {
    switch (reduce) {
        case ReduceMask::none: return "none";
        case ReduceMask::max: return "max";
        case ReduceMask::mean: return "mean";
    }
    return "?";
}

}  // namespace

// Builds the three plans, checks that they fit, then allocates the buffers. The checks have to
// pass before any hop runs, because collect copies by the ERB decoder's own output count into a
// buffer sized from the configuration.
DfRuntime::DfRuntime(DfParams model, const RuntimeParams& settings)
    : cfg_(ModelConfig::read(model.config)),
      channels_(settings.channels),
      lsnr_min_db_(settings.lsnr_min_db),
      lsnr_max_erb_db_(settings.lsnr_max_erb_db),
      lsnr_max_df_db_(settings.lsnr_max_df_db),
      post_filter_enabled_(settings.post_filter_enabled),
      post_filter_beta_(settings.post_filter_beta) {
    if (channels_ == 0) throw Error("A runtime needs at least one channel");
    if (!std::isfinite(settings.atten_lim_db)) throw Error("The attenuation limit must be a finite number");
    const auto specs = network_specs(cfg_, channels_);
    build_encoder(model, specs[kEncoder]);
    build_erb_decoder(model, specs[kErbDecoder], settings.reduce_mask);
    build_df_decoder(model, specs[kDfDecoder]);
    // Has to follow the last build, since the builds read the networks through spans into these
    // bytes.
    model = DfParams{};  // the network bytes and the configuration are not kept
    check_network_sizes(specs);
    check_network_lookahead();

    atten_lim_ = atten_lim_factor(settings.atten_lim_db);
    const float magnitude = std::fabs(settings.atten_lim_db);
    if (atten_lim_ && *atten_lim_ == 1.0f) {
        DF_WARN("Attenuation limit too strong. No noise reduction will be performed");
    } else if (atten_lim_) {
        DF_INFO("Running with an attenuation limit of ", log::fixed(magnitude, 0), " dB");
    }
    DF_INFO("Running with model type ", cfg_.model, " lookahead ", cfg_.lookahead());
    init();
}

void DfRuntime::build_encoder(const DfParams& model, const NetworkSpec& spec) {
    DF_DEBUG("Start init encoder.");
    DF_DEBUG("Encoder input: \n feat_erb  [", nn::toString(spec.input_facts[0]), "]\n feat_spec [",
             nn::toString(spec.input_facts[1]), "]");
    plans_.encoder = network_plan(model, spec, "", [](nn::Graph*) { DF_INFO("Init encoder"); });
    encoder_ = std::make_unique<nn::Runner>(plans_.encoder);
}

void DfRuntime::build_erb_decoder(const DfParams& model, const NetworkSpec& spec, ReduceMask reduce) {
    const auto& f = spec.input_facts;
    DF_DEBUG("Start init ERB decoder.");
    DF_DEBUG("ERB decoder input: \n emb [", nn::toString(f[0]), "]\n e3  [", nn::toString(f[1]), "]\n e2  [",
             nn::toString(f[2]), "]\n e1  [", nn::toString(f[3]), "]\n e0  [", nn::toString(f[4]), "]");
    const size_t ch = channels_;
    plans_.erb_decoder = network_plan(
        model, spec, std::string("reduce_mask ") + reduce_name(reduce), [&](nn::Graph* streaming) {
            DF_INFO("Init ERB decoder");
            // A cached plan already contains the reduction, because the mode is part of its key.
            if (!streaming) return;
            if (reduce == ReduceMask::max) {
                const nn::Outlet max =
                    streaming->addReduce("reduce_mask_max", nn::ReduceOp::Max, streaming->output(0), 0);
                streaming->setOutputs({max});
            } else if (reduce == ReduceMask::mean) {
                const nn::Outlet sum =
                    streaming->addReduce("reduce_mask_sum", nn::ReduceOp::Sum, streaming->output(0), 0);
                // The mean is the sum over axis 0 times 1 / ch: two channels with gains 0.4 and
                // 0.8 give 1.2 * 0.5 = 0.6.
                const nn::Outlet scale =
                    streaming->addConst("ch", nn::Tensor{{1, 1, 1, 1}, {1.0f / static_cast<float>(ch)}});
                streaming->setOutputs({streaming->addMul("reduce_mask_div_ch", sum, scale)});
            }
        });
    erb_decoder_ = std::make_unique<nn::Runner>(plans_.erb_decoder);
    erb_output_name_ = reduce == ReduceMask::max    ? "reduce_mask_max"
                       : reduce == ReduceMask::mean ? "reduce_mask_div_ch"
                                                    : "m";
}

void DfRuntime::build_df_decoder(const DfParams& model, const NetworkSpec& spec) {
    DF_DEBUG("Start init DF decoder.");
    plans_.df_decoder = network_plan(model, spec, "", [](nn::Graph*) { DF_INFO("Init DF decoder"); });
    df_decoder_ = std::make_unique<nn::Runner>(plans_.df_decoder);
}

// The encoder's outputs feed the decoders' inputs as flat buffers, so their sizes must agree.
void DfRuntime::check_network_sizes(const std::vector<NetworkSpec>& specs) const {
    const auto encoderCount = [&](size_t i) { return element_count(encoder_->outputShape(i)); };
    const auto require = [](bool ok, const std::string& what) {
        if (!ok) throw Error("The model's networks do not fit together", what);
    };
    require(encoderCount(kLsnr) >= 1, "the encoder's \"lsnr\" output is empty");
    // The division rounds down and the product below catches a remainder. With nb_erb 32 and 2
    // channels, 64 values give 2 rows and 32 give 1, both accepted; 48 also give 1 row, but 1 * 32
    // is not 48. The max avoids dividing by a zero nb_erb, which the test below then refuses.
    const size_t erbRows = element_count(erb_decoder_->outputShape(0)) / std::max<size_t>(cfg_.nb_erb, 1);
    require(element_count(erb_decoder_->outputShape(0)) == erbRows * cfg_.nb_erb &&
                (erbRows == 1 || erbRows == channels_),
            "the ERB decoder's output does not hold one or " + std::to_string(channels_) + " rows of " +
                std::to_string(cfg_.nb_erb) + " gains");
    require(element_count(df_decoder_->outputShape(0)) == channels_ * cfg_.nb_df * cfg_.df_order * 2,
            "the DF decoder's output does not hold " + std::to_string(channels_) +
                " x nb_df x df_order complex coefficients");
    // each decoder input is the encoder output of the same name
    const auto& outputs = specs[kEncoder].output_names;
    for (size_t d : {kErbDecoder, kDfDecoder}) {
        const nn::Plan& decoder = *(d == kErbDecoder ? plans_.erb_decoder : plans_.df_decoder);
        for (size_t i = 0; i < specs[d].input_names.size(); ++i) {
            const std::string& name = specs[d].input_names[i];
            const size_t output = size_t(std::find(outputs.begin(), outputs.end(), name) - outputs.begin());
            const size_t expected = element_count(decoder.inputShape(i));
            require(output < outputs.size() && encoderCount(output) == expected,
                    "the encoder's \"" + name + "\" output holds " + std::to_string(encoderCount(output)) +
                        " values where the " + specs[d].what + " takes " + std::to_string(expected));
        }
    }
}

// Run h of a network gives its frame h − D. The gains and coefficients reach the runtime D_enc +
// D_dec frames late: 0 when the networks do not look ahead (the histories supply the look-ahead),
// or exactly conv_lookahead when the graphs look ahead themselves, which is what the histories'
// mapping of the outputs to hop h − conv_lookahead expects. Any other lag would misalign them.
void DfRuntime::check_network_lookahead() const {
    const int64_t enc = plans_.encoder->outputDelay();
    const int64_t gains = enc + plans_.erb_decoder->outputDelay();
    const int64_t coefs = enc + plans_.df_decoder->outputDelay();
    const auto lookahead = static_cast<int64_t>(cfg_.conv_lookahead);
    // With conv_lookahead 2, a delay of 1 in the encoder and 1 in each decoder totals 2 and
    // passes; a total of 1 is refused.
    if (gains != coefs || (gains != 0 && gains != lookahead))
        throw Error("The model's networks do not fit its configuration",
                    "the networks look ahead " + std::to_string(gains) + " frames for the ERB gains and " +
                        std::to_string(coefs) + " for the deep-filter coefficients; with conv_lookahead = " +
                        std::to_string(lookahead) + " both must be 0 or " + std::to_string(lookahead));
}

void DfRuntime::init() {
    const size_t nf = cfg_.n_freqs();
    // finish_hop reads entry df_order - 1. For df_order 5 and conv_lookahead 2 that is entry 4 of
    // 7, two hops behind the newest at index 6.
    enhanced_history_ = SpectrumHistory(cfg_.df_order + cfg_.conv_lookahead, channels_ * nf);
    noisy_history_ = SpectrumHistory(std::max(cfg_.df_order, cfg_.lookahead()), channels_ * nf);
    // Adds just the missing states, so if init ran again, existing channels would keep their
    // memories and normalisation, while the histories and buffers start afresh.
    while (channel_states_.size() < channels_) {
        channel_states_.emplace_back(cfg_.sr, cfg_.fft_size, cfg_.hop_size, cfg_.nb_erb,
                                     cfg_.min_nb_erb_freqs);
        channel_states_.back().init_norm_states(cfg_.nb_df);
    }
    spectrum_.assign(channels_ * nf, Complex{});
    erb_features_.assign(channels_ * cfg_.nb_erb, 0.0f);
    cplx_features_.assign(channels_ * cfg_.nb_df, Complex{});
    feat_spec_.assign(channels_ * 2 * cfg_.nb_df, 0.0f);
    input_.assign(channels_ * cfg_.hop_size, 0.0f);
    gains_.assign(channels_ * cfg_.nb_erb, 0.0f);
    coefs_.assign(channels_ * cfg_.nb_df * cfg_.df_order * 2, 0.0f);
}

// For df_order 5 and a lookahead of 2 the history holds 5 entries and the result is 5 - 2 - 1 = 2,
// two hops behind the newest at index 4.
size_t DfRuntime::noisy_reference_index() const {
    return std::max(cfg_.df_order, cfg_.lookahead()) - cfg_.lookahead() - 1;
}

// Takes in one hop and tells whether the networks are needed. On false, enhanced and result are
// already final and the caller must skip the rest of the hop.
bool DfRuntime::begin_hop(const float* noisy, float* enhanced, float& result) {
    const size_t hop = cfg_.hop_size;
    const size_t nf = cfg_.n_freqs();
    const size_t samples = channels_ * hop;

    // Non-finite samples are taken as zero so that they cannot reach the network state.
    float peak = 0.0f;
    float energy = 0.0f;
    for (size_t i = 0; i < samples; ++i) {
        const float x = std::isfinite(noisy[i]) ? noisy[i] : 0.0f;
        input_[i] = x;
        peak = std::max(peak, std::fabs(x));
        energy += x * x;
    }
    // Averaged over all channels together, so one audible channel keeps the others running. The
    // threshold of 1e-7 corresponds to an RMS of about 0.0003.
    const float meanSquare = energy / static_cast<float>(samples);
    if (meanSquare < kSilenceMeanSquare) {
        if (++quiet_frames_ > kQuietFramesBeforeZeros) {
            // Returning here skips the analysis and both pushes, so memories and histories stay as
            // they were before this hop.
            std::fill_n(enhanced, samples, 0.0f);
            result = kSilenceLsnrDb;
            return false;
        }
    } else {
        quiet_frames_ = 0;
    }
    if (peak > kClipPeak && log::enabled(log::Level::Warn))
        DF_WARN("Possible clipping detected (", log::fixed(peak, 3), ").");

    for (size_t c = 0; c < channels_; ++c)
        frame_analysis({input_.data() + c * hop, hop}, {spectrum_.data() + c * nf, nf}, channel_states_[c]);
    enhanced_history_.push(spectrum_);
    // Both histories receive the same spectrum, but finish_hop writes gains into the enhanced one,
    // while the deep filter and the attenuation mix read the noisy one without gains.
    noisy_history_.push(spectrum_);

    // Comes after the analysis and the pushes, so the histories are current if set_atten_lim
    // changes the limit later.
    if (atten_lim_ && *atten_lim_ == 1.0f) {
        std::copy_n(input_.data(), samples, enhanced);
        result = kNoReductionLsnrDb;
        return false;
    }
    return true;
}

// Applies the network results and synthesises the hop. The spans that collect puts in raw point
// into gains_ and coefs_, so raw has to be used before the next collect.
float DfRuntime::finish_hop(const RawResult& raw, float* enhanced) {
    const size_t hop = cfg_.hop_size;
    const size_t nf = cfg_.n_freqs();

    // Stage 1: ERB gains on the spectrum of hop h - conv_lookahead.
    std::span<Complex> y = enhanced_history_.entry(cfg_.df_order - 1);
    if (!raw.gains) {
        ++quiet_frames_;
    } else {
        const std::span<const float> gains = *raw.gains;
        for (size_t c = 0; c < channels_; ++c) {
            // A reduced mask has a single row, which then serves every channel. The band widths of
            // channel 0 fit all channels, as init builds the states from the same configuration.
            const std::span<const float> row =
                raw.gain_rows < channels_ ? gains : gains.subspan(c * cfg_.nb_erb, cfg_.nb_erb);
            apply_interp_band_gain(y.subspan(c * nf, nf), row, channel_states_[0].erb_widths);
        }
        quiet_frames_ = 0;
    }
    // From here on spectrum_ holds the output instead of the newest noisy spectrum, so the
    // features must have been computed before. Working on a copy leaves the history entry with its
    // gains but without the later steps.
    std::copy(y.begin(), y.end(), spectrum_.begin());

    // Stage 2: deep filter over the last df_order noisy spectra for the lowest nb_df bins.
    if (raw.coefs) {
        const float* coefs = raw.coefs->data();
        const size_t order = cfg_.df_order, nbDf = cfg_.nb_df;
        // The deep filter replaces the low bins instead of refining the stage 1 result; bins from
        // nb_df up keep their ERB gains.
        for (size_t c = 0; c < channels_; ++c)
            std::fill_n(spectrum_.begin() + static_cast<long>(c * nf), nbDf, Complex{});
        for (size_t t = 0; t < order; ++t) {
            const std::span<const Complex> x = std::as_const(noisy_history_).entry(t);
            for (size_t c = 0; c < channels_; ++c) {
                for (size_t f = 0; f < nbDf; ++f) {
                    // Coefficients are ordered by channel, bin, frame, then real and imaginary
                    // part. With nb_df 96 and order 5, channel 1, bin 3, frame 2 starts at ((96 +
                    // 3) * 5 + 2) * 2 = 994.
                    const float* w = coefs + ((c * nbDf + f) * order + t) * 2;
                    spectrum_[c * nf + f] += x[c * nf + f] * Complex(w[0], w[1]);
                }
            }
        }
    }

    const std::span<const Complex> n = std::as_const(noisy_history_).entry(noisy_reference_index());
    // Repeats the stage 1 range of decide_stages, so hops outside it get no post-filter.
    if (post_filter_enabled_ && !(raw.lsnr < lsnr_min_db_) && !(raw.lsnr > lsnr_max_erb_db_))
        post_filter(n, spectrum_, post_filter_beta_);
    if (atten_lim_) {
        // The factor a is the share of noisy signal: 0.1 mixes 0.9 of the enhanced with 0.1 of the
        // noisy spectrum, so a bin that was muted still keeps a tenth of its noisy level.
        const float a = *atten_lim_;
        for (size_t i = 0; i < spectrum_.size(); ++i) spectrum_[i] = spectrum_[i] * (1.0f - a) + n[i] * a;
    }

    for (size_t c = 0; c < channels_; ++c)
        frame_synthesis({spectrum_.data() + c * nf, nf}, {enhanced + c * hop, hop}, channel_states_[c]);
    return raw.lsnr;
}

float DfRuntime::process(const float* noisy, float* enhanced) {
    float result = 0.0f;
    if (!begin_hop(noisy, enhanced, result)) return result;
    return finish_hop(process_raw(), enhanced);
}

// Computes both encoder inputs from spectrum_. It passes through each channel's running
// normalisation, so it must run once per hop, between begin_hop and finish_hop.
void DfRuntime::prepare_features() {
    const size_t nf = cfg_.n_freqs(), nbDf = cfg_.nb_df, nbErb = cfg_.nb_erb;
    for (size_t c = 0; c < channels_; ++c) {
        const std::span<const Complex> spec(spectrum_.data() + c * nf, nf);
        DFState& state = channel_states_[c];
        state.feat_erb(spec, cfg_.norm_alpha, {erb_features_.data() + c * nbErb, nbErb});
        const std::span<Complex> cplx(cplx_features_.data() + c * nbDf, nbDf);
        state.feat_cplx(spec.first(nbDf), cfg_.norm_alpha, cplx);
        // ch × 1 × nb_df × 2 reordered to ch × 2 × 1 × nb_df.
        float* planar = feat_spec_.data() + c * 2 * nbDf;
        // With nb_df 96, bin 5 puts its real part at 5 and its imaginary part at 101 of the
        // channel's block.
        for (size_t k = 0; k < nbDf; ++k) {
            planar[k] = cplx[k].real();
            planar[nbDf + k] = cplx[k].imag();
        }
    }
    encoder_inputs_ = {erb_features_.data(), feat_spec_.data()};
}

// One estimate governs all channels. With limits of -10, 30 and 20 dB for the minimum, ERB and DF,
// an estimate of 10 runs both decoders, 25 runs just the ERB decoder, and 35 or -12 runs neither.
DfRuntime::Stages DfRuntime::decide_stages() {
    Stages st;
    st.lsnr = encoder_->output(kLsnr)[0];
    // The negated comparisons make a NaN estimate count as in range, so both stages run.
    st.stage1 = !(st.lsnr < lsnr_min_db_) && !(st.lsnr > lsnr_max_erb_db_);
    st.stage2 = st.stage1 && !(st.lsnr > lsnr_max_df_db_);
    if (log::enabled(log::Level::Trace)) {
        char value[32];
        std::snprintf(value, sizeof value, "%5.1f", static_cast<double>(st.lsnr));
        DF_TRACE("Enhancing frame with lsnr ", value, " dB. Applying stage 1: ", st.stage1 ? "true" : "false",
                 " and stage 2: ", st.stage2 ? "true" : "false", ".");
    }
    // These are pointers, not copies, in the decoder's input order, so the decoders must run
    // before the encoder's next run.
    erb_inputs_ = {encoder_->output(kEmb), encoder_->output(kE3), encoder_->output(kE2),
                   encoder_->output(kE1), encoder_->output(kE0)};
    df_inputs_ = {encoder_->output(kEmb), encoder_->output(kC0)};
    return st;
}

// Must follow the decoder runs that decide_stages chose. Zero gains and missing gains differ:
// below the minimum, a zero row per channel mutes the stage 1 spectrum; above the ERB limit, gains
// stay unset and finish_hop leaves that spectrum as it is.
RawResult DfRuntime::collect(const Stages& st) {
    RawResult result;
    result.lsnr = st.lsnr;
    if (st.stage1) {
        const size_t count = element_count(erb_decoder_->outputShape(0));
        std::copy_n(erb_decoder_->output(0), count, gains_.begin());
        result.gain_rows = count / cfg_.nb_erb;
        result.gains = std::span<const float>(gains_.data(), count);
    } else if (st.lsnr < lsnr_min_db_) {
        std::fill(gains_.begin(), gains_.end(), 0.0f);
        result.gain_rows = channels_;
        result.gains = std::span<const float>(gains_);
    }
    if (st.stage2) {
        std::copy_n(df_decoder_->output(0), coefs_.size(), coefs_.begin());
        result.coefs = std::span<const float>(coefs_);
    }
    return result;
}

RawResult DfRuntime::process_raw() {
    prepare_features();
    encoder_->run(encoder_inputs_.data());
    const Stages st = decide_stages();
    if (st.stage1) erb_decoder_->run(erb_inputs_.data());
    if (st.stage2) df_decoder_->run(df_inputs_.data());
    return collect(st);
}

namespace {
// Both runners when both runtimes need the network, as a pair; otherwise whichever needs it.
void run_networks(bool needA, nn::Runner& a, const float* const* inA, bool needB, nn::Runner& b,
                  const float* const* inB) {
    if (needA && needB)
        nn::Runner::runPair(a, inA, b, inB);
    else if (needA)
        a.run(inA);
    else if (needB)
        b.run(inB);
}
}  // namespace

// Advances two runtimes in step so that a network both need can run as a pair. The two must be
// different objects, since the buffers of both are filled before either hop ends. A runtime whose
// hop begin_hop finished takes no further part, and its value stays as set there.
std::pair<float, float> process_pair(DfRuntime& a, const float* noisyA, float* enhancedA, DfRuntime& b,
                                     const float* noisyB, float* enhancedB) {
    std::pair<float, float> lsnr{0.0f, 0.0f};
    const bool runA = a.begin_hop(noisyA, enhancedA, lsnr.first);
    const bool runB = b.begin_hop(noisyB, enhancedB, lsnr.second);
    if (runA) a.prepare_features();
    if (runB) b.prepare_features();
    run_networks(runA, *a.encoder_, a.encoder_inputs_.data(), runB, *b.encoder_, b.encoder_inputs_.data());
    // The default Stages stands for no decoder runs, which relies on its flags starting as false.
    const DfRuntime::Stages sa = runA ? a.decide_stages() : DfRuntime::Stages{};
    const DfRuntime::Stages sb = runB ? b.decide_stages() : DfRuntime::Stages{};
    run_networks(sa.stage1, *a.erb_decoder_, a.erb_inputs_.data(), sb.stage1, *b.erb_decoder_,
                 b.erb_inputs_.data());
    run_networks(sa.stage2, *a.df_decoder_, a.df_inputs_.data(), sb.stage2, *b.df_decoder_,
                 b.df_inputs_.data());
    if (runA) lsnr.first = a.finish_hop(a.collect(sa), enhancedA);
    if (runB) lsnr.second = b.finish_hop(b.collect(sb), enhancedB);
    return lsnr;
}

// Refuses any size but channels times bins. The values last until the next analysis in begin_hop
// overwrites them.
bool DfRuntime::set_spec_buffer(std::span<const Complex> values) {
    if (values.size() != spectrum_.size()) return false;
    std::copy(values.begin(), values.end(), spectrum_.begin());
    return true;
}

std::span<const Complex> DfRuntime::get_spec_noisy() const {
    return noisy_history_.entry(noisy_reference_index());
}

void DfRuntime::set_atten_lim(float db) {
    if (!std::isfinite(db)) {
        DF_WARN("Attenuation limit must be a finite number; the previous limit stays.");
        return;
    }
    DF_DEBUG("Setting attenuation limit to ", log::fixed(db, 1), " dB");
    atten_lim_ = atten_lim_factor(db);
    if (atten_lim_ && *atten_lim_ == 1.0f)
        DF_WARN("Attenuation limit too strong. No noise reduction will be performed");
}

void DfRuntime::set_pf_beta(float beta) {
    DF_DEBUG("Setting post-filter beta to ", beta);
    // Stored first and put back to 0 below when refused. NaN fails both comparisons, so it ends in
    // the last branch with the filter off.
    post_filter_beta_ = beta;
    if (beta > 0.0f) {
        post_filter_enabled_ = true;
    } else if (beta == 0.0f) {
        post_filter_enabled_ = false;
    } else {
        DF_WARN("Post-filter beta cannot be smaller than 0.");
        post_filter_enabled_ = false;
        post_filter_beta_ = 0.0f;
    }
}

}  // namespace df
