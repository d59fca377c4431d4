/*
 * Loads a VST3 bundle, or takes a factory already at hand, and drives one plug-in from it. Module
 * owns the library and the factory; Plugin::create picks the first audio class and collects its
 * interfaces. Calls then follow one order: setChannels, setup, setActive, setProcessing, process;
 * the destructor undoes the activation in reverse. The channel count and process mode chosen early
 * are reused for each block. A Plugin keeps no hold on its Module, so it must be destroyed first,
 * while the library is still loaded.
 */
#include "tools/host/PluginHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace host {

using namespace vst3;

namespace {
// Gives "Foo" for "/plugins/Foo.vst3/": trailing slashes go first, or the last component would be
// empty. A name without ".vst3" is used whole.
std::string stemOf(const std::string& bundlePath) {
    std::string path = bundlePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(".vst3");
    return dot == std::string::npos ? name : name.substr(0, dot);
}
}  // namespace

std::string uidToString(const char* cid) {
    std::string s;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        // The cast prevents sign extension: byte AB held as a negative char would print as
        // FFFFFFAB, cut to "FF" by the three-byte buffer.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(cid[i]));
        s += hex;
    }
    return s;
}

// Until ModuleEntry has succeeded, a failure needs no more than dlclose. After that the Module
// owns the handle, so an early return runs its destructor, which calls ModuleExit and closes the
// library. On failure the result is null and error holds the reason.
std::unique_ptr<Module> Module::load(const std::string& bundlePath, std::string& error) {
    std::string path = bundlePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string library = path + "/Contents/x86_64-linux/" + stemOf(path) + ".so";
    // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of libraries loaded
    // later.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        error = "cannot load plug-in " + library + ": " + dlerror();
        return nullptr;
    }
    using EntryFn = bool (*)(void*);
    using FactoryFn = IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
    auto exitFn = dlsym(handle, "ModuleExit");
    auto getFactory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
    if (!entry || !exitFn || !getFactory) {
        dlclose(handle);
        error = "not a VST3 module (missing entry points): " + library;
        return nullptr;
    }
    if (!entry(handle)) {
        dlclose(handle);
        error = "ModuleEntry failed: " + library;
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module());
    module->handle_ = handle;
    module->libraryPath_ = library;
    module->factory_ = getFactory();
    if (!module->factory_) {
        error = "GetPluginFactory returned nothing: " + library;
        return nullptr;
    }
    // The newer factory interface is optional; a successful query brings its own reference,
    // released separately in the destructor.
    void* f3 = nullptr;
    if (module->factory_->queryInterface(IPluginFactory3::iid.data(), &f3) == kResultOk)
        module->factory3_ = static_cast<IPluginFactory3*>(f3);
    return module;
}

// Takes over the caller's reference to the factory, which the destructor releases. No library is
// opened here, so ModuleEntry is not called.
std::unique_ptr<Module> Module::linked(IPluginFactory* factory) {
    if (!factory) return nullptr;
    std::unique_ptr<Module> module(new Module());
    module->factory_ = factory;
    void* f3 = nullptr;
    if (factory->queryInterface(IPluginFactory3::iid.data(), &f3) == kResultOk)
        module->factory3_ = static_cast<IPluginFactory3*>(f3);
    return module;
}

