/*
 * Holds the default, range and step of every plug-in parameter and turns raw numbers into values
 * that fit them. clampToParameter and roundToStep look up a row by index and do separate jobs: the
 * first keeps a value in range, the second puts it on the step grid. makeControls walks a full set
 * of values in table order and builds the record from it, rounding through roundToStep but not
 * clamping the values. The table is constant and the functions keep no state, so calls need no
 * order among themselves.
 */
#include "shell/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

// Row order is a contract: makeControls reads rows 0-42 as values, 43-74 as switches, 75 as bypass
// and 76 as de-music, and saved state holds one double per row in the same order. A row inserted
// in the middle would shift every later value in existing sessions. Keep as many rows as
// kParameterCount: with fewer the array still compiles, but its last entries get a null id, which
// strcmp cannot take, and a step of 0, which roundToStep divides by.
const std::array<ParameterSpec, kParameterCount> parameters = {{
    ParameterSpec{"boost", "Boost", 0.0, 0.0, 100.0, 0.1, false},                          // 0
    ParameterSpec{"clear_voice", "Davev Eruzo", 0.0, 0.0, 100.0, 0.1, false},              // 1
    ParameterSpec{"tone", "Tone", 0.0, -100.0, 100.0, 0.1, false},                         // 2
    ParameterSpec{"timbre", "Timbre", -0.0, -1.0, 1.0, 0.01, false},                       // 3
    ParameterSpec{"dereverb", "De-reverb", 0.0, 0.0, 100.0, 0.1, false},                   // 4
    ParameterSpec{"deess", "De-ess", 0.0, 0.0, 100.0, 0.1, false},                         // 5
    ParameterSpec{"declip", "De-clip", 0.0, 0.0, 100.0, 0.1, false},                       // 6
    ParameterSpec{"threshold", "Threshold", -6.0, -60.0, 0.0, 0.1, false},                 // 7
    ParameterSpec{"ratio", "Ratio", 6.0, 1.0, 20.0, 0.1, false},                           // 8
    ParameterSpec{"attack", "Attack", 8.0, 0.1, 200.0, 0.1, false},                        // 9
    ParameterSpec{"release", "Release", 180.0, 10.0, 1500.0, 1.0, false},                  // 10
    ParameterSpec{"makeup", "Gain", 0.0, -12.0, 42.0, 0.1, false},                         // 11
    ParameterSpec{"mix", "Mix", 100.0, 0.0, 100.0, 0.1, false},                            // 12
    ParameterSpec{"knee", "Knee", 6.0, 0.0, 24.0, 0.1, false},                             // 13
    ParameterSpec{"hold", "Hold", 0.0, 0.0, 500.0, 1.0, false},                            // 14
    ParameterSpec{"gate_threshold", "Gate threshold", -55.0, -90.0, -10.0, 1.0, false},    // 15
    ParameterSpec{"expand_ratio", "Expand ratio", 2.0, 1.0, 8.0, 0.1, false},              // 16
    ParameterSpec{"sidechain_hz", "Sidechain frequency", 100.0, 20.0, 500.0, 1.0, false},  // 17
    ParameterSpec{"limit_ceiling", "Limit ceiling", 0.0, -12.0, 0.0, 1.0, false},          // 18
    ParameterSpec{"warmth", "Warmth amount", 15.0, 0.0, 100.0, 1.0, false},                // 19
    ParameterSpec{"low_cut_hz", "Low Cut", 80.0, 20.0, 500.0, 1.0, false},                 // 20
    ParameterSpec{"high_cut_hz", "High Cut", 12000.0, 1000.0, 20000.0, 1.0, false},        // 21
    ParameterSpec{"shape_mix", "Mix", 100.0, 0.0, 100.0, 0.1, false},                      // 22
    ParameterSpec{"eq_low", "Low", 0.0, -12.0, 12.0, 0.1, false},                          // 23
    ParameterSpec{"eq_mid", "Mid", 0.0, -12.0, 12.0, 0.1, false},                          // 24
    ParameterSpec{"eq_high", "High", 0.0, -12.0, 12.0, 0.1, false},                        // 25
    ParameterSpec{"dehum", "De-hum", 0.0, 0.0, 100.0, 0.1, false},                         // 26
    ParameterSpec{"declick", "De-click", 0.0, 0.0, 100.0, 0.1, false},                     // 27
    ParameterSpec{"wind", "Wind", 0.0, 0.0, 100.0, 0.1, false},                            // 28
    ParameterSpec{"debreath", "De-breath", 0.0, 0.0, 100.0, 0.1, false},                   // 29
    ParameterSpec{"deplosive", "De-plosive", 0.0, 0.0, 100.0, 0.1, false},                 // 30
    ParameterSpec{"fx_reverb", "FX Reverb", 0.0, 0.0, 100.0, 0.1, false},                  // 31
    ParameterSpec{"fx_stereo", "FX Stereo", 0.0, 0.0, 100.0, 0.1, false},                  // 32
    ParameterSpec{"fx_delay", "FX Delay", 0.0, 0.0, 100.0, 0.1, false},                    // 33
    ParameterSpec{"fx_decay", "FX Decay", 45.0, 0.0, 100.0, 0.1, false},                   // 34
    ParameterSpec{"fx_size", "FX Size", 25.0, 0.0, 100.0, 0.1, false},                     // 35
    ParameterSpec{"fx_reverb_tone", "FX Tone", 55.0, 0.0, 100.0, 0.1, false},              // 36
    ParameterSpec{"fx_width", "FX Width", 100.0, 0.0, 100.0, 0.1, false},                  // 37
    ParameterSpec{"fx_center", "FX Center", 100.0, 0.0, 100.0, 0.1, false},                // 38
    ParameterSpec{"fx_stereo_mix", "FX Mix", 100.0, 0.0, 100.0, 0.1, false},               // 39
    ParameterSpec{"fx_time", "FX Time", 22.0, 0.0, 100.0, 0.1, false},                     // 40
    ParameterSpec{"fx_feedback", "FX Feedback", 25.0, 0.0, 100.0, 0.1, false},             // 41
    ParameterSpec{"fx_delay_tone", "FX Tone", 50.0, 0.0, 100.0, 0.1, false},               // 42
    ParameterSpec{"leveler_on", "leveler on", 0.0, 0.0, 1.0, 1.0, true},                   // 43
    ParameterSpec{"shape_on", "shape on", 0.0, 0.0, 1.0, 1.0, true},                       // 44
    ParameterSpec{"cleanup_on", "cleanup on", 0.0, 0.0, 1.0, 1.0, true},                   // 45
    ParameterSpec{"auto_gain", "Link Gain", 1.0, 0.0, 1.0, 1.0, true},                     // 46
    ParameterSpec{"punch", "punch", 0.0, 0.0, 1.0, 1.0, true},                             // 47
    ParameterSpec{"low_cut_on", "low cut on", 0.0, 0.0, 1.0, 1.0, true},                   // 48
    ParameterSpec{"high_cut_on", "high cut on", 0.0, 0.0, 1.0, 1.0, true},                 // 49
    ParameterSpec{"dehum_on", "dehum on", 0.0, 0.0, 1.0, 1.0, true},                       // 50
    ParameterSpec{"declick_on", "declick on", 0.0, 0.0, 1.0, 1.0, true},                   // 51
    ParameterSpec{"wind_on", "wind on", 0.0, 0.0, 1.0, 1.0, true},                         // 52
    ParameterSpec{"upward_on", "upward on", 0.0, 0.0, 1.0, 1.0, true},                     // 53
    ParameterSpec{"timbre_on", "timbre on", 1.0, 0.0, 1.0, 1.0, true},                     // 54
    ParameterSpec{"shape_mix_on", "shape mix on", 1.0, 0.0, 1.0, 1.0, true},               // 55
    ParameterSpec{"debreath_on", "debreath on", 0.0, 0.0, 1.0, 1.0, true},                 // 56
    ParameterSpec{"deplosive_on", "deplosive on", 0.0, 0.0, 1.0, 1.0, true},               // 57
    ParameterSpec{"scoop_on", "scoop on", 0.0, 0.0, 1.0, 1.0, true},                       // 58
    ParameterSpec{"eq_low_on", "eq low on", 1.0, 0.0, 1.0, 1.0, true},                     // 59
    ParameterSpec{"eq_mid_on", "eq mid on", 1.0, 0.0, 1.0, 1.0, true},                     // 60
    ParameterSpec{"eq_high_on", "eq high on", 1.0, 0.0, 1.0, 1.0, true},                   // 61
    ParameterSpec{"gate_on", "gate on", 0.0, 0.0, 1.0, 1.0, true},                         // 62
    ParameterSpec{"expand_on", "expand on", 0.0, 0.0, 1.0, 1.0, true},                     // 63
    ParameterSpec{"sidechain_on", "sidechain on", 0.0, 0.0, 1.0, 1.0, true},               // 64
    ParameterSpec{"limit_on", "limit on", 1.0, 0.0, 1.0, 1.0, true},                       // 65
    ParameterSpec{"warmth_on", "warmth on", 0.0, 0.0, 1.0, 1.0, true},                     // 66
    ParameterSpec{"clear_voice_on", "davev eruzo on", 0.0, 0.0, 1.0, 1.0, true},           // 67
    ParameterSpec{"dereverb_on", "dereverb on", 0.0, 0.0, 1.0, 1.0, true},                 // 68
    ParameterSpec{"deess_on", "deess on", 0.0, 0.0, 1.0, 1.0, true},                       // 69
    ParameterSpec{"declip_on", "declip on", 0.0, 0.0, 1.0, 1.0, true},                     // 70
    ParameterSpec{"fx_on", "fx on", 0.0, 0.0, 1.0, 1.0, true},                             // 71
    ParameterSpec{"fx_reverb_on", "fx reverb on", 0.0, 0.0, 1.0, 1.0, true},               // 72
    ParameterSpec{"fx_stereo_on", "fx stereo on", 0.0, 0.0, 1.0, 1.0, true},               // 73
    ParameterSpec{"fx_delay_on", "fx delay on", 0.0, 0.0, 1.0, 1.0, true},                 // 74
    ParameterSpec{"bypass", "Bypass", 0.0, 0.0, 1.0, 1.0, true},                           // 75
    ParameterSpec{"demusic", "De-music", 0.0, 0.0, 100.0, 0.1, false},                     // 76
}};

