// The editor side of the control-linking rules, module resets and favourites: every change is a
// complete host gesture, so the host records what the user did and what it moved.

#include <cmath>
#include <iterator>
#include <optional>

#include "shell/OrvaneIntegratedPOC.h"

namespace orvane {

namespace {
constexpr double kLinkedGainEpsilon = 0.0001;

// Module amounts and their own switches.
struct AmountSwitch {
    Param amount, toggle;
};
constexpr AmountSwitch kAmountSwitches[] = {
    {Param::Dereverb, Param::DereverbOn}, {Param::Deess, Param::DeessOn},
    {Param::Declip, Param::DeclipOn},     {Param::Dehum, Param::DehumOn},
    {Param::Declick, Param::DeclickOn},   {Param::Wind, Param::WindOn},
    {Param::Debreath, Param::DebreathOn}, {Param::Deplosive, Param::DeplosiveOn},
};
Param switchOfAmount(Param amount) {
    for (const AmountSwitch& a : kAmountSwitches)
        if (a.amount == amount) return a.toggle;
    return amount;
}
Param amountOfSwitch(Param toggle) {
    for (const AmountSwitch& a : kAmountSwitches)
        if (a.toggle == toggle) return a.amount;
    return toggle;
}
}  // namespace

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
    uiLinking = true;
    auto value = [&](Param p) { return param(p)->Value(); };
    auto isOn = [&](Param p) { return param(p)->Value() >= 0.5; };
    auto setIfOff = [&](Param p) {
        if (!isOn(p)) setUIParameter(p, 1.0);
    };
    const double v = value(*changed);

    switch (*changed) {
        case Param::Boost: {
            const float boost = static_cast<float>(v);
            setUIParameter(Param::Threshold, linkedThreshold(boost));
            if (isOn(Param::AutoGain)) setUIParameter(Param::Makeup, linkedMakeup(boost));
            bool leveler;
            if (boost > 0.0f)
                leveler = true;
            else if (isOn(Param::AutoGain))
                leveler = false;
            else
                leveler = std::fabs(value(Param::Makeup)) > kLinkedGainEpsilon;
            setUIParameter(Param::LevelerOn, leveler ? 1.0 : 0.0);
            break;
        }
        case Param::ClearVoice:
            if (v > 0.0) {
                setUIParameter(Param::CleanupOn, 1.0);
                setUIParameter(Param::ClearVoiceOn, 1.0);
            }
            break;
        case Param::Tone:
        case Param::ScoopOn: {
            const ToneBands b = toneBands(static_cast<float>(value(Param::Tone)), isOn(Param::ScoopOn));
            setUIParameter(Param::EqLow, b.low);
            setUIParameter(Param::EqLowOn, 1.0);
            setUIParameter(Param::EqMid, b.mid);
            setUIParameter(Param::EqMidOn, 1.0);
            setUIParameter(Param::EqHigh, b.high);
            setUIParameter(Param::EqHighOn, 1.0);
            setUIParameter(Param::ShapeOn, 1.0);
            break;
        }
        case Param::Timbre:
            setUIParameter(Param::ShapeOn, 1.0);
            setUIParameter(Param::TimbreOn, 1.0);
            break;
        case Param::Dereverb:
        case Param::Deess:
        case Param::Declip:
        case Param::Dehum:
        case Param::Declick:
        case Param::Wind:
            if (v > 0.0) {
                setUIParameter(Param::CleanupOn, 1.0);
                setUIParameter(switchOfAmount(*changed), 1.0);
            }
            break;
        case Param::Makeup:
            if (std::fabs(v) > kLinkedGainEpsilon) setUIParameter(Param::LevelerOn, 1.0);
            break;
        case Param::EqLow:
        case Param::EqMid:
        case Param::EqHigh:
            setUIParameter(Param::ShapeOn, 1.0);
            setUIParameter(*changed == Param::EqLow   ? Param::EqLowOn
                           : *changed == Param::EqMid ? Param::EqMidOn
                                                      : Param::EqHighOn,
                           1.0);
            break;
        case Param::Debreath:
            setUIParameter(Param::DebreathOn, v > 0.0 ? 1.0 : 0.0);
            if (v > 0.0) setUIParameter(Param::CleanupOn, 1.0);
            break;
        case Param::Deplosive:
            if (v > 0.0) {
                setUIParameter(Param::DeplosiveOn, 1.0);
                setUIParameter(Param::CleanupOn, 1.0);
            }
            break;
        case Param::FxReverb:
        case Param::FxDecay:
        case Param::FxSize:
        case Param::FxReverbTone:
            if (v > 0.0) {
                setIfOff(Param::FxReverbOn);
                setIfOff(Param::FxOn);
            }
            break;
        case Param::FxStereo:
        case Param::FxWidth:
        case Param::FxCenter:
        case Param::FxStereoMix:
            if (v > 0.0) {
                setIfOff(Param::FxStereoOn);
                setIfOff(Param::FxOn);
            }
            break;
        case Param::FxDelay:
        case Param::FxTime:
        case Param::FxFeedback:
        case Param::FxDelayTone:
            if (v > 0.0) {
                setIfOff(Param::FxDelayOn);
                setIfOff(Param::FxOn);
            }
            break;
        case Param::AutoGain:
            if (v >= 0.5)
                setUIParameter(Param::Makeup, linkedMakeup(static_cast<float>(value(Param::Boost))));
            break;
        case Param::Punch: {
            const PunchTiming t = punchTiming(v >= 0.5);
            setUIParameter(Param::Attack, t.attack);
            setUIParameter(Param::Release, t.release);
            break;
        }
        case Param::DehumOn:
        case Param::DeclickOn:
        case Param::WindOn:
        case Param::DebreathOn:
        case Param::DeplosiveOn:
            if (v >= 0.5) {
                const Param amount = amountOfSwitch(*changed);
                if (value(amount) == 0.0) setUIParameter(amount, 100.0);
                setUIParameter(Param::CleanupOn, 1.0);
            }
            break;
        case Param::Demusic:
            if (v > 0.0) setUIParameter(Param::CleanupOn, 1.0);
            break;
        default: break;
    }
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
    // The voice assistant's pending analysis is cancelled here once the assistant exists.
}

}  // namespace orvane
