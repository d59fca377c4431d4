#pragma once
// Editor states worth a picture, each set up on a fresh plug-in instance and its editor; shared
// by orvane-snapshot and the tests that compare the real window with the offscreen image.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/IntegratedCanvas.h"
#include "shell/OrvaneIntegratedPOC.h"

namespace snapshot {

struct State {
    std::string name;
    std::function<void(orvane::OrvaneIntegratedPOC&, orvane::IntegratedCanvas&)> apply;
};

// Every page and overlay state of the editor.
const std::vector<State>& states();

// Display data as a playing, levelled voice would leave it.
void setSyntheticDisplayData(orvane::OrvaneIntegratedPOC& plugin);

// An instance with its editor open offscreen at a draw scale; resources from `resourceFolder`.
struct Editor {
    orvane::OrvaneIntegratedPOC* plugin = nullptr;  // reference held by this object
    std::unique_ptr<gfx::IGraphics> graphics;
    orvane::IntegratedCanvas* canvas = nullptr;
    Editor(const std::string& resourceFolder, float drawScale);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
};

// The folder of the editor's font and images: the built bundle's, else the source tree's.
std::string defaultResourceFolder();

}  // namespace snapshot
