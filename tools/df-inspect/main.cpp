// df-inspect ARCHIVE: lists a model archive's entries, configuration, each network's inputs,
// outputs and operator counts, and whether the streaming engine can run it.
#include "platform/nn/nn.h"
#include "tools/df-inspect/ModelArchive.h"
#include "tools/df-inspect/ModelNetworks.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: df-inspect ARCHIVE.tar.gz\n";
        return 2;
    }
    std::vector<nn::ArchiveEntry> entries;
    try {
        entries = nn::readArchive(nn::readFile(argv[1]));
    } catch (const std::exception& e) {
        std::cerr << "df-inspect: " << e.what() << "\n";
        return 1;
    }
    std::map<std::string, const nn::ArchiveEntry*> byName;
    std::cout << "Entries:\n";
    for (const auto& e : entries) {
        std::cout << "  " << e.path
                  << (e.isFile ? "  (" + std::to_string(e.data.size()) + " bytes)" : "  (directory)") << "\n";
        if (e.isFile && !byName.count(nn::baseName(e.path))) byName[nn::baseName(e.path)] = &e;
    }
    if (byName.count("version.txt")) std::cout << "Version: " << byName["version.txt"]->data << "\n";
    nn::IniSections config;
    if (!byName.count("config.ini"))
        std::cout << "Configuration: missing\n";
    else {
        try {
            config = nn::parseIni(byName["config.ini"]->data);
            std::cout << "Configuration:\n";
            for (const auto& [section, keys] : config) {
                std::cout << "  [" << section << "]\n";
                for (const auto& [k, v] : keys) std::cout << "    " << k << " = " << v << "\n";
            }
        } catch (const std::exception& e) {
            std::cout << "Configuration: " << e.what() << "\n";
        }
    }
    std::vector<nn::NetworkSpec> specs;
    std::string specError;
    try {
        specs = nn::networkSpecs(config);
    } catch (const std::exception& e) {
        specError = e.what();
    }
    bool allStream = specError.empty();
    for (const char* name : {"enc.onnx", "erb_dec.onnx", "df_dec.onnx"}) {
        std::cout << "Network " << name << ":\n";
        if (!byName.count(name)) {
            std::cout << "  missing\n";
            allStream = false;
            continue;
        }
        const std::string& bytes = byName[name]->data;
        try {
            nn::Graph g = nn::Graph::fromOnnx(bytes.data(), bytes.size());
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
        if (!specError.empty()) {
            std::cout << "  streams: unknown (" << specError << ")\n";
            continue;
        }
        for (const auto& spec : specs) {
            if (spec.entry != name) continue;
            try {
                nn::Graph s = nn::streamingNetwork(bytes, spec);
                auto plan = std::make_shared<nn::Plan>(s);
                std::cout << "  streams: yes, one frame per run";
                if (s.outputDelay() > 0)
                    std::cout << ", looking ahead " << s.outputDelay() << " frames (run h gives frame h - "
                              << s.outputDelay() << ")";
                std::cout << "\n";
                for (size_t i = 0; i < s.inputCount(); ++i)
                    std::cout << "    in  " << s.inputName(i) << " [" << nn::toString(s.inputFact(i))
                              << "]\n";
                for (size_t i = 0; i < s.outputCount(); ++i)
                    std::cout << "    out " << s.outputName(i) << " [" << nn::toString(s.outputFact(i))
                              << "]\n";
            } catch (const std::exception& e) {
                std::cout << "  streams: no: " << e.what() << "\n";
                allStream = false;
            }
        }
    }
    std::cout << (allStream ? "The engine can stream this model.\n"
                            : "The engine cannot stream this model.\n");
    return allStream ? 0 : 1;
}
