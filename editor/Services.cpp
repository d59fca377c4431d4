// Where the canvas meets pieces built beside it: the plots, meter, overlays and pictures (drawn by
// their own files once they land), the favourites store, the update service, the voice
// assistant and the de-music matcher. Until a piece exists its area stays empty and its calls
// report that nothing is there; nothing here pretends to work.
#include "editor/IntegratedCanvas.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
constexpr const char* kNoFavoritesStore = "Favorites are not available in this build";
}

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

// Favourites store: none yet, so there are no favourites and every change reports why.
int IntegratedCanvas::favoritesCount() const { return 0; }
std::string IntegratedCanvas::favoriteName(int) const { return {}; }
bool IntegratedCanvas::favoriteValues(int, FavoriteValues&) const { return false; }
std::string IntegratedCanvas::favoritesUpdate(int, const FavoriteValues&) { return kNoFavoritesStore; }
std::string IntegratedCanvas::favoritesErase(int) { return kNoFavoritesStore; }
std::string IntegratedCanvas::favoritesAdd(const std::string&, const FavoriteValues&) {
    return kNoFavoritesStore;
}
std::string IntegratedCanvas::favoritesRename(int, const std::string&) { return kNoFavoritesStore; }

// Voice assistant and update service: not in the plug-in yet; the buttons do nothing more.
void IntegratedCanvas::startAssistant(int) {}
void IntegratedCanvas::stopAssistant() {}
void IntegratedCanvas::requestUpdateCheck(bool) {}
void IntegratedCanvas::openUpdateLink() {}

void IntegratedCanvas::chooseMusicFile() { plugin.chooseMusicFile(); }
// De-music status (Idle while there is no matcher).
int IntegratedCanvas::deMusicStatus() const { return 0; }

}  // namespace orvane
