// The three networks of a model of this family as the runtime declares them: the archive entry,
// the input names and facts (S being the streaming axis, one step per hop) and the output names,
// sized from the model configuration. The runtime, df-inspect, the engine's tests and its
// benchmark all build the networks from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nn/nn.h"
#include "speech/DfParams.h"
#include "speech/ModelConfig.h"

namespace df {

struct NetworkSpec {
    std::string entry;  // "enc.onnx", "erb_dec.onnx" or "df_dec.onnx"
    std::string what;   // "encoder", "ERB decoder" or "DF decoder"
    std::vector<std::string> input_names;
    std::vector<nn::Fact> input_facts;
    std::vector<std::string> output_names;
};

enum NetworkIndex : size_t { kEncoder, kErbDecoder, kDfDecoder };

// Encoder, ERB decoder and DF decoder, in this order, for `channels` channels.
std::vector<NetworkSpec> network_specs(const ModelConfig& config, size_t channels);

// The bytes of the network stored as `entry` in the model (empty when the archive has none).
std::span<const uint8_t> network_bytes(const DfParams& model, std::string_view entry);

// Reads the network, declares its inputs and outputs, analyses it and makes it stream one frame
// per run; throws nn::Error.
nn::Graph streaming_network(std::span<const uint8_t> bytes, const NetworkSpec& spec);

}  // namespace df
