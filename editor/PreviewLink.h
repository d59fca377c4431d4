#pragma once
// The wave plot's side of the leveler preview: it asks for a render whenever the controls, the
// zoom or the recorded history move on, and takes a finished render without ever waiting for the
// worker. A render made before the engine was prepared again is never used.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/BoostPreview.h"
#include "engine/Controls.h"

namespace orvane {

class PreviewLink {
public:
    // The continuous controls, the switches as 0 or 1, then the zoom.
    using Key = std::array<float, 76>;
    static Key makeKey(const Controls& controls, int zoom);

    PreviewLink();

    // Posts a request (a brief blocking lock) when the key differs from the last one posted or the
    // history has grown since; true when it posted.
    bool request(BoostPreview& preview, const Key& key, std::uint64_t historyCount, const PreviewRequest& r);
    // Takes a finished render of the preview's current generation if the lock is free; drops a
    // held render once the preview's generation has moved on. True while a render is held.
    bool fetch(BoostPreview& preview);

    bool held() const { return isHeld; }
    const PreviewResult& result() const { return *copy; }

private:
    std::unique_ptr<PreviewResult> copy;  // large: kept off the canvas's own footprint
    bool isHeld = false;
    Key requestKey{};
    bool requestKeyValid = false;
    std::uint64_t requestCount = 0;
};

}  // namespace orvane
