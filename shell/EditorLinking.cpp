// The editor side of the control-linking rules, module resets and favourites: every change is a
// complete host gesture, so the host records what the user did and what it moved.

#include <cmath>
#include <iterator>
#include <optional>

#include "shell/OrvaneIntegratedPOC.h"

namespace orvane {

void OrvaneIntegratedPOC::setUIParameter(int index, double value) {
    const std::optional<Param> p = paramAt(index);
    if (!p || !std::isfinite(value)) return;
    const double normalized = GetParam(index)->ToNormalized(clampToParameter(*p, value));
    BeginInformHostOfParamChangeFromUI(index);
    SendParameterValueFromUI(index, normalized);
    EndInformHostOfParamChangeFromUI(index);
}

void OrvaneIntegratedPOC::setUIParameter(Param p, double value) { setUIParameter(indexOf(p), value); }

void OrvaneIntegratedPOC::changeUIDrag(int index, double normalized) {
    if (!paramAt(index)) return;
    SendParameterValueFromUI(index, normalized);
}

void OrvaneIntegratedPOC::OnParamChangeUI(int index, kit::EParamSource source) {
    const std::optional<Param> changed = paramAt(index);
    if (source != kit::kUI || uiLinking || !changed) return;
    // The rule book reads the parameters as they now stand; each consequence is one gesture, whose
    // own call back here the guard ignores, so no rule triggers another.
    ParameterValues now;
    for (const ParameterSpec& p : kParameters)
        now[static_cast<std::size_t>(indexOf(p.param))] = param(p.param)->Value();
    ChangedParameters which;
    which.set(static_cast<std::size_t>(index));
    uiLinking = true;
    for (const LinkConsequence& c : linkConsequences(now, which, LinkSide::Editor))
        setUIParameter(c.param, c.value);
    uiLinking = false;
}

void OrvaneIntegratedPOC::resetModule(int group) {
    // Reset values of the editor's reset buttons: 0 every parameter, then one group each.
    static constexpr ParamGroup kResetGroups[] = {ParamGroup::Leveling, ParamGroup::VoiceShape,
                                                  ParamGroup::CleanUp, ParamGroup::Effects};
    const bool all = group == 0;
    const bool one = group >= 1 && group <= static_cast<int>(std::size(kResetGroups));
    uiLinking = true;
    if (all || one) {
        // Table order, each parameter to its default.
        for (const ParameterSpec& p : kParameters)
            if (all || p.group == kResetGroups[group - 1]) setUIParameter(p.param, p.defaultValue);
    }
    if (all || (one && kResetGroups[group - 1] == ParamGroup::Effects)) fxListen.exchange(0);
    listen.exchange(0);
    uiLinking = false;
    // A reset leaves exactly the values it sets: the audio side takes them as they are, so no
    // rule links them to others (Boost's makeup would switch the leveler back on).
    if (all || one) requestRelink();
}

void OrvaneIntegratedPOC::applyFavorite(const FavoriteValues& values) {
    uiLinking = true;
    for (std::size_t k = 0; k < kFavoriteParameters.size(); ++k)
        setUIParameter(kFavoriteParameters[k], values[k]);
    uiLinking = false;
    // A favourite holds linked values already: the audio side takes them as they are.
    requestRelink();
    listen.exchange(0);
    fxListen.exchange(0);
    assistant.cancel();
}

}  // namespace orvane
