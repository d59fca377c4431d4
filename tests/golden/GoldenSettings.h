/*
 * Holds the control values for the golden renders as a plain table of id and number pairs. A
 * consumer walks the table, looks up each id among the engine's parameters and writes the number
 * to that control. A control that has no entry keeps the default of a freshly built set.
 */
#pragma once
// The golden renders' settings: every module on, each value one no control-linking rule would
// move. Shared by the render through the bundle and the listen renders through the engine.

namespace golden {

// The listen renders dereference the lookup of the id directly, so it must name an existing engine
// parameter.
struct Setting {
    const char* id;
    // For a switch, anything above 0.5 means on; other parameters take the number as a float.
    double value;
};

// Editing an entry changes the sound of the renders that apply this table, so their references
// then need rewriting.
inline constexpr Setting kEveryModuleOn[] = {
    {"clear_voice", 60.0},   {"timbre", 0.3},         {"dereverb", 40.0},
    {"deess", 50.0},         {"declip", 60.0},        {"threshold", -24.0},
    {"ratio", 4.0},          {"makeup", 6.0},         {"mix", 100.0},
    {"knee", 6.0},           {"hold", 40.0},          {"gate_threshold", -60.0},
    {"expand_ratio", 2.0},   {"sidechain_hz", 120.0}, {"limit_ceiling", -1.0},
    {"warmth", 30.0},        {"low_cut_hz", 90.0},    {"high_cut_hz", 14000.0},
    {"shape_mix", 90.0},     {"eq_low", 2.0},         {"eq_mid", -1.5},
    {"eq_high", 3.0},        {"dehum", 80.0},         {"declick", 70.0},
    {"wind", 60.0},          {"debreath", 50.0},      {"deplosive", 60.0},
    {"fx_reverb", 20.0},     {"fx_stereo", 30.0},     {"fx_delay", 15.0},
    {"leveler_on", 1.0},     {"shape_on", 1.0},       {"cleanup_on", 1.0},
    {"auto_gain", 0.0},      {"low_cut_on", 1.0},     {"high_cut_on", 1.0},
    {"dehum_on", 1.0},       {"declick_on", 1.0},     {"wind_on", 1.0},
    {"timbre_on", 1.0},      {"shape_mix_on", 1.0},   {"debreath_on", 1.0},
    {"deplosive_on", 1.0},   {"eq_low_on", 1.0},      {"eq_mid_on", 1.0},
    {"eq_high_on", 1.0},     {"gate_on", 1.0},        {"expand_on", 1.0},
    {"sidechain_on", 1.0},   {"limit_on", 1.0},       {"warmth_on", 1.0},
    {"clear_voice_on", 1.0}, {"dereverb_on", 1.0},    {"deess_on", 1.0},
    {"declip_on", 1.0},      {"fx_on", 1.0},          {"fx_reverb_on", 1.0},
    {"fx_stereo_on", 1.0},   {"fx_delay_on", 1.0},
};

}  // namespace golden
