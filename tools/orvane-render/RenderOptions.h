#pragma once
// Command line of orvane-render, parsed by a pure function.

#include <string>
#include <utility>
#include <vector>

namespace render {

struct Options {
    std::string plugin;                                // bundle path; empty = next to the tool
    std::vector<std::pair<std::string, double>> sets;  // --set ID=VALUE, in order
    int block = 512;
    bool realtime = false;
    bool compensateLatency = false;
    std::string stateIn, stateOut;
    bool printParams = false;
    std::string input, output;
};

// Returns an empty string on success, else the one-line error.
std::string parseOptions(const std::vector<std::string>& args, Options& options);

}  // namespace render
