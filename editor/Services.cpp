// Where the canvas meets pieces built beside it: the plots, meter, overlays and pictures (drawn by
// their own files once they land), the favourites store, the update service, the voice
// assistant and the de-music matcher. Until a piece exists its area stays empty and its calls do
// nothing; nothing here pretends to work.
#include "editor/IntegratedCanvas.h"
#include "platform/gfx/Utf8.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

// Plots, meter and overlays: not drawn yet.
void IntegratedCanvas::drawPlot(IGraphics&, float, float, float, float) {}
void IntegratedCanvas::drawRightPlot(IGraphics&) {}
void IntegratedCanvas::drawMeter(IGraphics&) {}
void IntegratedCanvas::drawFavoritesDropDown(IGraphics&) {}
// Until the overlays are drawn they keep the page clickable: an overlay that blocked clicks without
// showing its close button would lock the editor.
void IntegratedCanvas::drawNameDialog(IGraphics&) {}
void IntegratedCanvas::drawAssistantOverlay(IGraphics&) {}
void IntegratedCanvas::drawUpdatePanel(IGraphics&) {}
void IntegratedCanvas::clearLevelRange() {}

// Favourites store.
int IntegratedCanvas::favoritesCount() const { return static_cast<int>(favorites.entries.size()); }
std::string IntegratedCanvas::favoriteName(int index) const {
    if (index < 0 || index >= favoritesCount()) return {};
    return gfx::MakeValidUtf8(favorites.entries[static_cast<size_t>(index)].name);
}
bool IntegratedCanvas::favoriteValues(int index, FavoriteValues& values) const {
    if (index < 0 || index >= favoritesCount()) return false;
    values = favorites.entries[static_cast<size_t>(index)].values;
    return true;
}
std::string IntegratedCanvas::favoritesUpdate(int index, const FavoriteValues& values) {
    return favorites.update(index, values);
}
std::string IntegratedCanvas::favoritesErase(int index) { return favorites.erase(index); }
std::string IntegratedCanvas::favoritesAdd(const std::string& name, const FavoriteValues& values) {
    return favorites.add(name, values);
}
std::string IntegratedCanvas::favoritesRename(int index, const std::string& name) {
    return favorites.rename(index, name);
}

// Voice assistant.
void IntegratedCanvas::startAssistant(int strength) { plugin.beginAssistant(strength); }
void IntegratedCanvas::stopAssistant() { plugin.cancelAssistant(); }

// Update service.
void IntegratedCanvas::requestUpdateCheck(bool force) { plugin.checkForUpdates(force); }
void IntegratedCanvas::openUpdateLink() {
    const updates::Snapshot update = plugin.updateInfo();
    if (update.status != updates::UpdateStatus::Available || update.link.empty()) return;
    if (IGraphics* ui = GetUI()) ui->OpenURL(update.link);
}

void IntegratedCanvas::chooseMusicFile() { plugin.chooseMusicFile(); }
int IntegratedCanvas::deMusicStatus() const {
    return plugin.engine.deMusic().status.load(std::memory_order_relaxed);
}

}  // namespace orvane
