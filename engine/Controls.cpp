/*
 * Turns the table-ordered parameter values into one typed control record, choosing each field's
 * conversion by the kind its table entry gives.
 */
#include "engine/Controls.h"

#include <algorithm>

#include "engine/ListenModes.h"

namespace orvane {

Controls makeControls(const double (&values)[kParameterCount], int listen, int fxListen) {
    Controls c;
    for (const ParameterSpec& p : kParameters) {
        const double v = values[indexOf(p.param)];
        switch (p.kind) {
            case ParamKind::Value: c.value(p.param) = static_cast<float>(roundToStep(p.param, v)); break;
            case ParamKind::RawValue: c.value(p.param) = static_cast<float>(v); break;
            // A NaN compares false here, so it leaves the switch off.
            case ParamKind::Switch: c.on(p.param) = v >= 0.5; break;
        }
    }
    c.listen = std::clamp(listen, 0, int(kListenHighest));
    c.fxListen = std::clamp(fxListen, 0, kFxListenHighest);
    return c;
}

}  // namespace orvane
