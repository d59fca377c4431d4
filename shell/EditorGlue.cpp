// The plug-in's editor glue: the make-graphics and layout functions the kit calls when the host
// opens the editor, the music-file chooser, the update check and closing the assistant overlay.
#include "editor/IntegratedCanvas.h"
#include "platform/kit/Paths.h"
#include "services/UpdateService.h"
#include "shell/OrvaneIntegratedPOC.h"

namespace {
constexpr int kEditorFps = 60;
constexpr const char* kFontFile = "DejaVuSans.ttf";  // shipped as the font "Orvane"
// Source media the stem renderer reads: audio files and film containers.
const std::vector<std::string> kMusicFileExtensions = {"wav", "aif", "aiff", "flac", "mp3",
                                                       "m4a", "aac", "ogg",  "mov",  "mp4",
                                                       "m4v", "mkv", "mxf",  "avi",  "webm"};
}  // namespace

namespace orvane {

// The constructor calls this once. It only stores the two callbacks, so no graphics exist until
// the kit runs them, and both capture this and so rely on the plug-in outliving them.
void OrvaneIntegratedPOC::installEditor() {
    SetEditorFunctions(
        [this] {
            return std::make_unique<gfx::IGraphics>(GetConfig().plugWidth, GetConfig().plugHeight, kEditorFps,
                                                    1.f);
        },
        [this](gfx::IGraphics& g) { layoutEditor(g); });
}

// Builds the contents of a fresh graphics context. The resource path comes first because the font
// path is built from it.
void OrvaneIntegratedPOC::layoutEditor(gfx::IGraphics& g) {
    checkForUpdates(false);
    // A non-empty resourcePath overrides the bundle's folder, the same choice OnReset makes when
    // it looks for the model.
    const std::string resources = resourcePath.empty() ? kit::BundleResourcePath() : resourcePath;
    g.SetResourcePath(resources);
    g.LoadFont("Orvane", resources + "/" + kFontFile);
    g.EnableMouseOver(true);
    g.AttachTextEntryControl();
    g.AttachCornerResizer(20.f);
    gfx::IBitmap wordmark = g.LoadBitmap("wordmark.png");
    gfx::IBitmap clear = g.LoadBitmap("repair-clear.png");
    gfx::IBitmap reverb = g.LoadBitmap("repair-reverb.png");
    gfx::IBitmap clip = g.LoadBitmap("repair-clip.png");
    const gfx::IRECT bounds(0, 0, static_cast<float>(g.Width()), static_cast<float>(g.Height()));
    // One canvas covers the whole area. The tag is how closeAssistantOverlay finds it again, so no
    // pointer to it is kept here.
    g.AttachControl(new IntegratedCanvas(*this, bounds, wordmark, clear, reverb, clip),
                    IntegratedCanvas::kTag);
}

void OrvaneIntegratedPOC::checkForUpdates(bool force) {
    updates::UpdateService::shared().check(kVersionString, force);
}

updates::Snapshot OrvaneIntegratedPOC::updateInfo() const {
    return updates::UpdateService::shared().snapshot();
}

// Reached from the idle timer through applyAssistantSuggestion, which can run with no editor open,
// hence the null check.
void OrvaneIntegratedPOC::closeAssistantOverlay() {
    gfx::IGraphics* ui = GetUI();
    if (!ui) return;
    // The cast yields null when the tag finds no control or one of another type, and the call then
    // does nothing.
    if (auto* canvas = dynamic_cast<IntegratedCanvas*>(ui->GetControlWithTag(IntegratedCanvas::kTag)))
        canvas->closeAssistant();
}

void OrvaneIntegratedPOC::chooseMusicFile() {
    gfx::IGraphics* ui = GetUI();
    if (!ui) return;
    ui->PromptForFile("Orvane Voice", kMusicFileExtensions, [this](const std::string& path) {
        if (path.empty()) return;  // cancelled
        // A cancelled dialog returns before this, so the earlier path and request stay.
        // SerializeState saves the matcher's own source path, not this member.
        musicPath = path;
        engine.deMusic().request(musicPath);
    });
}

}  // namespace orvane
