/*
 * Packs the controls and the zoom into one flat key, posts a render request only when that key or
 * the history count differs from the last one posted, and keeps its own copy of a render while the
 * generations match.
 */
#include "editor/PreviewLink.h"

#include "engine/Parameters.h"

namespace orvane {

static_assert(kSettingValues.size() + kSettingSwitches.size() + 1 == PreviewLink::Key().size());

PreviewLink::Key PreviewLink::makeKey(const Controls& c, int zoom) {
    Key key{};
    std::size_t k = 0;
    for (const ParameterSpec& p : kParameters) {
        // Entries follow the order of kParameters. Switches of the Plugin group are left out, so
        // flipping one does not by itself ask for a render.
        if (p.kind == ParamKind::Value)
            key[k++] = c.value(p.param);
        else if (p.isSwitch() && p.group != ParamGroup::Plugin)
            key[k++] = c.on(p.param) ? 1.0f : 0.0f;
    }
    key[k] = static_cast<float>(zoom);
    return key;
}

PreviewLink::PreviewLink() : copy(std::make_unique<PreviewResult>()) {}

bool PreviewLink::request(BoostPreview& preview, const Key& key, std::uint64_t historyCount,
                          const PreviewRequest& r) {
    bool same = requestKeyValid && historyCount == requestCount;
    for (std::size_t i = 0; same && i < key.size(); ++i) same = key[i] == requestKey[i];  // NaN never equal
    if (same) return false;
    preview.post(r);
    requestCount = historyCount;
    requestKey = key;
    requestKeyValid = true;
    return true;
}

bool PreviewLink::fetch(BoostPreview& preview) {
    if (preview.tryFetch(*copy)) isHeld = true;
    if (isHeld && copy->generation != preview.currentGeneration()) isHeld = false;
    return isHeld;
}

}  // namespace orvane
