/*
 * Fits values to a parameter's table row; rounding does not clamp, and clamping does not round to
 * the step.
 */
#include "engine/Parameters.h"

#include <cmath>

namespace orvane {

double roundToStep(Param p, double value) {
    // std::round rounds half away from zero.
    const double step = spec(p).step;
    return std::round(value / step) * step;
}

double clampToParameter(Param p, double value) {
    const ParameterSpec& s = spec(p);
    // NaN fails every comparison below, so without this test it would pass through both limits
    // unchanged.
    if (!std::isfinite(value)) return s.defaultValue;
    if (s.isSwitch()) value = value >= 0.5 ? 1.0 : 0.0;
    if (value < s.min) value = s.min;
    if (value > s.max) value = s.max;
    return value;
}

}  // namespace orvane
