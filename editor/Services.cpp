// Where the canvas meets the pieces built beside it: the favourites store, the update service, the
// voice assistant, the de-music matcher and the engine's leveler preview; and which picture the
// advanced pages show on the right.
#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "platform/gfx/Utf8.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

// The right-hand plot of the advanced pages: the leveler curve, the tone plot (or the timbre
// picture while timbre was touched last), or the picture of the clean-up module touched last.
void IntegratedCanvas::drawRightPlot(IGraphics& g) {
    if (page == 1)
        curvePlot(g);
    else if (page == 2 && topic == param::timbre)
        education(g, param::timbre, 844, 104, 756, 388);
    else if (page == 2)
        tonePlot(g, 844, 104, 756, 388);
    else if (page == 3)
        education(g, topic == param::demusic ? param::clear_voice : topic, 844, 104, 756, 388);
}

// A module reset forgets the level range measured with the old settings.
void IntegratedCanvas::clearLevelRange() { levelRange.clear(); }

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
bool IntegratedCanvas::assistantMeasuring() const { return plugin.assistantActive(); }
float IntegratedCanvas::assistantCollected() const { return plugin.assistantProgress(); }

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

bool IntegratedCanvas::lockedMusicStem(MusicStemView& stem) const {
    const DeMusicFile& matcher = plugin.engine.deMusic();
    const DeMusicFile::Data* data = matcher.current.load(std::memory_order_acquire);
    if (!data || !matcher.locked.load(std::memory_order_acquire) || data->musicEnvelope.empty()) return false;
    stem.envelope = data->musicEnvelope.data();
    stem.size = data->musicEnvelope.size();
    stem.hop = data->hop;
    stem.sampleRate = data->sampleRate;
    stem.offset = matcher.offset.load(std::memory_order_relaxed);
    stem.gain = matcher.gain.load(std::memory_order_relaxed);
    return true;
}

BoostPreview* IntegratedCanvas::levelerPreview() { return &plugin.engine.preview(); }

}  // namespace orvane
