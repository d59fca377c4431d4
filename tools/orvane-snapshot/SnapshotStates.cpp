#include "tools/orvane-snapshot/SnapshotStates.h"

#include <filesystem>

#include "editor/ParamNames.h"

namespace snapshot {

namespace param = orvane::param;

namespace {
void set(orvane::OrvaneIntegratedPOC& p, int index, double value) { p.setUIParameter(index, value); }
}  // namespace

void setSyntheticDisplayData(orvane::OrvaneIntegratedPOC& plugin) {
    // Fixed readings for repeatable pictures, written where the audio thread would publish them.
    auto& display = const_cast<orvane::DisplayData&>(plugin.engine.display());
    display.autoLimitDb.store(-1.4f);
    display.levelerInputPeak.store(0.35f);
    display.levelerInLevel.store(0.2f);
    display.levelerOutLevel.store(0.5f);
    display.inputLevel.store(0.3f);
}

const std::vector<State>& states() {
    static const std::vector<State> all = {
        {"main-default", [](orvane::OrvaneIntegratedPOC&, orvane::IntegratedCanvas& c) { c.setPage(0); }},
        {"main-working",
         [](orvane::OrvaneIntegratedPOC& p, orvane::IntegratedCanvas& c) {
             c.setPage(0);
             set(p, param::clear_voice, 60);
             set(p, param::dereverb, 35);
             set(p, param::boost, 45);
             set(p, param::tone, -20);
             set(p, param::timbre, 0.25);
             set(p, param::low_cut_on, 1);
             set(p, param::dehum_on, 1);
             set(p, param::wind_on, 1);
             set(p, param::scoop_on, 1);
             p.listen.store(4);
         }},
        {"leveling",
         [](orvane::OrvaneIntegratedPOC& p, orvane::IntegratedCanvas& c) {
             c.setPage(1);
             set(p, param::boost, 30);
             set(p, param::gate_on, 1);
             set(p, param::punch, 1);
         }},
        {"voice-shape",
         [](orvane::OrvaneIntegratedPOC& p, orvane::IntegratedCanvas& c) {
             c.setPage(2);
             set(p, param::eq_low, 4);
             set(p, param::eq_high, -3.5);
             p.listen.store(11);
         }},
        {"clean-up",
         [](orvane::OrvaneIntegratedPOC& p, orvane::IntegratedCanvas& c) {
             c.setPage(3);
             set(p, param::wind, 40);
             set(p, param::deplosive, 25);
         }},
        {"fx",
         [](orvane::OrvaneIntegratedPOC& p, orvane::IntegratedCanvas& c) {
             c.setPage(4);
             set(p, param::fx_on, 1);
             set(p, param::fx_reverb, 30);
             set(p, param::fx_delay_on, 1);
             p.fxListen.store(2);
         }},
        {"menu",
         [](orvane::OrvaneIntegratedPOC&, orvane::IntegratedCanvas& c) {
             c.setPage(0);
             c.setMenuOpen(true);
         }},
        {"about",
         [](orvane::OrvaneIntegratedPOC&, orvane::IntegratedCanvas& c) {
             c.setPage(0);
             c.setAboutOpen(true);
         }},
    };
    return all;
}

Editor::Editor(const std::string& resourceFolder, float drawScale) {
    plugin = new orvane::OrvaneIntegratedPOC(kit::InstanceInfo{});
    plugin->editorResourcePath = resourceFolder;
    plugin->SetEditorDrawScale(drawScale);
    graphics = plugin->OpenEditorGraphics();
    canvas = graphics ? dynamic_cast<orvane::IntegratedCanvas*>(
                            graphics->GetControlWithTag(orvane::IntegratedCanvas::kTag))
                      : nullptr;
    setSyntheticDisplayData(*plugin);
}

Editor::~Editor() {
    if (graphics) graphics->OnDetach();
    graphics.reset();
    plugin->EditorClosed();
    plugin->release();
}

std::string defaultResourceFolder() {
    const std::string bundle =
        std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3/Contents/Resources";
    if (std::filesystem::exists(bundle + "/DejaVuSans.ttf")) return bundle;
    return std::string(ORVANE_SOURCE_DIR) + "/resources";
}

}  // namespace snapshot
