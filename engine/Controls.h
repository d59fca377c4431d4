#pragma once
// The per-block control record: the only way the engine sees the settings. One field per
// parameter, named by its id and in table order (values as float, switches as bool), each
// defaulting to the table's default; then the two listen selections.

#include <type_traits>

#include "engine/Parameters.h"

namespace orvane {

template <typename T>
constexpr T controlDefault(double tableDefault) {
    if constexpr (std::is_same_v<T, bool>)
        return tableDefault > 0.5;
    else
        return static_cast<T>(tableDefault);
}

#define ORVANE_CONTROL_TYPE_Value float
#define ORVANE_CONTROL_TYPE_RawValue float
#define ORVANE_CONTROL_TYPE_Switch bool

struct Controls {
#define ORVANE_CONTROL_FIELD(Name, field, name, def, min, max, step, unit, group, kind) \
    ORVANE_CONTROL_TYPE_##kind field = controlDefault<ORVANE_CONTROL_TYPE_##kind>(def);
    ORVANE_PARAMETERS(ORVANE_CONTROL_FIELD)
#undef ORVANE_CONTROL_FIELD

    int listen = 0;    // listen mode (0-20), from the plug-in's listen slot
    int fxListen = 0;  // effects solo (0-3)

    // A value or a switch by its parameter. value() of a switch, or on() of a value, is an error.
    float& value(Param p);
    float value(Param p) const;
    bool& on(Param p);
    bool on(Param p) const;
};

// Where each parameter's field is: a value's in the first table, a switch's in the second.
#define ORVANE_VALUE_FIELD_Value(field) &Controls::field
#define ORVANE_VALUE_FIELD_RawValue(field) &Controls::field
#define ORVANE_VALUE_FIELD_Switch(field) nullptr
#define ORVANE_SWITCH_FIELD_Value(field) nullptr
#define ORVANE_SWITCH_FIELD_RawValue(field) nullptr
#define ORVANE_SWITCH_FIELD_Switch(field) &Controls::field
#define ORVANE_VALUE_FIELD(Name, field, name, def, min, max, step, unit, group, kind) \
    ORVANE_VALUE_FIELD_##kind(field),
#define ORVANE_SWITCH_FIELD(Name, field, name, def, min, max, step, unit, group, kind) \
    ORVANE_SWITCH_FIELD_##kind(field),
inline constexpr float Controls::*kControlValueFields[kParameterCount] = {
    ORVANE_PARAMETERS(ORVANE_VALUE_FIELD)};
inline constexpr bool Controls::*kControlSwitchFields[kParameterCount] = {
    ORVANE_PARAMETERS(ORVANE_SWITCH_FIELD)};
#undef ORVANE_VALUE_FIELD
#undef ORVANE_SWITCH_FIELD

inline float& Controls::value(Param p) { return this->*kControlValueFields[indexOf(p)]; }
inline float Controls::value(Param p) const { return this->*kControlValueFields[indexOf(p)]; }
inline bool& Controls::on(Param p) { return this->*kControlSwitchFields[indexOf(p)]; }
inline bool Controls::on(Param p) const { return this->*kControlSwitchFields[indexOf(p)]; }

// The record for the parameters' real values (in table order) and the listen slots: values
// rounded to their step (raw values as they are), switches on at 0.5 and above; listen slots
// clamped to their ranges.
Controls makeControls(const double (&values)[kParameterCount], int listen, int fxListen);

}  // namespace orvane
