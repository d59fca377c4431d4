// Loads a test model archive and builds the streaming runners of its three networks.
#pragma once

#include "platform/nn/nn.h"
#include "tools/df-inspect/ModelArchive.h"
#include "tools/df-inspect/ModelNetworks.h"

#include <map>
#include <memory>
#include <string>

namespace nn::test {

struct LoadedModel {
    IniSections config;
    std::map<std::string, std::string> entries;
    std::map<std::string, NetworkSpec> specs;
    std::map<std::string, std::shared_ptr<const Plan>> plans;

    explicit LoadedModel(const std::string& archive, int64_t channels = 1) {
        for (const auto& e :
             readArchive(readFile(std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/" + archive)))
            entries[baseName(e.path)] = e.data;
        config = parseIni(entries.at("config.ini"));
        for (const auto& s : networkSpecs(config, channels)) {
            specs[s.entry] = s;
            plans[s.entry] = std::make_shared<const Plan>(streamingNetwork(entries.at(s.entry), s));
        }
    }
    int64_t key(const std::string& section, const std::string& k) const {
        return std::stoll(config.at(section).at(k));
    }
};

}  // namespace nn::test
