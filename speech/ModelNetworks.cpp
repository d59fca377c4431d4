/*
 * Turns a model's sizes into declarations of its networks and builds streaming graphs from their
 * ONNX bytes. The specs carry an archive entry name, which network_bytes maps to the stored bytes;
 * streaming_network then applies the names and facts of the same spec to the graph parsed from
 * those bytes. Nothing is kept between calls, so bytes and spec have to be paired by the caller.
 */
#include "speech/ModelNetworks.h"

namespace df {
namespace {

nn::Fact float_fact(std::initializer_list<nn::Dim> dims) { return nn::Fact{nn::DType::Float32, dims}; }
nn::Dim fixed(size_t n) { return nn::Dim::fixed(static_cast<int64_t>(n)); }

}  // namespace

std::vector<NetworkSpec> network_specs(const ModelConfig& config, size_t channels) {
    const size_t ch = channels, conv = config.conv_ch, erb = config.nb_erb, df = config.nb_df;
    const nn::Dim s = nn::Dim::symbol();
    // The width is that of e3 with its channels and bands laid end to end: conv 64 and erb 32 give
    // 64 * 32 / 4 = 512, or 64 channels of 8 bands.
    const nn::Fact emb = float_fact({fixed(ch), s, fixed(conv * erb / 4)});
    std::vector<NetworkSpec> specs(3);
    // Slots are filled through NetworkIndex, so the enum's values must stay below the vector's
    // size of 3.
    specs[kEncoder] = {
        "enc.onnx",
        "encoder",
        {"feat_erb", "feat_spec"},
        {float_fact({fixed(ch), fixed(1), s, fixed(erb)}), float_fact({fixed(ch), fixed(2), s, fixed(df)})},
        {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"}};
    specs[kErbDecoder] = {"erb_dec.onnx",
                          "ERB decoder",
                          {"emb", "e3", "e2", "e1", "e0"},
                          {emb, float_fact({fixed(ch), fixed(conv), s, fixed(erb / 4)}),
                           float_fact({fixed(ch), fixed(conv), s, fixed(erb / 4)}),
                           float_fact({fixed(ch), fixed(conv), s, fixed(erb / 2)}),
                           float_fact({fixed(ch), fixed(conv), s, fixed(erb)})},
                          {"m"}};
    specs[kDfDecoder] = {"df_dec.onnx",
                         "DF decoder",
                         {"emb", "c0"},
                         {float_fact({fixed(ch), s, fixed(erb * conv / 4)}),
                          float_fact({fixed(ch), fixed(conv), s, fixed(df)})},
                         {"coefs"}};
    return specs;
}

// The span views the model's own storage, so the model must outlive it.
std::span<const uint8_t> network_bytes(const DfParams& model, std::string_view entry) {
    if (entry == "enc.onnx") return model.enc;
    if (entry == "erb_dec.onnx") return model.erb_dec;
    if (entry == "df_dec.onnx") return model.df_dec;
    return {};
}

nn::Graph streaming_network(std::span<const uint8_t> bytes, const NetworkSpec& spec) {
    nn::Graph g = nn::Graph::fromOnnx(bytes.data(), bytes.size());
    g.setInputNames(spec.input_names);
    // Facts are matched to inputs by position, so a spec's input_facts must keep the order of its
    // input_names. Names and facts are all declared before analyse() runs.
    for (size_t i = 0; i < spec.input_facts.size(); ++i) g.setInputFact(i, spec.input_facts[i]);
    g.setOutputNames(spec.output_names);
    g.analyse();
    return g.toStreaming();
}

}  // namespace df
