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
    std::string music;  // --music FILE: the de-music source, as the editor's music chooser sets it
    bool printParams = false;
    int assistant = -1;  // --assistant: the strength (0 smooth, 1 moderate, 2 strong); -1 off
    std::string input, output;
};

// "smooth", "moderate", "strong" or 0-2; -1 for anything else.
int assistantStrength(const std::string& text);

// Returns an empty string on success, else the one-line error.
std::string parseOptions(const std::vector<std::string>& args, Options& options);

// The plug-in's state stream (77 doubles, the int32 length and bytes of the de-music source path,
// then whatever the kit appends) with the source path replaced. Empty when the stream is too
// short to hold the path field.
std::vector<unsigned char> withMusicSource(const std::vector<unsigned char>& state, const std::string& path);

}  // namespace render
