#pragma once
// Loads a VST3 bundle the way a Linux host does and drives one single-component effect:
// module entry, factory, instance, buses, set-up, activation, processing and state.

#include <memory>
#include <string>
#include <vector>

#include "platform/vst3/Controller.h"
#include "platform/vst3/Factory.h"
#include "platform/vst3/Processing.h"
#include "tools/host/HostObjects.h"

namespace host {

class Module {
public:
    // bundlePath: ".../Name.vst3"; the library is Contents/x86_64-linux/Name.so.
    static std::unique_ptr<Module> load(const std::string& bundlePath, std::string& error);
    // The plug-in linked into this program itself (fuzzers): its factory, no library to load.
    static std::unique_ptr<Module> linked(vst3::IPluginFactory* factory);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    vst3::IPluginFactory* factory() const { return factory_; }
    // The factory's newest interface (IPluginFactory3), or null.
    vst3::IPluginFactory3* factory3() const { return factory3_; }
    const std::string& libraryPath() const { return libraryPath_; }

private:
    Module() = default;
    void* handle_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    vst3::IPluginFactory3* factory3_ = nullptr;
    std::string libraryPath_;
};

class Plugin {
public:
    // Creates the first "Audio Module Class" of the factory and initialises it with the context.
    static std::unique_ptr<Plugin> create(Module& module, vst3::FUnknown* context, std::string& error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    vst3::IComponent* component() const { return component_; }
    vst3::IAudioProcessor* processor() const { return processor_; }
    vst3::IEditController* controller() const { return controller_; }
    const vst3::TUID& classId() const { return cid_; }

    bool setChannels(int channels);  // mono (1) or stereo (2) on both buses
    int channels() const { return channels_; }
    bool setup(double sampleRate, int maxBlock, bool offline, bool use64);
    bool setActive(bool on);
    bool setProcessing(bool on);

    // One block; channel pointers of `channels()` each. `changes` and `context` may be null.
    vst3::tresult process(float** in, float** out, int n, ParameterChanges* changes = nullptr,
                          vst3::ProcessContext* context = nullptr);
    vst3::tresult process(double** in, double** out, int n, ParameterChanges* changes = nullptr,
                          vst3::ProcessContext* context = nullptr);

    // The output bus's silence flags as the last process call left them.
    vst3::uint64 outputSilenceFlags() const { return outputSilence_; }
    // The mode the next process calls state in their data (the set-up's mode until changed).
    void setBlockMode(vst3::int32 mode) { processMode_ = mode; }

    bool getState(std::vector<uint8_t>& bytes);
    bool setState(const std::vector<uint8_t>& bytes);

    // Parameters by their index in the controller's list.
    int parameterCount();
    bool parameterInfo(int index, vst3::ParameterInfo& info);

private:
    Plugin() = default;
    template <typename Sample>
    vst3::tresult run(Sample** in, Sample** out, int n, ParameterChanges* changes,
                      vst3::ProcessContext* context);

    vst3::IComponent* component_ = nullptr;
    vst3::IAudioProcessor* processor_ = nullptr;
    vst3::IEditController* controller_ = nullptr;
    vst3::TUID cid_ = {};
    int channels_ = 2;
    vst3::int32 processMode_ = vst3::kRealtime;
    vst3::int32 sampleSize_ = vst3::kSample32;
    bool active_ = false;
    bool processing_ = false;
    vst3::uint64 outputSilence_ = 0;
};

// The class id as 32 upper-case hex digits, in memory order.
std::string uidToString(const char* cid);

}  // namespace host
