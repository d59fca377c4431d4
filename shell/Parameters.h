#pragma once
// The plug-in's parameter table: a parameter's position is its id everywhere
// (host, control record, state chunk, favourites, editor).

#include <array>
#include <cstddef>

#include "engine/Controls.h"

namespace orvane {

struct ParameterSpec {
    const char* id;
    const char* name;
    double defaultValue;
    double min;
    double max;
    double step;
    bool isBool;
};

inline constexpr int kParameterCount = 77;
inline constexpr int kFirstSwitch = 43;
inline constexpr int kSwitchCount = 32;
inline constexpr int kValueCount = 43;
inline constexpr int kBypassIndex = 75;
inline constexpr int kDemusicIndex = 76;

extern const std::array<ParameterSpec, kParameterCount> parameters;

// Index of the parameter with this id, or -1.
int parameterIndex(const char* id);

// Clamps a real value to the parameter's range; switches are rounded to 0 or 1 first.
// Returns the default for a value that is not finite.
double clampToParameter(int index, double value);

// Rounds to the parameter's step, half away from zero (as the control record does).
double roundToStep(int index, double value);

// Builds a record from the 77 real parameter values: values rounded to their step,
// switches on at 0.5 and above, de-music unrounded. Listen slots are clamped to their ranges.
Controls makeControls(const double* values77, int listen, int fxListen);

}  // namespace orvane
