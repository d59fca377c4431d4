/*
 * Turns the argument list into Options and edits the music path inside a saved plug-in state,
 * without touching files or the plug-in. Parsing goes in two steps: the loop checks each option by
 * itself, then the rules on combinations and on the number of file names are applied. Parameter
 * ids are passed on unchecked, for the caller to resolve.
 */
#include "tools/orvane-render/RenderOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace render {

namespace {
// The whole text must be one finite number: "3dB" leaves characters over, "1e999" sets errno, and
// "inf" or "nan" fails the last test.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == 0 && std::isfinite(value);
}
}  // namespace

int assistantStrength(const std::string& text) {
    static const char* const names[] = {"smooth", "moderate", "strong"};
    for (int i = 0; i < 3; ++i)
        if (text == names[i] || text == std::to_string(i)) return i;
    return -1;
}

std::string parseOptions(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the option's value and advances the loop's own index, so
        // that it is not parsed again as an option.
        auto next = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--plugin") {
            if (!next(o.plugin)) return "--plugin needs a bundle path";
        } else if (a == "--set") {
            if (!next(v)) return "--set needs ID=VALUE";
            // Splits at the first equals sign; an empty id is refused.
            const size_t eq = v.find('=');
            double value = 0.0;
            if (eq == std::string::npos || eq == 0 || !parseNumber(v.substr(eq + 1), value))
                return "--set needs ID=VALUE with a number: " + v;
            o.sets.emplace_back(v.substr(0, eq), value);
        } else if (a == "--block") {
            // Read as a double so that 512.5 is refused rather than cut to 512. The range is
            // checked before the cast to int.
            double n = 0.0;
            if (!next(v) || !parseNumber(v, n) || n < 1 || n > 65536 || n != std::floor(n))
                return "--block needs a whole number from 1 to 65536";
            o.block = static_cast<int>(n);
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--compensate-latency") {
            o.compensateLatency = true;
        } else if (a == "--state-in") {
            if (!next(o.stateIn)) return "--state-in needs a file";
        } else if (a == "--state-out") {
            if (!next(o.stateOut)) return "--state-out needs a file";
        } else if (a == "--music") {
            if (!next(o.music) || o.music.empty()) return "--music needs a media file";
        } else if (a == "--print-params") {
            o.printParams = true;
        } else if (a == "--assistant") {
            if (!next(v) || (o.assistant = assistantStrength(v)) < 0)
                return "--assistant needs a strength: smooth, moderate or strong";
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" is no option and falls through to the file names.
            return "unknown option: " + a;
        } else {
            positional.push_back(a);
        }
    }
    if (o.assistant >= 0) {
        // The assistant runs on the plug-in class built into the tool and writes no audio.
        if (!o.plugin.empty() || !o.stateOut.empty() || !o.music.empty() || o.compensateLatency ||
            o.printParams)
            return "--assistant takes only --set, --state-in, --block and --realtime";
        if (positional.size() != 1)
            return "usage: orvane-render --assistant smooth|moderate|strong [options] IN.wav";
        o.input = positional[0];
    } else if (positional.size() == 2) {
        o.input = positional[0];
        o.output = positional[1];
    } else if (!(positional.empty() && o.printParams)) {
        // Running without file names is allowed with --print-params alone; a single name is an
        // error outside assistant mode.
        return "usage: orvane-render [--plugin BUNDLE] [--set ID=VALUE]... [--block N] [--realtime] "
               "[--compensate-latency] [--state-in FILE] [--state-out FILE] [--music FILE] [--print-params] "
               "IN.wav OUT.wav (or --assistant smooth|moderate|strong IN.wav)";
    }
    return {};
}

// The values fill bytes 0 to 615, the length 616 to 619, and the path starts at 620. With an old
// path of 5 bytes the tail begins at 625 and is copied unchanged behind the new path. A path too
// long for the int32 length gives an empty result as well.
std::vector<unsigned char> withMusicSource(const std::vector<unsigned char>& state, const std::string& path) {
    constexpr std::size_t kValuesBytes = 77 * 8;
    constexpr std::size_t kLengthBytes = 4;
    if (state.size() < kValuesBytes + kLengthBytes || path.size() > 0x7fffffff) return {};
    std::uint32_t length = 0;
    // The length is little-endian, assembled byte by byte so that the host's own byte order does
    // not matter.
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        length |= std::uint32_t(state[kValuesBytes + i]) << (8 * i);
    // Clamped to the bytes present, so a damaged or negative length, which reads as a huge
    // unsigned one, cannot point past the end.
    const std::size_t oldEnd = kValuesBytes + kLengthBytes +
                               std::min<std::size_t>(length, state.size() - kValuesBytes - kLengthBytes);
    std::vector<unsigned char> out(state.begin(), state.begin() + std::ptrdiff_t(kValuesBytes));
    const auto n = static_cast<std::uint32_t>(path.size());
    for (std::size_t i = 0; i < kLengthBytes; ++i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    out.insert(out.end(), path.begin(), path.end());
    out.insert(out.end(), state.begin() + std::ptrdiff_t(oldEnd), state.end());
    return out;
}

}  // namespace render
