#pragma once
// The leveler's settings record: built per block from the control record by the engine,
// and by the editor for the leveler preview and the curve plot.

namespace orvane {
struct Controls;
}

namespace orvane {

struct LevelerSettings {
    float threshold = -18.0f;  // dB
    float ratio = 4.0f;        // ratio
    float attack = 10.0f;      // ms
    float release = 120.0f;    // ms
    float knee = 6.0f;         // dB
    float makeup = 0.0f;       // dB
    float mix = 100.0f;        // percent
    bool bypass = false;
    bool upward_on = false;
    bool delta_listen = false;
    float hold = 0.0f;              // ms
    float gate_threshold = -55.0f;  // dB
    float expand_ratio = 2.0f;      // ratio
    float sidechain_hz = 100.0f;    // Hz
    float limit_ceiling = 0.0f;     // dB
    float warmth = 15.0f;           // percent
    bool gate_on = false;
    bool expand_on = false;
    bool sidechain_on = false;
    bool limit_on = true;
    bool warmth_on = false;
    bool limiter_section_active = false;
};

// The engine's per-block mapping from the (linked) control record; the editor uses the same
// mapping for its preview requests so that a preview matches what the audio thread does.
LevelerSettings makeLevelerSettings(const orvane::Controls& controls);

}  // namespace orvane
