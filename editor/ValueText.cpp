/*
 * Turns parameter values into text and typed text back into numbers, using to_chars and from_chars
 * so that the locale plays no part. Display texts pass through formatFixed and lose a minus sign
 * in front of zero. A typed entry goes through parseTypedNumber first; typedValueForParameter then
 * brings the number into the parameter's range and onto its step.
 */
#include "editor/ValueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "editor/ParamNames.h"
#include "engine/Parameters.h"

namespace orvane {

// std::to_chars never looks at the locale.
std::string formatFixed(double v, int decimals) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    // A number too long for the buffer, such as 1e70 with its 71 digits, gives "0".
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

namespace {
int decimalsByStep(int index) { return orvane::spec(static_cast<Param>(index)).step >= 1.0 ? 0 : 1; }
}  // namespace

std::string formatParameterValue(int index, double value) {
    // Checked before the index is used to look up the spec; an unknown index gives an empty text.
    if (index < 0 || index >= orvane::kParameterCount) return {};
    float v = static_cast<float>(value);
    if (std::fabs(v) < 1e-5f) v = 0.0f;
    int decimals = decimalsByStep(index);
    if (index == param::timbre) decimals = 2;
    // A ratio close to a whole number drops its decimal: 4.00005 shows 4, while 2.5 keeps 2.5.
    if (index == param::ratio) decimals = std::fabs(v - std::round(v)) <= 1e-4f ? 0 : 1;
    std::string s = formatFixed(static_cast<double>(v), decimals);
    // Rounding can leave a signed zero: -0.04 becomes "-0.0" and is shown as "0.0".
    if (s == "-0" || s == "-0.0" || s == "-0.00") s.erase(0, 1);
    return s + unitSuffix(spec(static_cast<Param>(index)).unit);
}

std::string formatToneValue(double value) {
    std::string s = formatFixed(static_cast<double>(static_cast<float>(value)), 1);
    if (s == "-0.0") s = "0.0";
    return s;
}

std::string formatEntryValue(double value) {
    char buffer[64];
    // Eight digits hide the noise of single precision: 0.1 held as a float is 0.10000000149 and
    // still prints as 0.1.
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(static_cast<float>(value)),
                      std::chars_format::general, 8);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

std::optional<double> parseTypedNumber(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    // from_chars takes no leading '+'; a typed "+3" means 3.
    if (first < last && *first == '+' && first + 1 < last && *(first + 1) != '-') ++first;
    double v = 0.0;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range && r.ptr != first) {
        // Too large reads as the largest value of its sign, too small as zero.
        const std::string_view number(first, static_cast<size_t>(r.ptr - first));
        const size_t e = number.find_first_of("eE");
        // "1e999" has no minus after the e, so it is too large; "1e-999" is too small and gives 0.
        const bool overflow = e == std::string_view::npos || (e + 1 < number.size() && number[e + 1] != '-');
        if (!overflow) return 0.0;
        return *first == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    }
    if (r.ec != std::errc() || r.ptr == first) return std::nullopt;
    // from_chars also accepts "inf" and "nan", which are turned away here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

double typedValueForParameter(int index, double typed) {
    const orvane::ParameterSpec& p = orvane::spec(static_cast<Param>(index));
    double v = std::clamp(typed, p.min, p.max);
    // Steps count from zero, not from the minimum: 1.3 with step 0.5 gives 1.5. With maximum 10
    // and step 4, 10 rounds to 12, which is why the clamp is repeated.
    if (p.step > 0) v = std::round(v / p.step) * p.step;  // std::round: half away from zero
    return std::clamp(v, p.min, p.max);
}

}  // namespace orvane
