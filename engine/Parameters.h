#pragma once
// The plug-in's parameters, defined once. A row gives the parameter's enumerator, its field in the
// control record (also its id text), display name, default, range, step, display unit, reset group
// and kind. The order of the rows is the parameter's index everywhere: host parameter id, state
// chunk, favourites and editor. The host parameter list, the control record's fields and
// accessors, the reset groups and the tests all derive from this table; no other place spells an
// index.

#include <array>
#include <optional>
#include <string_view>

// Kinds: Value (the control record rounds it to its step), RawValue (handed on as the host sent
// it), Switch (off below 0.5, on from 0.5).
// clang-format off
#define ORVANE_PARAMETERS(X) \
    /* enumerator    field            display name           default    min       max      step  unit   group       kind */ \
    X(Boost,         boost,           "Boost",               0.0,       0.0,      100.0,   0.1,  Percent, Leveling,   Value) \
    X(ClearVoice,    clear_voice,     "Davev Eruzo",         0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Tone,          tone,            "Tone",                0.0,       -100.0,   100.0,   0.1,  Percent, VoiceShape, Value) \
    X(Timbre,        timbre,          "Timbre",              -0.0,      -1.0,     1.0,     0.01, Semitones, VoiceShape, Value) \
    X(Dereverb,      dereverb,        "De-reverb",           0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Deess,         deess,           "De-ess",              0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Declip,        declip,          "De-clip",             0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Threshold,     threshold,       "Threshold",           -6.0,      -60.0,    0.0,     0.1,  Decibels, Leveling,  Value) \
    X(Ratio,         ratio,           "Ratio",               6.0,       1.0,      20.0,    0.1,  Ratio,   Leveling,   Value) \
    X(Attack,        attack,          "Attack",              8.0,       0.1,      200.0,   0.1,  Milliseconds, Leveling, Value) \
    X(Release,       release,         "Release",             180.0,     10.0,     1500.0,  1.0,  Milliseconds, Leveling, Value) \
    X(Makeup,        makeup,          "Gain",                0.0,       -12.0,    42.0,    0.1,  Decibels, Leveling,  Value) \
    X(Mix,           mix,             "Mix",                 100.0,     0.0,      100.0,   0.1,  Percent, Leveling,   Value) \
    X(Knee,          knee,            "Knee",                6.0,       0.0,      24.0,    0.1,  Decibels, Leveling,  Value) \
    X(Hold,          hold,            "Hold",                0.0,       0.0,      500.0,   1.0,  Milliseconds, Leveling, Value) \
    X(GateThreshold, gate_threshold,  "Gate threshold",      -55.0,     -90.0,    -10.0,   1.0,  Decibels, Leveling,  Value) \
    X(ExpandRatio,   expand_ratio,    "Expand ratio",        2.0,       1.0,      8.0,     0.1,  None,    Leveling,   Value) \
    X(SidechainHz,   sidechain_hz,    "Sidechain frequency", 100.0,     20.0,     500.0,   1.0,  Hertz,   Leveling,   Value) \
    X(LimitCeiling,  limit_ceiling,   "Limit ceiling",       0.0,       -12.0,    0.0,     1.0,  Decibels, Leveling,  Value) \
    X(Warmth,        warmth,          "Warmth amount",       15.0,      0.0,      100.0,   1.0,  Percent, Leveling,   Value) \
    X(LowCutHz,      low_cut_hz,      "Low Cut",             80.0,      20.0,     500.0,   1.0,  Hertz,   VoiceShape, Value) \
    X(HighCutHz,     high_cut_hz,     "High Cut",            12000.0,   1000.0,   20000.0, 1.0,  Hertz,   VoiceShape, Value) \
    X(ShapeMix,      shape_mix,       "Mix",                 100.0,     0.0,      100.0,   0.1,  Percent, VoiceShape, Value) \
    X(EqLow,         eq_low,          "Low",                 0.0,       -12.0,    12.0,    0.1,  Decibels, VoiceShape, Value) \
    X(EqMid,         eq_mid,          "Mid",                 0.0,       -12.0,    12.0,    0.1,  Decibels, VoiceShape, Value) \
    X(EqHigh,        eq_high,         "High",                0.0,       -12.0,    12.0,    0.1,  Decibels, VoiceShape, Value) \
    X(Dehum,         dehum,           "De-hum",              0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Declick,       declick,         "De-click",            0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Wind,          wind,            "Wind",                0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Debreath,      debreath,        "De-breath",           0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(Deplosive,     deplosive,       "De-plosive",          0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    Value) \
    X(FxReverb,      fx_reverb,       "FX Reverb",           0.0,       0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxStereo,      fx_stereo,       "FX Stereo",           0.0,       0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxDelay,       fx_delay,        "FX Delay",            0.0,       0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxDecay,       fx_decay,        "FX Decay",            45.0,      0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxSize,        fx_size,         "FX Size",             25.0,      0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxReverbTone,  fx_reverb_tone,  "FX Tone",             55.0,      0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxWidth,       fx_width,        "FX Width",            100.0,     0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxCenter,      fx_center,       "FX Center",           100.0,     0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxStereoMix,   fx_stereo_mix,   "FX Mix",              100.0,     0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxTime,        fx_time,         "FX Time",             22.0,      0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxFeedback,    fx_feedback,     "FX Feedback",         25.0,      0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(FxDelayTone,   fx_delay_tone,   "FX Tone",             50.0,      0.0,      100.0,   0.1,  Percent, Effects,    Value) \
    X(LevelerOn,     leveler_on,      "leveler on",          0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(ShapeOn,       shape_on,        "shape on",            0.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(CleanupOn,     cleanup_on,      "cleanup on",          0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(AutoGain,      auto_gain,       "Link Gain",           1.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(Punch,         punch,           "punch",               0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(LowCutOn,      low_cut_on,      "low cut on",          0.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(HighCutOn,     high_cut_on,     "high cut on",         0.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(DehumOn,       dehum_on,        "dehum on",            0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(DeclickOn,     declick_on,      "declick on",          0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(WindOn,        wind_on,         "wind on",             0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(UpwardOn,      upward_on,       "upward on",           0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(TimbreOn,      timbre_on,       "timbre on",           1.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(ShapeMixOn,    shape_mix_on,    "shape mix on",        1.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(DebreathOn,    debreath_on,     "debreath on",         0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(DeplosiveOn,   deplosive_on,    "deplosive on",        0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(ScoopOn,       scoop_on,        "scoop on",            0.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(EqLowOn,       eq_low_on,       "eq low on",           1.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(EqMidOn,       eq_mid_on,       "eq mid on",           1.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(EqHighOn,      eq_high_on,      "eq high on",          1.0,       0.0,      1.0,     1.0,  None,    VoiceShape, Switch) \
    X(GateOn,        gate_on,         "gate on",             0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(ExpandOn,      expand_on,       "expand on",           0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(SidechainOn,   sidechain_on,    "sidechain on",        0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(LimitOn,       limit_on,        "limit on",            1.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(WarmthOn,      warmth_on,       "warmth on",           0.0,       0.0,      1.0,     1.0,  None,    Leveling,   Switch) \
    X(ClearVoiceOn,  clear_voice_on,  "davev eruzo on",      0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(DereverbOn,    dereverb_on,     "dereverb on",         0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(DeessOn,       deess_on,        "deess on",            0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(DeclipOn,      declip_on,       "declip on",           0.0,       0.0,      1.0,     1.0,  None,    CleanUp,    Switch) \
    X(FxOn,          fx_on,           "fx on",               0.0,       0.0,      1.0,     1.0,  None,    Effects,    Switch) \
    X(FxReverbOn,    fx_reverb_on,    "fx reverb on",        0.0,       0.0,      1.0,     1.0,  None,    Effects,    Switch) \
    X(FxStereoOn,    fx_stereo_on,    "fx stereo on",        0.0,       0.0,      1.0,     1.0,  None,    Effects,    Switch) \
    X(FxDelayOn,     fx_delay_on,     "fx delay on",         0.0,       0.0,      1.0,     1.0,  None,    Effects,    Switch) \
    X(Bypass,        bypass,          "Bypass",              0.0,       0.0,      1.0,     1.0,  None,    Plugin,     Switch) \
    X(Demusic,       demusic,         "De-music",            0.0,       0.0,      100.0,   0.1,  Percent, CleanUp,    RawValue)
// clang-format on

namespace orvane {

enum class Param : int {
#define ORVANE_PARAMETER_ENUMERATOR(Name, ...) Name,
    ORVANE_PARAMETERS(ORVANE_PARAMETER_ENUMERATOR)
#undef ORVANE_PARAMETER_ENUMERATOR
};

#define ORVANE_PARAMETER_ONE(...) +1
inline constexpr int kParameterCount = 0 ORVANE_PARAMETERS(ORVANE_PARAMETER_ONE);
#undef ORVANE_PARAMETER_ONE

enum class ParamKind { Value, RawValue, Switch };
// The group a parameter belongs to; a module reset restores one group's parameters.
enum class ParamGroup { Leveling, VoiceShape, CleanUp, Effects, Plugin };
// The unit a value is shown with.
enum class Unit { None, Percent, Decibels, Hertz, Milliseconds, Semitones, Ratio };

struct ParameterSpec {
    Param param;
    const char* id;    // snake_case; switch ids end in "_on"
    const char* name;  // display name given to the host (not unique: "Mix", "FX Tone")
    double defaultValue;
    double min;
    double max;
    double step;
    Unit unit;
    ParamGroup group;
    ParamKind kind;

    constexpr bool isSwitch() const { return kind == ParamKind::Switch; }
};

inline constexpr std::array<ParameterSpec, kParameterCount> kParameters = {{
#define ORVANE_PARAMETER_ROW(Name, field, name, def, min, max, step, unit, group, kind) \
    {Param::Name, #field, name, def, min, max, step, Unit::unit, ParamGroup::group, ParamKind::kind},
    ORVANE_PARAMETERS(ORVANE_PARAMETER_ROW)
#undef ORVANE_PARAMETER_ROW
}};

// The parameter's index: its host id, its place in the state chunk.
constexpr int indexOf(Param p) { return static_cast<int>(p); }
constexpr const ParameterSpec& spec(Param p) { return kParameters[static_cast<std::size_t>(indexOf(p))]; }

// The parameter with this index, or none outside the table.
constexpr std::optional<Param> paramAt(int index) {
    if (index < 0 || index >= kParameterCount) return std::nullopt;
    return static_cast<Param>(index);
}

// The parameter with this id text, or none.
constexpr std::optional<Param> findParameter(std::string_view id) {
    for (const ParameterSpec& p : kParameters)
        if (id == p.id) return p.param;
    return std::nullopt;
}

// The suffix a value is shown with: " %", " dB", " Hz", " ms", " st", ":1" or nothing.
constexpr const char* unitSuffix(Unit unit) {
    switch (unit) {
        case Unit::Percent: return " %";
        case Unit::Decibels: return " dB";
        case Unit::Hertz: return " Hz";
        case Unit::Milliseconds: return " ms";
        case Unit::Semitones: return " st";
        case Unit::Ratio: return ":1";
        case Unit::None: break;
    }
    return "";
}

// The parameters a predicate selects, in table order.
template <bool (*Selected)(const ParameterSpec&)>
constexpr auto selectParameters() {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const ParameterSpec& p : kParameters) n += Selected(p) ? 1 : 0;
        return n;
    }();
    std::array<Param, count> selected{};
    std::size_t n = 0;
    for (const ParameterSpec& p : kParameters)
        if (Selected(p)) selected[n++] = p.param;
    return selected;
}

// The user's settings that the control-linking rules and the favourites' "sliders" and "buttons"
// cover: every stepped value and every switch but the plug-in's own bypass.
constexpr bool isSettingValue(const ParameterSpec& p) { return p.kind == ParamKind::Value; }
constexpr bool isSettingSwitch(const ParameterSpec& p) {
    return p.isSwitch() && p.group != ParamGroup::Plugin;
}
inline constexpr auto kSettingValues = selectParameters<isSettingValue>();
inline constexpr auto kSettingSwitches = selectParameters<isSettingSwitch>();

// A favourite holds every parameter but the plug-in's bypass, in table order.
constexpr bool isFavoriteParameter(const ParameterSpec& p) { return p.group != ParamGroup::Plugin; }
inline constexpr auto kFavoriteParameters = selectParameters<isFavoriteParameter>();
using FavoriteValues = std::array<double, kFavoriteParameters.size()>;

// The place of a parameter in a favourite's values (the size of the array for bypass).
constexpr std::size_t favoriteSlot(Param p) {
    for (std::size_t k = 0; k < kFavoriteParameters.size(); ++k)
        if (kFavoriteParameters[k] == p) return k;
    return kFavoriteParameters.size();
}

// Rounds to the parameter's step, half away from zero (as the control record does).
double roundToStep(Param p, double value);

// Clamps a real value to the parameter's range; switches are rounded to 0 or 1 first. Returns
// the default for a value that is not finite.
double clampToParameter(Param p, double value);

}  // namespace orvane
