// orvane-render: renders a WAV file through the plug-in over the VST3 binary interface, as a
// host would (offline by default), so the whole plug-in can be used and tested from the shell.

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "platform/kit/Utf16.h"
#include "shell/SampleRates.h"
#include "tools/host/PluginHost.h"
#include "tools/orvane-render/AssistantRun.h"
#include "tools/orvane-render/RenderOptions.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-render: %s\n", message.c_str());
    return 1;
}

// Looks beside the tool's own directory, whatever the working directory is:
// /x/build/bin/orvane-render gives /x/build/OrvaneIntegratedPOC.vst3. If the link cannot be read,
// the bundle name is taken relative to the working directory.
std::string defaultBundle() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "OrvaneIntegratedPOC.vst3";
    // readlink does not terminate its result; the call above left one byte free for this.
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));  // build/bin
    return dir.substr(0, dir.rfind('/')) + "/OrvaneIntegratedPOC.vst3";
}

// An empty file is a success with no bytes; false means that it could not be opened or that
// reading broke off.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside the target, because a rename replaces a file in one step only within the same file
// system. The inner scope closes the stream first, so its buffer is flushed before the new name
// appears.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string tmp = path + ".partial";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Accepts a parameter's text id or its decimal index, the id first. The number must fill the whole
// text and lie below the parameter count; anything else gives -1.
int resolveParameter(const std::string& id) {
    if (const std::optional<orvane::Param> p = orvane::findParameter(id)) return orvane::indexOf(*p);
    char* end = nullptr;
    const long n = std::strtol(id.c_str(), &end, 10);
    if (end && *end == 0 && n >= 0 && n < orvane::kParameterCount) return static_cast<int>(n);
    return -1;
}

// Prints plain values, not the normalized 0 to 1 that VST3 carries: the range is found by
// converting 0 and 1, and the default and current value go through the same conversion.
void printParameters(host::Plugin& plugin) {
    vst3::IEditController* c = plugin.controller();
    std::printf("%-5s %-16s %-22s %10s %10s %10s %10s\n", "index", "id", "name", "min", "max", "default",
                "value");
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        vst3::ParameterInfo info{};
        if (!plugin.parameterInfo(i, info)) continue;
        const std::string name = kit::Utf16ToUtf8(info.title, 128);
        const std::optional<orvane::Param> p = orvane::paramAt(static_cast<int>(info.id));
        // An id that the engine's table does not know is shown as the host's bypass.
        const char* id = p ? orvane::spec(*p).id : "host_bypass";
        std::printf("%-5d %-16s %-22s %10g %10g %10g %10g\n", static_cast<int>(info.id), id, name.c_str(),
                    c->normalizedParamToPlain(info.id, 0.0), c->normalizedParamToPlain(info.id, 1.0),
                    c->normalizedParamToPlain(info.id, info.defaultNormalizedValue),
                    c->normalizedParamToPlain(info.id, c->getParamNormalized(info.id)));
    }
}

}  // namespace

