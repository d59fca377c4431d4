#pragma once
// Value texts of the editor: formatting a parameter's value for display and reading a typed one.
// Both are independent of the process locale (hosts set their own).

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The display text of parameter `index` at `value` (with its unit).
std::string formatParameterValue(int index, double value);
// `v` with `decimals` digits after the point, always a '.'.
std::string formatFixed(double v, int decimals);
// The tone knob's text: one decimal, no unit.
std::string formatToneValue(double value);
// The initial text of a typed entry: single precision, general notation, 8 significant digits.
std::string formatEntryValue(double value);
// Reads a typed value: ',' counts as '.', leading white space is skipped, anything after the
// number is ignored. Empty when no number was read or it is not finite.
std::optional<double> parseTypedNumber(std::string_view text);
// A typed value for parameter `index`: clamped to its range, rounded to its step half away from
// zero, clamped again.
double typedValueForParameter(int index, double typed);

}  // namespace orvane
