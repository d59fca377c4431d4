/*
 * Copies the leveler's controls into its settings record and derives three flags from the listen
 * value and the section switches.
 */
#include "engine/LevelerSettings.h"

#include "engine/Controls.h"
#include "engine/ListenModes.h"

namespace orvane {

LevelerSettings makeLevelerSettings(const orvane::Controls& c) {
    LevelerSettings s;
    s.threshold = c.threshold;
    s.ratio = c.ratio;
    s.attack = c.attack;
    s.release = c.release;
    s.knee = c.knee;
    s.makeup = c.makeup;
    s.mix = c.mix;
    // Listen values above 1 bypass the leveler even when leveler_on is set; 0 and 1 leave the
    // decision to that switch.
    s.bypass = !c.leveler_on || c.listen > kListenLevelerDifference;
    s.upward_on = c.upward_on;
    s.delta_listen = c.listen == kListenLevelerDifference;
    s.hold = c.hold;
    s.gate_threshold = c.gate_threshold;
    s.expand_ratio = c.expand_ratio;
    s.sidechain_hz = c.sidechain_hz;
    s.limit_ceiling = c.limit_ceiling;
    s.warmth = c.warmth;
    s.gate_on = c.gate_on;
    s.expand_on = c.expand_on;
    s.sidechain_on = c.sidechain_on;
    s.limit_on = c.limit_on;
    s.warmth_on = c.warmth_on;
    // Needs normal listening and at least one of the four sections on; limit_on travels separately
    // and has no part here.
    s.limiter_section_active =
        c.listen == kListenNormal && (c.leveler_on || c.cleanup_on || c.shape_on || c.fx_on);
    return s;
}

}  // namespace orvane
