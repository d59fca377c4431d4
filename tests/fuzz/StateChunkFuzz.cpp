// Any bytes as the plug-in's stored state, given to a prepared instance through the VST3
// setState, as a host restoring a damaged or hostile project would. A state the plug-in takes
// must then play a block of finite audio and survive a save and restore unchanged.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/PluginHost.h"

extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

struct Host {
    host::ManualRunLoop runLoop;
    host::HostApplication app{&runLoop};
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> plugin;
    std::vector<uint8_t> defaults;  // the fresh instance's state, restored before every input
    std::vector<float> in[2], out[2];
};

Host& prepared() {
    static Host* h = [] {
        auto* made = new Host;
        std::string error;
        made->module = host::Module::linked(GetPluginFactory());
        made->plugin = made->module ? host::Plugin::create(*made->module, &made->app, error) : nullptr;
        if (!made->plugin || !made->plugin->setChannels(2) ||
            !made->plugin->setup(kRate, kBlock, false, false) || !made->plugin->setActive(true) ||
            !made->plugin->setProcessing(true) || !made->plugin->getState(made->defaults))
            std::abort();
        for (int c = 0; c < 2; ++c) {
            made->in[c].resize(kBlock);
            made->out[c].resize(kBlock);
            for (int i = 0; i < kBlock; ++i) made->in[c][i] = 0.3f * std::sin(0.05f * i + c);
        }
        return made;
    }();
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host& h = prepared();
    if (!h.plugin->setState(h.defaults)) std::abort();
    if (!h.plugin->setState(std::vector<uint8_t>(data, data + size))) return 0;

    float* in[2] = {h.in[0].data(), h.in[1].data()};
    float* out[2] = {h.out[0].data(), h.out[1].data()};
    if (h.plugin->process(in, out, kBlock) != vst3::kResultOk) std::abort();
    for (int c = 0; c < 2; ++c)
        for (float v : h.out[c])
            if (!std::isfinite(v)) std::abort();
    h.runLoop.tick();  // the idle timer runs between blocks, as in a host

    std::vector<uint8_t> saved, again;
    if (!h.plugin->getState(saved)) std::abort();
    if (!h.plugin->setState(saved)) std::abort();
    if (!h.plugin->getState(again)) std::abort();
    if (saved != again) std::abort();
    return 0;
}