// Compares ids rather than display names because names repeat: "Mix" stands at both 12 and 22, and
// "FX Tone" at 36 and 42. The match is exact and case-sensitive, so "limit_on" gives 65 while
// "Limit_On" gives -1. Callers must test for -1 before using the result as an index.
int parameterIndex(const char* id) {
    if (!id) return -1;
    for (int i = 0; i < kParameterCount; ++i)
        if (std::strcmp(parameters[i].id, id) == 0) return i;
    return -1;
}

// The index must be 0 to 76, as the array access does not check it; a -1 from parameterIndex must
// not get here.
double clampToParameter(int index, double value) {
    const ParameterSpec& p = parameters[static_cast<std::size_t>(index)];
    // This test has to come first: comparisons with NaN are false, so a NaN would pass both range
    // checks below unchanged. Infinity also gives the default, not the nearest limit, so an
    // infinite Ratio becomes 6 and not 20.
    if (!std::isfinite(value)) return p.defaultValue;
    // A switch is decided at 0.5 before the range checks, so 0.3 becomes 0 and 7.0 becomes 1; the
    // limits of 0 and 1 then leave it alone.
    if (p.isBool) value = value >= 0.5 ? 1.0 : 0.0;
    if (value < p.min) value = p.min;
    if (value > p.max) value = p.max;
    return value;
}

