// Loads a test model archive and builds the streaming plans of its three networks as the speech
// library declares them.
#pragma once

#include "platform/nn/nn.h"
#include "speech/DfParams.h"
#include "speech/ModelConfig.h"
#include "speech/ModelNetworks.h"

#include <map>
#include <memory>
#include <string>

namespace nn::test {

struct LoadedModel {
    df::DfParams model;
    df::ModelConfig config;
    std::map<std::string, df::NetworkSpec> specs;
    std::map<std::string, std::shared_ptr<const Plan>> plans;

    explicit LoadedModel(const std::string& archive, size_t channels = 1)
        : model(df::DfParams::from_file(std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/" + archive)),
          config(df::ModelConfig::read(model.config)) {
        for (const auto& s : df::network_specs(config, channels)) {
            specs[s.entry] = s;
            plans[s.entry] = std::make_shared<const Plan>(df::streaming_network(bytes(s.entry), s));
        }
    }
    std::span<const uint8_t> bytes(const std::string& entry) const { return df::network_bytes(model, entry); }
};

}  // namespace nn::test
