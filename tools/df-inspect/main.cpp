// df-inspect ARCHIVE: lists a model archive's entries, configuration, each network's inputs,
// outputs and operator counts, and whether the streaming engine can run it as the speech library
// declares it.
#include "platform/nn/nn.h"
#include "speech/DfParams.h"
#include "speech/Error.h"
#include "speech/ModelArchive.h"
#include "speech/ModelConfig.h"
#include "speech/ModelNetworks.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

// Prefers the text of df::Error's own describe() and falls back to what() for other exceptions.
std::string describe(const std::exception& e) {
    if (const auto* d = dynamic_cast<const df::Error*>(&e)) return d->describe();
    return e.what();
}

}  // namespace

// Returns 2 for wrong usage, 1 when the archive cannot be read or the model cannot stream, and 0
// when all three networks can. Once the archive has loaded, failures are reported in place and the
// run goes on, so one bad network does not hide the state of the others.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: df-inspect ARCHIVE.tar.gz\n";
        return 2;
    }
    std::vector<uint8_t> bytes;
    // Filled while the archive is walked but printed after the model has loaded, so a failed load
    // leaves standard output empty.
    std::string entries, version;
    df::DfParams model;
    try {
        bytes = df::read_archive_file(argv[1]);
        df::for_each_archive_entry(bytes, [&](const df::ArchiveEntry& e, const df::EntryReader& read) {
            entries +=
                "  " + e.path +
                (e.is_file ? "  (" + std::to_string(e.size) + " bytes)" : std::string("  (directory)")) +
                "\n";
            // Contents are fetched just for version.txt; for the other entries the listing needs
            // no more than path, size and kind.
            if (e.is_file && e.name() == "version.txt") {
                std::vector<uint8_t> text;
                read(text, df::kMaxTextEntryBytes);
                version.assign(text.begin(), text.end());
            }
        });
        model = df::DfParams::from_bytes(bytes);
    } catch (const std::exception& e) {
        std::cerr << "df-inspect: " << describe(e) << "\n";
        return 1;
    }
    std::cout << "Entries:\n" << entries;
    if (!version.empty()) std::cout << "Version: " << version << "\n";
    if (model.config.empty()) {
        std::cout << "Configuration: missing\n";
    } else {
        std::cout << "Configuration:\n";
        for (const auto& [section, keys] : model.config.sections()) {
            std::cout << "  [" << section << "]\n";
            for (const auto& [k, v] : keys) std::cout << "    " << k << " = " << v << "\n";
        }
    }
    // A configuration that cannot be read is not fatal here: config stays empty and the message is
    // kept for the report on each network.
    std::optional<df::ModelConfig> config;
    std::string configError;
    try {
        config = df::ModelConfig::read(model.config);
    } catch (const std::exception& e) {
        configError = describe(e);
    }
    // Starts false without a readable configuration, so the exit code is then 1 even if the
    // networks load.
    bool allStream = config.has_value();
    const auto specs = config ? df::network_specs(*config, 1) : std::vector<df::NetworkSpec>{};
    for (const char* name : {"enc.onnx", "erb_dec.onnx", "df_dec.onnx"}) {
        std::cout << "Network " << name << ":\n";
        // Points into specs, which is not changed afterwards; null means that there is no spec for
        // this name.
        const df::NetworkSpec* spec = nullptr;
        for (const auto& s : specs)
            if (s.entry == name) spec = &s;
        const std::span<const uint8_t> network = df::network_bytes(model, name);
        if (network.empty()) {
            std::cout << "  missing\n";
            allStream = false;
            continue;
        }
        try {
            // This graph shows the network before the declared facts are put on it; the streaming
            // test below builds another from the same bytes.
            nn::Graph g = nn::Graph::fromOnnx(network.data(), network.size());
            for (size_t i = 0; i < g.inputCount(); ++i)
                std::cout << "  input  " << g.inputName(i) << " [" << nn::toString(g.inputFact(i)) << "]\n";
            for (size_t i = 0; i < g.outputCount(); ++i) std::cout << "  output " << g.outputName(i) << "\n";
            std::cout << "  operators:";
            for (const auto& [op, n] : g.operatorCounts()) std::cout << " " << op << "×" << n;
            std::cout << "\n";
        } catch (const std::exception& e) {
            std::cout << "  unreadable: " << e.what() << "\n";
            allStream = false;
            continue;
        }
        if (!spec) {
            std::cout << "  streams: unknown (" << configError << ")\n";
            continue;
        }
        try {
            nn::Graph s = df::streaming_network(network, *spec);
            // Building a plan is part of the test, since an exception from it counts as not
            // streamable; the plan itself is never run.
            auto plan = std::make_shared<nn::Plan>(s);
            std::cout << "  streams: yes, one frame per run";
            // With a delay of 2, run 5 gives frame 3.
            if (s.outputDelay() > 0)
                std::cout << ", looking ahead " << s.outputDelay() << " frames (run h gives frame h - "
                          << s.outputDelay() << ")";
            std::cout << "\n";
            for (size_t i = 0; i < s.inputCount(); ++i)
                std::cout << "    in  " << s.inputName(i) << " [" << nn::toString(s.inputFact(i)) << "]\n";
            for (size_t i = 0; i < s.outputCount(); ++i)
                std::cout << "    out " << s.outputName(i) << " [" << nn::toString(s.outputFact(i)) << "]\n";
        } catch (const std::exception& e) {
            std::cout << "  streams: no: " << e.what() << "\n";
            allStream = false;
        }
    }
    std::cout << (allStream ? "The engine can stream this model.\n"
                            : "The engine cannot stream this model.\n");
    return allStream ? 0 : 1;
}
