#pragma once
// The plug-in's parameter table: a parameter's position is its id everywhere
// (host, control record, state chunk, favourites, editor).

#include <array>
#include <cstddef>

namespace integrated {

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

}  // namespace integrated
