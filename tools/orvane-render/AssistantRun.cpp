/*
 * Runs the assistant on a plug-in instance of the class linked into the tool and records the
 * gestures it makes. The caller starts a run, keeps processing audio and ticking the run loop
 * until finished is true, then prints. The plug-in must outlive the run, which holds references to
 * it.
 */
#include "tools/orvane-render/AssistantRun.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/Parameters.h"
#include "shell/OrvaneIntegratedPOC.h"

extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace render {

std::unique_ptr<host::Module> AssistantRun::linkedModule() {
    return host::Module::linked(GetPluginFactory());
}

AssistantRun::AssistantRun(host::Plugin& plugin, orvane::OrvaneIntegratedPOC& instance)
    : plugin(plugin), instance(instance) {}

std::unique_ptr<AssistantRun> AssistantRun::start(host::Plugin& plugin, int strength) {
    auto* instance = dynamic_cast<orvane::OrvaneIntegratedPOC*>(plugin.component());
    // An instance of another class fails the cast. The recorder is attached before the assistant
    // begins, so that no gesture is missed.
    if (!instance || !plugin.controller()) return nullptr;
    std::unique_ptr<AssistantRun> run(new AssistantRun(plugin, *instance));
    plugin.controller()->setComponentHandler(&run->gestures);
    instance->beginAssistant(strength);
    return run;
}

// The body runs before the members are destroyed, so the controller lets go of gestures while it
// still exists.
AssistantRun::~AssistantRun() { plugin.controller()->setComponentHandler(nullptr); }

bool AssistantRun::finished() const { return !instance.assistantActive(); }

void AssistantRun::print(std::FILE* out) const {
    std::vector<vst3::ParamID> order;
    // Performs of A, B, A list A once, then B; values are read from the controller below.
    for (const auto& call : gestures.calls)
        if (call.kind == host::RecordingComponentHandler::Call::Perform &&
            std::find(order.begin(), order.end(), call.id) == order.end())
            order.push_back(call.id);
    vst3::IEditController* c = plugin.controller();
    for (vst3::ParamID id : order) {
        const std::optional<orvane::Param> p = orvane::paramAt(static_cast<int>(id));
        if (!p) continue;
        const orvane::ParameterSpec& spec = orvane::spec(*p);
        std::fprintf(out, "%-16s %10g  %s\n", spec.id,
                     c->normalizedParamToPlain(id, c->getParamNormalized(id)), spec.name);
    }
}

}  // namespace render
