#pragma once
// The per-block control record: the only way the engine sees the settings.

#include <array>
#include <cstddef>

namespace orvane {

struct Controls {
    float boost = 0.0f;
    float clear_voice = 0.0f;
    float tone = 0.0f;
    float timbre = -0.0f;
    float dereverb = 0.0f;
    float deess = 0.0f;
    float declip = 0.0f;
    float threshold = -6.0f;
    float ratio = 6.0f;
    float attack = 8.0f;
    float release = 180.0f;
    float makeup = 0.0f;
    float mix = 100.0f;
    float knee = 6.0f;
    float hold = 0.0f;
    float gate_threshold = -55.0f;
    float expand_ratio = 2.0f;
    float sidechain_hz = 100.0f;
    float limit_ceiling = 0.0f;
    float warmth = 15.0f;
    float low_cut_hz = 80.0f;
    float high_cut_hz = 12000.0f;
    float shape_mix = 100.0f;
    float eq_low = 0.0f;
    float eq_mid = 0.0f;
    float eq_high = 0.0f;
    float dehum = 0.0f;
    float declick = 0.0f;
    float wind = 0.0f;
    float debreath = 0.0f;
    float deplosive = 0.0f;
    float fx_reverb = 0.0f;
    float fx_stereo = 0.0f;
    float fx_delay = 0.0f;
    float fx_decay = 45.0f;
    float fx_size = 25.0f;
    float fx_reverb_tone = 55.0f;
    float fx_width = 100.0f;
    float fx_center = 100.0f;
    float fx_stereo_mix = 100.0f;
    float fx_time = 22.0f;
    float fx_feedback = 25.0f;
    float fx_delay_tone = 50.0f;
    bool leveler_on = false;
    bool shape_on = false;
    bool cleanup_on = false;
    bool auto_gain = true;
    bool punch = false;
    bool low_cut_on = false;
    bool high_cut_on = false;
    bool dehum_on = false;
    bool declick_on = false;
    bool wind_on = false;
    bool upward_on = false;
    bool timbre_on = true;
    bool shape_mix_on = true;
    bool debreath_on = false;
    bool deplosive_on = false;
    bool scoop_on = false;
    bool eq_low_on = true;
    bool eq_mid_on = true;
    bool eq_high_on = true;
    bool gate_on = false;
    bool expand_on = false;
    bool sidechain_on = false;
    bool limit_on = true;
    bool warmth_on = false;
    bool clear_voice_on = false;
    bool dereverb_on = false;
    bool deess_on = false;
    bool declip_on = false;
    bool fx_on = false;
    bool fx_reverb_on = false;
    bool fx_stereo_on = false;
    bool fx_delay_on = false;
    float demusic = 0.0f;
    bool bypass = false;
    int listen = 0;
    int fxListen = 0;

    // Indexed access in parameter order: values 0-42 and switches 43-74.
    float& value(int index) { return (&boost)[index]; }
    float value(int index) const { return (&boost)[index]; }
    bool& toggle(int index) { return (&leveler_on)[index - 43]; }
    bool toggle(int index) const { return (&leveler_on)[index - 43]; }
};

static_assert(offsetof(Controls, fx_delay_tone) == 42 * sizeof(float), "values are contiguous");
static_assert(offsetof(Controls, fx_delay_on) == offsetof(Controls, leveler_on) + 31,
              "switches are contiguous");

}  // namespace orvane
