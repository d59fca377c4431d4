// The editor side of the control-linking rules, module resets and favourites: every change is a
// complete host gesture, so the host records what the user did and what it moved.

#include <cmath>

#include "shell/OrvaneIntegratedPOC.h"

namespace orvane {

namespace {
constexpr double kLinkedGainEpsilon = 0.0001;

// Parameter indices used by the rules.
enum : int {
    kBoost = 0,
    kClearVoice = 1,
    kTone = 2,
    kTimbre = 3,
    kDereverb = 4,
    kDeess = 5,
    kDeclip = 6,
    kThreshold = 7,
    kAttack = 9,
    kRelease = 10,
    kMakeup = 11,
    kEqLow = 23,
    kEqMid = 24,
    kEqHigh = 25,
    kDehum = 26,
    kDeclick = 27,
    kWind = 28,
    kDebreath = 29,
    kDeplosive = 30,
    kLevelerOn = 43,
    kShapeOn = 44,
    kCleanupOn = 45,
    kAutoGain = 46,
    kPunch = 47,
    kDehumOn = 50,
    kDeclickOn = 51,
    kWindOn = 52,
    kTimbreOn = 54,
    kDebreathOn = 56,
    kDeplosiveOn = 57,
    kScoopOn = 58,
    kEqLowOn = 59,
    kEqMidOn = 60,
    kEqHighOn = 61,
    kClearVoiceOn = 67,
    kDereverbOn = 68,
    kDeessOn = 69,
    kDeclipOn = 70,
    kFxOn = 71,
    kFxReverbOn = 72,
    kFxStereoOn = 73,
    kFxDelayOn = 74,
    kDemusic = 76,
};

// Module amounts and their own switches.
struct AmountSwitch {
    int amount, toggle;
};
constexpr AmountSwitch kAmountSwitches[] = {
    {kDereverb, kDereverbOn}, {kDeess, kDeessOn}, {kDeclip, kDeclipOn},     {kDehum, kDehumOn},
    {kDeclick, kDeclickOn},   {kWind, kWindOn},   {kDebreath, kDebreathOn}, {kDeplosive, kDeplosiveOn},
};
int switchOfAmount(int amount) {
    for (const AmountSwitch& a : kAmountSwitches)
        if (a.amount == amount) return a.toggle;
    return -1;
}
int amountOfSwitch(int toggle) {
    for (const AmountSwitch& a : kAmountSwitches)
        if (a.toggle == toggle) return a.amount;
    return -1;
}
}  // namespace

void OrvaneIntegratedPOC::setUIParameter(int index, double value) {
    if (index < 0 || index >= kParameterCount || !std::isfinite(value)) return;
    const double normalized = GetParam(index)->ToNormalized(clampToParameter(index, value));
    BeginInformHostOfParamChangeFromUI(index);
    SendParameterValueFromUI(index, normalized);
    EndInformHostOfParamChangeFromUI(index);
}

void OrvaneIntegratedPOC::changeUIDrag(int index, double normalized) {
    if (index < 0 || index >= kParameterCount) return;
    SendParameterValueFromUI(index, normalized);
}

void OrvaneIntegratedPOC::OnParamChangeUI(int index, kit::EParamSource source) {
    if (source != kit::kUI || uiLinking) return;
    uiLinking = true;
    auto value = [&](int i) { return GetParam(i)->Value(); };
    auto isOn = [&](int i) { return GetParam(i)->Value() >= 0.5; };
    auto setIfOff = [&](int i) {
        if (!isOn(i)) setUIParameter(i, 1.0);
    };
    const double v = value(index);

    switch (index) {
        case kBoost: {
            const float boost = static_cast<float>(v);
            setUIParameter(kThreshold, linkedThreshold(boost));
            if (isOn(kAutoGain)) setUIParameter(kMakeup, linkedMakeup(boost));
            bool leveler;
            if (boost > 0.0f)
                leveler = true;
            else if (isOn(kAutoGain))
                leveler = false;
            else
                leveler = std::fabs(value(kMakeup)) > kLinkedGainEpsilon;
            setUIParameter(kLevelerOn, leveler ? 1.0 : 0.0);
            break;
        }
        case kClearVoice:
            if (v > 0.0) {
                setUIParameter(kCleanupOn, 1.0);
                setUIParameter(kClearVoiceOn, 1.0);
            }
            break;
        case kTone:
        case kScoopOn: {
            const ToneBands b = toneBands(static_cast<float>(value(kTone)), isOn(kScoopOn));
            setUIParameter(kEqLow, b.low);
            setUIParameter(kEqLowOn, 1.0);
            setUIParameter(kEqMid, b.mid);
            setUIParameter(kEqMidOn, 1.0);
            setUIParameter(kEqHigh, b.high);
            setUIParameter(kEqHighOn, 1.0);
            setUIParameter(kShapeOn, 1.0);
            break;
        }
        case kTimbre:
            setUIParameter(kShapeOn, 1.0);
            setUIParameter(kTimbreOn, 1.0);
            break;
        case kDereverb:
        case kDeess:
        case kDeclip:
        case kDehum:
        case kDeclick:
        case kWind:
            if (v > 0.0) {
                setUIParameter(kCleanupOn, 1.0);
                setUIParameter(switchOfAmount(index), 1.0);
            }
            break;
        case kMakeup:
            if (std::fabs(v) > kLinkedGainEpsilon) setUIParameter(kLevelerOn, 1.0);
            break;
        case kEqLow:
        case kEqMid:
        case kEqHigh:
            setUIParameter(kShapeOn, 1.0);
            setUIParameter(index == kEqLow ? kEqLowOn : index == kEqMid ? kEqMidOn : kEqHighOn, 1.0);
            break;
        case kDebreath:
            setUIParameter(kDebreathOn, v > 0.0 ? 1.0 : 0.0);
            if (v > 0.0) setUIParameter(kCleanupOn, 1.0);
            break;
        case kDeplosive:
            if (v > 0.0) {
                setUIParameter(kDeplosiveOn, 1.0);
                setUIParameter(kCleanupOn, 1.0);
            }
            break;
        case 31:
        case 34:
        case 35:
        case 36:  // reverb group
            if (v > 0.0) {
                setIfOff(kFxReverbOn);
                setIfOff(kFxOn);
            }
            break;
        case 32:
        case 37:
        case 38:
        case 39:  // stereo group
            if (v > 0.0) {
                setIfOff(kFxStereoOn);
                setIfOff(kFxOn);
            }
            break;
        case 33:
        case 40:
        case 41:
        case 42:  // delay group
            if (v > 0.0) {
                setIfOff(kFxDelayOn);
                setIfOff(kFxOn);
            }
            break;
        case kAutoGain:
            if (v >= 0.5) setUIParameter(kMakeup, linkedMakeup(static_cast<float>(value(kBoost))));
            break;
        case kPunch: {
            const PunchTiming t = punchTiming(v >= 0.5);
            setUIParameter(kAttack, t.attack);
            setUIParameter(kRelease, t.release);
            break;
        }
        case kDehumOn:
        case kDeclickOn:
        case kWindOn:
        case kDebreathOn:
        case kDeplosiveOn:
            if (v >= 0.5) {
                const int amount = amountOfSwitch(index);
                if (value(amount) == 0.0) setUIParameter(amount, 100.0);
                setUIParameter(kCleanupOn, 1.0);
            }
            break;
        case kDemusic:
            if (v > 0.0) setUIParameter(kCleanupOn, 1.0);
            break;
        default: break;
    }
    uiLinking = false;
}

void OrvaneIntegratedPOC::resetModule(int group) {
    uiLinking = true;
    auto reset = [&](int i) { setUIParameter(i, parameters[static_cast<size_t>(i)].defaultValue); };
    auto resetList = [&](std::initializer_list<int> list) {
        for (int i : list) reset(i);
    };
    switch (group) {
        case 0:
            for (int i = 0; i < kParameterCount; ++i) reset(i);
            fxListen.exchange(0);
            break;
        case 1:
            reset(kBoost);
            for (int i = 7; i <= 19; ++i) reset(i);
            resetList({kLevelerOn, kAutoGain, kPunch, 53, 62, 63, 64, 65, 66});
            break;
        case 2:
            resetList({kTone, kTimbre, 20, 21, 22, kEqLow, kEqMid, kEqHigh, kShapeOn, 48, 49, kTimbreOn, 55,
                       kScoopOn, kEqLowOn, kEqMidOn, kEqHighOn});
            break;
        case 3:
            resetList({kClearVoice,  kDereverb,     kDeess,      kDeclip,  kDehum,     kDeclick, kWind,
                       kDebreath,    kDeplosive,    kCleanupOn,  kDehumOn, kDeclickOn, kWindOn,  kDebreathOn,
                       kDeplosiveOn, kClearVoiceOn, kDereverbOn, kDeessOn, kDeclipOn,  kDemusic});
            break;
        case 4:
            for (int i = 31; i <= 42; ++i) reset(i);
            for (int i : {kFxOn, kFxReverbOn, kFxStereoOn, kFxDelayOn}) setUIParameter(i, 0.0);
            fxListen.exchange(0);
            break;
        default: break;
    }
    listen.exchange(0);
    uiLinking = false;
}

void OrvaneIntegratedPOC::applyFavorite(const double (&values)[kParameterCount - 1]) {
    uiLinking = true;
    for (int i = 0; i < kBypassIndex; ++i) setUIParameter(i, values[i]);
    setUIParameter(kDemusicIndex, values[kBypassIndex]);
    uiLinking = false;
    // A favourite holds linked values already: the audio side takes them as they are.
    requestRelink();
    listen.exchange(0);
    fxListen.exchange(0);
    // The voice assistant's pending analysis is cancelled here once the assistant exists.
}

}  // namespace orvane
