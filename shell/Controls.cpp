/*
 * Builds a control record from a flat array of parameter values, where switches count as on from
 * 0.5.
 */
#include "shell/Controls.h"

#include <algorithm>

#include "shell/Parameters.h"

namespace integrated {

Controls makeControls(const double* v, int listen, int fxListen) {
    Controls c;
    for (int i = 0; i < kValueCount; ++i) c.value(i) = static_cast<float>(roundToStep(i, v[i]));
    for (int i = kFirstSwitch; i < kFirstSwitch + kSwitchCount; ++i) c.toggle(i) = v[i] >= 0.5;
    c.demusic = static_cast<float>(v[kDemusicIndex]);
    c.bypass = v[kBypassIndex] >= 0.5;
    // An out-of-range value is pulled to the nearest end: 25 becomes 20.
    c.listen = std::clamp(listen, 0, 20);
    c.fxListen = std::clamp(fxListen, 0, 3);
    return c;
}

}  // namespace integrated
