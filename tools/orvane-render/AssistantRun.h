#pragma once
// The voice assistant from the command line: what the editor's strength card starts, run on a file.
//
// Starting the assistant is an editor action that no VST3 call carries, so the tool reaches it on
// the plug-in class linked into the tool itself (the same code as the bundle's), and drives that
// instance through its VST3 interface like any other: the file plays offline, the host's idle
// timer ticks, and the suggestion arrives as host gestures, which are printed.

#include <cstdio>
#include <memory>
#include <string>

#include "tools/host/HostObjects.h"
#include "tools/host/PluginHost.h"

namespace orvane {
class OrvaneIntegratedPOC;
}

namespace render {

class AssistantRun {
public:
    // The module of the plug-in linked into this program.
    static std::unique_ptr<host::Module> linkedModule();
    // Listens to the plug-in's gestures and starts its assistant; null when the instance is not
    // the linked plug-in class.
    static std::unique_ptr<AssistantRun> start(host::Plugin& plugin, int strength);
    // Gives the plug-in its handler back: the recorder goes before the instance does.
    ~AssistantRun();
    AssistantRun(const AssistantRun&) = delete;
    AssistantRun& operator=(const AssistantRun&) = delete;

    // The suggestion has been applied (or the audio was silent and nothing was).
    bool finished() const;
    // Every parameter the suggestion changed, in the order of its first gesture, with its final
    // value: "id value name" per line.
    void print(std::FILE* out) const;

private:
    AssistantRun(host::Plugin& plugin, orvane::OrvaneIntegratedPOC& instance);

    host::Plugin& plugin;
    orvane::OrvaneIntegratedPOC& instance;
    host::RecordingComponentHandler gestures;
};

}  // namespace render