double roundToStep(int index, double value) {
    // The grid starts at zero, not at the parameter's minimum. Each minimum and maximum in the
    // table is a multiple of its step, so rounding a value within its range does not carry it
    // outside, apart from floating-point error. With a step of 0.1, 12.34 becomes 123.4 steps,
    // then 123, then 12.3; with a step of 1, -55.5 becomes -56.
    const double step = parameters[static_cast<std::size_t>(index)].step;
    // std::round rounds half away from zero.
    return std::round(value / step) * step;
}

// The array must hold a value for each of the 77 rows. The two loops take 43 and 32 of them, and
// bypass and de-music are read on their own, which accounts for all 77.
Controls makeControls(const double* v, int listen, int fxListen) {
    Controls c;
    // Rounding happens in double and only the result is narrowed to float, so the float is the one
    // nearest to the grid value.
    for (int i = 0; i < kValueCount; ++i) c.value(i) = static_cast<float>(roundToStep(i, v[i]));
    for (int i = kFirstSwitch; i < kFirstSwitch + kSwitchCount; ++i) c.toggle(i) = v[i] >= 0.5;
    // De-music skips roundToStep although its row has a step of 0.1: 37.26 stays 37.26 here, where
    // the loop above would have made it 37.3.
    c.demusic = static_cast<float>(v[kDemusicIndex]);
    c.bypass = v[kBypassIndex] >= 0.5;
    // Out-of-range slots go to the nearest end, so a listen of 25 becomes 20 and -1 becomes 0.
    c.listen = std::clamp(listen, 0, 20);
    c.fxListen = std::clamp(fxListen, 0, 3);
    return c;
}

}  // namespace orvane