// Options, parameter ids, the state file and the input's header are checked before the plug-in is
// loaded, so simple mistakes end early. Then the instance gets its state, music source and
// settings, the file is played through it block by block, and the result is written. Returns 0 on
// success and 1 on failure.
int main(int argc, char** argv) {
    render::Options o;
    const std::string error = render::parseOptions(std::vector<std::string>(argv + 1, argv + argc), o);
    if (!error.empty()) return fail(error);

    // Check every parameter id before anything is loaded or written.
    std::vector<std::pair<int, double>> sets;
    for (const auto& [id, value] : o.sets) {
        const int index = resolveParameter(id);
        if (index < 0) return fail("unknown parameter id: " + id);
        sets.emplace_back(index, value);
    }

    std::vector<uint8_t> stateIn;
    if (!o.stateIn.empty() && !readFile(o.stateIn, stateIn))
        return fail("cannot read state file: " + o.stateIn);

    SF_INFO inInfo{};
    // Stays null when no input was named, which the parser allows just for --print-params; the
    // early returns below therefore test it before closing.
    SNDFILE* inFile = nullptr;
    if (!o.input.empty()) {
        inFile = sf_open(o.input.c_str(), SFM_READ, &inInfo);
        if (!inFile) return fail("cannot read " + o.input + ": " + sf_strerror(nullptr));
        if (inInfo.channels < 1 || inInfo.channels > 2) {
            sf_close(inFile);
            return fail("only mono and stereo files are supported: " + o.input);
        }
        if (!orvane::isSupportedSampleRate(inInfo.samplerate)) {
            sf_close(inFile);
            return fail("unsupported sample rate " + std::to_string(inInfo.samplerate) + " Hz in " + o.input +
                        ": the plug-in runs from " +
                        std::to_string(static_cast<long>(orvane::kMinSampleRate)) + " to " +
                        std::to_string(static_cast<long>(orvane::kMaxSampleRate)) + " Hz");
        }
    }

    std::string loadError;
    // Declared before the module and the plug-in, which are handed pointers to them, so that both
    // are destroyed after those.
    host::ManualRunLoop runLoop;
    host::HostApplication app(&runLoop);
    // The assistant needs the linked class, since its start casts the component to that class; a
    // bundle loaded from disk would bring its own.
    auto module = o.assistant >= 0
                      ? render::AssistantRun::linkedModule()
                      : host::Module::load(o.plugin.empty() ? defaultBundle() : o.plugin, loadError);
    if (!module) {
        if (inFile) sf_close(inFile);
        return fail(loadError);
    }
    // The factory gets the host context before it is asked for an instance.
    if (module->factory3()) module->factory3()->setHostContext(&app);
    auto plugin = host::Plugin::create(*module, &app, loadError);
    if (!plugin) {
        if (inFile) sf_close(inFile);
        return fail(loadError);
    }
    vst3::IEditController* controller = plugin->controller();
    // Comes before the music source, whose step reads the state back and changes just the path in
    // it, so both options work together.
    if (!stateIn.empty() && !plugin->setState(stateIn)) {
        if (inFile) sf_close(inFile);
        return fail("the plug-in refused the state in " + o.stateIn);
    }
    if (!o.music.empty()) {
        // What choosing the music file in the editor does: the plug-in takes the source with its
        // state and has its stem found or rendered; the offline render then waits for the match.
        std::error_code ec;
        // Made absolute because the path is stored in the plug-in's state, where a relative one
        // would depend on the working directory.
        const std::string music = std::filesystem::absolute(o.music, ec).lexically_normal().string();
        std::vector<uint8_t> state;
        if (ec || !std::filesystem::is_regular_file(music, ec)) {
            if (inFile) sf_close(inFile);
            return fail("cannot read music file: " + o.music);
        }
        if (!plugin->getState(state) || !plugin->setState(render::withMusicSource(state, music))) {
            if (inFile) sf_close(inFile);
            return fail("the plug-in refused the music file " + o.music);
        }
    }
    // The settings reach the plug-in as changes with the first block of the file.
    host::ParameterChanges firstChanges;
    // The command line gives plain values, while VST3 parameter changes carry normalized ones.
    for (const auto& [index, value] : sets)
        firstChanges.set(static_cast<vst3::ParamID>(index),
                         controller->plainParamToNormalized(static_cast<vst3::ParamID>(index), value));

    if (o.printParams) {
        // Shown with the settings applied; the parameters themselves change with the first block.
        std::vector<double> before;
        for (const auto& [index, value] : sets) {
            const auto id = static_cast<vst3::ParamID>(index);
            before.push_back(controller->getParamNormalized(id));
            controller->setParamNormalized(id, controller->plainParamToNormalized(id, value));
        }
        printParameters(*plugin);
        for (size_t k = 0; k < sets.size(); ++k)
            controller->setParamNormalized(static_cast<vst3::ParamID>(sets[k].first), before[k]);
    }
    // With --print-params and no files the work ends here; with files the table is followed by the
    // render.
    if (!inFile) return 0;

    const int channels = inInfo.channels;
    const int block = o.block;
    // The order is the one VST3 asks for: channel arrangement and set-up while inactive, then
    // activation, then processing. The third set-up argument asks for offline mode unless
    // --realtime was given.
    if (!plugin->setChannels(channels) || !plugin->setup(inInfo.samplerate, block, !o.realtime, false) ||
        !plugin->setActive(true) || !plugin->setProcessing(true)) {
        sf_close(inFile);
        return fail("the plug-in refused the processing set-up");
    }
    // Read once the plug-in is set up and active, as latency may depend on rate and block size. It
    // goes to standard error, which keeps standard output for the tables.
    const int latency = static_cast<int>(plugin->processor()->getLatencySamples());
    std::fprintf(stderr, "latency: %d samples\n", latency);
    // The editor's strength card, pressed before the file plays.
    std::unique_ptr<render::AssistantRun> assistant;
    if (o.assistant >= 0 && !(assistant = render::AssistantRun::start(*plugin, o.assistant))) {
        sf_close(inFile);
        return fail("the assistant cannot be started");
    }

    const sf_count_t frames = inInfo.frames;
    // The whole file is held in memory, input and output alike, so memory use grows with its
    // length.
    std::vector<float> interleaved(static_cast<size_t>(frames) * channels);
    if (sf_readf_float(inFile, interleaved.data(), frames) != frames) {
        sf_close(inFile);
        return fail("cannot read the samples of " + o.input);
    }
    sf_close(inFile);

    // With compensation the input is followed by as many silent frames as the latency, to push the
    // delayed end out. For 1000 frames, a latency of 64 and blocks of 512, the loop runs 512, 512
    // and 40 frames, drops the first 64 and stores exactly 1000.
    const sf_count_t skip = o.compensateLatency ? latency : 0;
    const sf_count_t total = frames + skip;
    std::vector<float> rendered(static_cast<size_t>(frames) * channels);
    std::vector<float> inBuf[2], outBuf[2];
    float* inPtr[2];
    float* outPtr[2];
    // Both channels get buffers even for a mono file, whose second input is never filled and stays
    // silent.
    for (int c = 0; c < 2; ++c) {
        inBuf[c].assign(static_cast<size_t>(block), 0.0f);
        outBuf[c].assign(static_cast<size_t>(block), 0.0f);
        inPtr[c] = inBuf[c].data();
        outPtr[c] = outBuf[c].data();
    }
    vst3::ProcessContext context{};
    context.sampleRate = inInfo.samplerate;
    // Counted in audio frames, not clock time, so the ticks fall at the same places on every run.
    // At 48000 Hz this is 960 frames: with blocks of 512 the loop ticks after every second block.
    const sf_count_t idleEvery = std::max<sf_count_t>(1, inInfo.samplerate / 50);  // about 20 ms of audio
    sf_count_t sinceIdle = 0;
    for (sf_count_t start = 0; start < total; start += block) {
        // The last block may be shorter than the size announced at set-up, but none is longer.
        const int n = static_cast<int>(std::min<sf_count_t>(block, total - start));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) {
                const sf_count_t f = start + i;
                inBuf[c][static_cast<size_t>(i)] =
                    f < frames ? interleaved[static_cast<size_t>(f * channels + c)] : 0.0f;
            }
        context.state = vst3::ProcessContext::kPlaying;
        context.projectTimeSamples = start;
        // The settings go along with the first block alone; later blocks carry no changes.
        if (plugin->process(inPtr, outPtr, n, start == 0 ? &firstChanges : nullptr, &context) !=
            vst3::kResultOk)
            return fail("the plug-in failed to process a block");
        for (int i = 0; i < n; ++i) {
            // Position in the output file. It is negative for the leading frames that compensation
            // drops.
            const sf_count_t f = start + i - skip;
            if (f < 0 || f >= frames) continue;
            for (int c = 0; c < channels; ++c)
                rendered[static_cast<size_t>(f * channels + c)] = outBuf[c][static_cast<size_t>(i)];
        }
        if ((sinceIdle += n) >= idleEvery) {
            runLoop.tick();
            sinceIdle = 0;
            // Once the suggestion is in, the rest of the file need not be played.
            if (assistant && assistant->finished()) break;
        }
    }
    // Assistant mode ends here and writes no files. Running out of audio before the suggestion
    // came is an error, not an empty result.
    if (assistant) {
        if (!assistant->finished())
            return fail("the assistant listens to eight seconds of audio; " + o.input + " is shorter");
        assistant->print(stdout);
        return 0;
    }
    // Undone in the reverse order of the set-up.
    plugin->setProcessing(false);
    plugin->setActive(false);

    std::vector<uint8_t> stateOut;
    // Taken after the render, so it includes the settings sent with the first block, and before
    // any output is written, so a refusal leaves no new file.
    if (!o.stateOut.empty() && !plugin->getState(stateOut)) return fail("the plug-in gave no state");

    // Write to a temporary file and rename, so a failure never leaves a partial output.
    const std::string tmp = o.output + ".partial";
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = channels;
    // Float samples keep values beyond full scale, which an integer format would have to clip.
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* outFile = sf_open(tmp.c_str(), SFM_WRITE, &outInfo);
    if (!outFile) return fail("cannot write " + o.output + ": " + sf_strerror(nullptr));
    const bool written = sf_writef_float(outFile, rendered.data(), frames) == frames;
    // Closing completes the file's header, so it must come before the rename.
    sf_close(outFile);
    if (!written || std::rename(tmp.c_str(), o.output.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail("cannot write " + o.output);
    }
    // The audio is already in place by now; if this fails, the WAV stays and the status is 1.
    if (!o.stateOut.empty() && !writeFileAtomically(o.stateOut, stateOut))
        return fail("cannot write state file: " + o.stateOut);
    return 0;
}