// The factory pointers are released first, as their code lives in the library that dlclose may
// unload.
Module::~Module() {
    if (factory3_) factory3_->release();
    if (factory_) factory_->release();
    if (handle_) {
        if (auto exitFn = reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"))) exitFn();
        dlclose(handle_);
    }
}

std::unique_ptr<Plugin> Plugin::create(Module& module, FUnknown* context, std::string& error) {
    IPluginFactory* factory = module.factory();
    const int32 count = factory->countClasses();
    for (int32 i = 0; i < count; ++i) {
        PClassInfo info{};
        if (factory->getClassInfo(i, &info) != kResultOk) continue;
        // The terminator takes part in the comparison, so a longer category that merely starts the
        // same does not match; the field size bounds it.
        if (std::strncmp(info.category, "Audio Module Class", sizeof info.category) != 0) continue;
        void* obj = nullptr;
        if (factory->createInstance(info.cid, IComponent::iid.data(), &obj) != kResultOk || !obj) {
            error = "the factory could not create the plug-in";
            return nullptr;
        }
        std::unique_ptr<Plugin> plugin(new Plugin());
        std::memcpy(plugin->cid_, info.cid, 16);
        plugin->component_ = static_cast<IComponent*>(obj);
        if (plugin->component_->initialize(context) != kResultOk) {
            // Released and cleared here so that the destructor does not call terminate on a
            // component that failed to initialise.
            plugin->component_->release();
            plugin->component_ = nullptr;
            error = "the plug-in failed to initialise";
            return nullptr;
        }
        void* p = nullptr;
        // From here on an early return leaves the clean-up to the destructor, which terminates and
        // releases the component.
        if (plugin->component_->queryInterface(IAudioProcessor::iid.data(), &p) != kResultOk || !p) {
            error = "the plug-in is not an audio processor";
            return nullptr;
        }
        plugin->processor_ = static_cast<IAudioProcessor*>(p);
        // The controller is optional and is found when the component object implements it too.
        // Without one, the parameter methods report no parameters.
        void* c = nullptr;
        if (plugin->component_->queryInterface(IEditController::iid.data(), &c) == kResultOk && c)
            plugin->controller_ = static_cast<IEditController*>(c);
        return plugin;
    }
    error = "the module holds no audio effect class";
    return nullptr;
}

// Processing stops before deactivation, and the other two interfaces are released before the
// component is terminated.
Plugin::~Plugin() {
    if (processing_) setProcessing(false);
    if (active_) setActive(false);
    if (controller_) controller_->release();
    if (processor_) processor_->release();
    if (component_) {
        component_->terminate();
        component_->release();
    }
}

// Expects 1 or 2: 1 asks for mono, other counts for stereo. The count is stored once the plug-in
// accepts, and run then uses it for both buses.
bool Plugin::setChannels(int channels) {
    SpeakerArrangement arr = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    if (processor_->setBusArrangements(&arr, 1, &arr, 1) != kResultTrue) return false;
    channels_ = channels;
    return true;
}

// Call this before setActive, as VST3 wants setupProcessing while the component is inactive. use64
// must agree with the process overload used later, because run takes the sample size from its
// buffer type.
bool Plugin::setup(double sampleRate, int maxBlock, bool offline, bool use64) {
    processMode_ = offline ? kOffline : kRealtime;
    sampleSize_ = use64 ? kSample64 : kSample32;
    if (processor_->canProcessSampleSize(sampleSize_) != kResultTrue) return false;
    ProcessSetup setup{processMode_, sampleSize_, maxBlock, sampleRate};
    if (processor_->setupProcessing(setup) != kResultOk) return false;
    component_->activateBus(kAudio, kInput, 0, 1);
    component_->activateBus(kAudio, kOutput, 0, 1);
    return true;
}

bool Plugin::setActive(bool on) {
    const bool ok = component_->setActive(on ? 1 : 0) == kResultOk;
    // The flag follows confirmed changes alone, so the destructor turns off just what was turned
    // on.
    if (ok) active_ = on;
    return ok;
}

bool Plugin::setProcessing(bool on) {
    const bool ok = processor_->setProcessing(on ? 1 : 0) == kResultOk;
    if (ok) processing_ = on;
    return ok;
}

// Wraps one input and one output bus around the caller's buffers without copying samples; in and
// out must each hold channels_ pointers to n samples.
template <typename Sample>
tresult Plugin::run(Sample** in, Sample** out, int n, ParameterChanges* changes, ProcessContext* context) {
    AudioBusBuffers inBus{};
    AudioBusBuffers outBus{};
    inBus.numChannels = channels_;
    outBus.numChannels = channels_;
    if constexpr (sizeof(Sample) == 8) {
        inBus.channelBuffers64 = in;
        outBus.channelBuffers64 = out;
    } else {
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
    }
    // Used when the caller passes no changes, so the plug-in gets an empty list and not null.
    ParameterChanges empty;
    ProcessData data{};
    data.processMode = processMode_;
    data.symbolicSampleSize = sizeof(Sample) == 8 ? kSample64 : kSample32;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes ? changes : &empty;
    data.processContext = context;
    const tresult result = processor_->process(data);
    // Saved here because outBus ends with this call.
    outputSilence_ = outBus.silenceFlags;
    return result;
}

tresult Plugin::process(float** in, float** out, int n, ParameterChanges* changes, ProcessContext* context) {
    return run(in, out, n, changes, context);
}

tresult Plugin::process(double** in, double** out, int n, ParameterChanges* changes,
                        ProcessContext* context) {
    return run(in, out, n, changes, context);
}

bool Plugin::getState(std::vector<uint8_t>& bytes) {
    MemoryStream stream;
    if (component_->getState(&stream) != kResultOk) return false;
    bytes = stream.bytes();
    return true;
}

bool Plugin::setState(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    if (component_->setState(&stream) != kResultOk) return false;
    if (controller_) {
        // The component may have moved the read position, and the controller must see the same
        // bytes from the start.
        stream.rewind();
        controller_->setComponentState(&stream);
    }
    return true;
}

int Plugin::parameterCount() { return controller_ ? controller_->getParameterCount() : 0; }

bool Plugin::parameterInfo(int index, ParameterInfo& info) {
    return controller_ && controller_->getParameterInfo(index, info) == kResultOk;
}

}  // namespace host
