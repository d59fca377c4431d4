// The three networks of a model archive with the facts the runtime declares for them.
#pragma once

#include "platform/nn/nn.h"

#include <map>
#include <string>
#include <vector>

namespace nn {

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// Parses INI text; throws nn::Error naming the line of a syntax error.
IniSections parseIni(const std::string& text);

struct NetworkSpec {
    std::string entry;  // "enc.onnx", "erb_dec.onnx", "df_dec.onnx"
    std::vector<std::string> inputNames;
    std::vector<Fact> inputFacts;
    std::vector<std::string> outputNames;
};

// Inputs and outputs of the encoder and both decoders for `channels` channels, sized from the
// configuration's nb_erb, nb_df and conv_ch; throws nn::Error for a missing or malformed key.
std::vector<NetworkSpec> networkSpecs(const IniSections& config, int64_t channels = 1);

// Reads, declares, analyses and streams one network.
Graph streamingNetwork(const std::string& onnxBytes, const NetworkSpec& spec);

}  // namespace nn
