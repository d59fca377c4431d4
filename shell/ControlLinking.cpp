#include "shell/ControlLinking.h"

#include <algorithm>
#include <cmath>

namespace orvane {

float linkedThreshold(float boost) {
    const float v = std::clamp(boost * 0.01f, 0.0f, 1.0f);
    return std::max(-54.0f * std::sqrt(v) - 6.0f, -48.0f);
}

float linkedMakeup(float boost) {
    // The gain reduction a 6:1 compressor with a 6 dB knee at the linked threshold applies to a
    // -6.0206 dBFS input, plus up to 6.0206 dB.
    const float v = std::clamp(boost * 0.01f, 0.0f, 1.0f);
    const float t = linkedThreshold(boost);
    const float x = -6.0206003f - t;
    const float k =
        std::fabs(x) < 3.0f ? 0.8333333f * (x + 3.0f) * (x + 3.0f) / 12.0f : 0.8333333f * std::max(x, 0.0f);
    return std::clamp(6.0206003f * v + k, 0.0f, 42.0f);
}

float boostGain(float boost) { return std::pow(10.0f, 0.05f * linkedMakeup(boost)); }

ToneBands toneBands(float tone, bool scoop) {
    const float w = std::clamp(tone * 0.01f, -1.0f, 1.0f);
    if (!scoop) return {-6.0f * w, 0.0f, 6.0f * w};
    return {6.0f * w, w > 0.0f ? -6.0f * w : 0.0f, 6.0f * w};
}

PunchTiming punchTiming(bool punch) { return punch ? PunchTiming{25.0f, 70.0f} : PunchTiming{8.0f, 180.0f}; }

namespace {

// A makeup gain of its own switches the leveler on.
constexpr double kLinkedGainEpsilon = 0.0001;

// When a rule fires, on its trigger's value.
enum class When {
    Always,
    Positive,      // above zero
    SwitchedOn,    // a switch now on
    AboveEpsilon,  // magnitude above kLinkedGainEpsilon
};

// What a step sets its parameter to.
enum class To {
    On,               // 1
    LinkedThreshold,  // from Boost
    LinkedMakeup,     // from Boost
    BoostLeveler,     // the leveler switch Boost implies
    ToneLow,          // the Tone bands
    ToneMid,
    ToneHigh,
    PunchAttack,  // the Punch timing
    PunchRelease,
    TriggerPositive,  // 1 while the trigger is above zero, else 0
    Full,             // 100
    Unchanged,        // its own value as it stands
};

// Whether a step runs.
enum class If {
    Always,
    AutoGain,         // Link Gain is on
    Off,              // the step's switch is off (no gesture for a switch already on)
    Zero,             // the step's value is exactly zero
    TriggerPositive,  // the trigger is above zero
};

enum Sides : unsigned { kAudio = 1u, kEditor = 2u, kBoth = kAudio | kEditor };

struct Step {
    Param param;
    To to;
    unsigned sides = kBoth;
    If when = If::Always;
};

struct Rule {
    std::array<Param, 4> triggers;
    std::size_t triggerCount;
    When when;
    std::array<Step, 7> steps;
    std::size_t stepCount;
};

template <std::size_t T, std::size_t S>
constexpr Rule rule(const Param (&triggers)[T], When when, const Step (&steps)[S]) {
    Rule r{};
    for (std::size_t i = 0; i < T; ++i) r.triggers[i] = triggers[i];
    r.triggerCount = T;
    r.when = when;
    for (std::size_t i = 0; i < S; ++i) r.steps[i] = steps[i];
    r.stepCount = S;
    return r;
}

using P = Param;

// The rules in the order the audio side applies them; the editor side meets one trigger at a time.
constexpr Rule kRules[] = {
    rule({P::Boost}, When::Always,
         {{P::Threshold, To::LinkedThreshold},
          {P::Makeup, To::LinkedMakeup, kBoth, If::AutoGain},
          {P::LevelerOn, To::BoostLeveler}}),
    rule({P::AutoGain}, When::SwitchedOn, {{P::Makeup, To::LinkedMakeup}}),
    rule({P::Punch}, When::Always, {{P::Attack, To::PunchAttack}, {P::Release, To::PunchRelease}}),
    // Host automation of Tone moves the bands only; the editor also switches each band on.
    rule({P::Tone, P::ScoopOn}, When::Always,
         {{P::EqLow, To::ToneLow},
          {P::EqLowOn, To::On, kEditor},
          {P::EqMid, To::ToneMid},
          {P::EqMidOn, To::On, kEditor},
          {P::EqHigh, To::ToneHigh},
          {P::EqHighOn, To::On, kEditor},
          {P::ShapeOn, To::On}}),
    rule({P::Makeup}, When::AboveEpsilon, {{P::LevelerOn, To::On}}),
    rule({P::Timbre}, When::Always, {{P::ShapeOn, To::On}, {P::TimbreOn, To::On}}),
    rule({P::ClearVoice}, When::Positive, {{P::CleanupOn, To::On}, {P::ClearVoiceOn, To::On}}),
    rule({P::Dereverb}, When::Positive, {{P::CleanupOn, To::On}, {P::DereverbOn, To::On}}),
    rule({P::Deess}, When::Positive, {{P::CleanupOn, To::On}, {P::DeessOn, To::On}}),
    rule({P::Declip}, When::Positive, {{P::CleanupOn, To::On}, {P::DeclipOn, To::On}}),
    rule({P::Dehum}, When::Positive, {{P::CleanupOn, To::On}, {P::DehumOn, To::On}}),
    rule({P::Declick}, When::Positive, {{P::CleanupOn, To::On}, {P::DeclickOn, To::On}}),
    rule({P::Wind}, When::Positive, {{P::CleanupOn, To::On}, {P::WindOn, To::On}}),
    // Moving De-breath to zero switches its module off.
    rule({P::Debreath}, When::Always,
         {{P::DebreathOn, To::TriggerPositive}, {P::CleanupOn, To::On, kBoth, If::TriggerPositive}}),
    rule({P::Deplosive}, When::Positive, {{P::DeplosiveOn, To::On}, {P::CleanupOn, To::On}}),
    rule({P::EqLow}, When::Always, {{P::ShapeOn, To::On}, {P::EqLowOn, To::On}}),
    rule({P::EqMid}, When::Always, {{P::ShapeOn, To::On}, {P::EqMidOn, To::On}}),
    rule({P::EqHigh}, When::Always, {{P::ShapeOn, To::On}, {P::EqHighOn, To::On}}),
    // Several changes reach the audio side in one block: the user's own change of a section
    // switch wins over the rules above. (The editor meets one change at a time.)
    rule({P::LevelerOn}, When::Always, {{P::LevelerOn, To::Unchanged, kAudio}}),
    rule({P::ShapeOn}, When::Always, {{P::ShapeOn, To::Unchanged, kAudio}}),
    rule({P::CleanupOn}, When::Always, {{P::CleanupOn, To::Unchanged, kAudio}}),
    rule({P::Demusic}, When::Positive, {{P::CleanupOn, To::On}}),
    // The effects amounts switch their effect and the section on from the editor only, and only
    // switches that are off.
    rule({P::FxReverb, P::FxDecay, P::FxSize, P::FxReverbTone}, When::Positive,
         {{P::FxReverbOn, To::On, kEditor, If::Off}, {P::FxOn, To::On, kEditor, If::Off}}),
    rule({P::FxStereo, P::FxWidth, P::FxCenter, P::FxStereoMix}, When::Positive,
         {{P::FxStereoOn, To::On, kEditor, If::Off}, {P::FxOn, To::On, kEditor, If::Off}}),
    rule({P::FxDelay, P::FxTime, P::FxFeedback, P::FxDelayTone}, When::Positive,
         {{P::FxDelayOn, To::On, kEditor, If::Off}, {P::FxOn, To::On, kEditor, If::Off}}),
    // A module switched on in the editor gets a full amount when its amount is exactly zero.
    rule({P::DehumOn}, When::SwitchedOn,
         {{P::Dehum, To::Full, kEditor, If::Zero}, {P::CleanupOn, To::On, kEditor}}),
    rule({P::DeclickOn}, When::SwitchedOn,
         {{P::Declick, To::Full, kEditor, If::Zero}, {P::CleanupOn, To::On, kEditor}}),
    rule({P::WindOn}, When::SwitchedOn,
         {{P::Wind, To::Full, kEditor, If::Zero}, {P::CleanupOn, To::On, kEditor}}),
    rule({P::DebreathOn}, When::SwitchedOn,
         {{P::Debreath, To::Full, kEditor, If::Zero}, {P::CleanupOn, To::On, kEditor}}),
    rule({P::DeplosiveOn}, When::SwitchedOn,
         {{P::Deplosive, To::Full, kEditor, If::Zero}, {P::CleanupOn, To::On, kEditor}}),
};

constexpr std::size_t totalSteps() {
    std::size_t n = 0;
    for (const Rule& r : kRules) n += r.stepCount;
    return n;
}
static_assert(totalSteps() <= LinkConsequences::kCapacity, "every step of every rule fits");

}  // namespace

LinkConsequences linkConsequences(const ParameterValues& now, const ChangedParameters& changed,
                                  LinkSide side) {
    const unsigned sideBit = side == LinkSide::Audio ? kAudio : kEditor;
    auto value = [&](Param p) { return now[static_cast<std::size_t>(indexOf(p))]; };
    auto isOn = [&](Param p) { return value(p) >= 0.5; };
    const float boost = static_cast<float>(value(P::Boost));

    LinkConsequences out;
    for (const Rule& r : kRules) {
        // A rule with several triggers fires once, on the first of them that changed.
        const Param* trigger = nullptr;
        for (std::size_t t = 0; t < r.triggerCount && !trigger; ++t)
            if (changed[static_cast<std::size_t>(indexOf(r.triggers[t]))]) trigger = &r.triggers[t];
        if (!trigger) continue;
        const double v = value(*trigger);
        bool fires = true;
        switch (r.when) {
            case When::Always: break;
            case When::Positive: fires = v > 0.0; break;
            case When::SwitchedOn: fires = v >= 0.5; break;
            case When::AboveEpsilon: fires = std::fabs(v) > kLinkedGainEpsilon; break;
        }
        if (!fires) continue;

        for (std::size_t s = 0; s < r.stepCount; ++s) {
            const Step& step = r.steps[s];
            if ((step.sides & sideBit) == 0) continue;
            bool runs = true;
            switch (step.when) {
                case If::Always: break;
                case If::AutoGain: runs = isOn(P::AutoGain); break;
                case If::Off: runs = !isOn(step.param); break;
                case If::Zero: runs = value(step.param) == 0.0; break;
                case If::TriggerPositive: runs = v > 0.0; break;
            }
            if (!runs) continue;

            double set = 1.0;
            switch (step.to) {
                case To::On: set = 1.0; break;
                case To::LinkedThreshold: set = linkedThreshold(boost); break;
                case To::LinkedMakeup: set = linkedMakeup(boost); break;
                case To::BoostLeveler:
                    set = boost > 0.0f ||
                          (!isOn(P::AutoGain) && std::fabs(value(P::Makeup)) > kLinkedGainEpsilon);
                    break;
                case To::ToneLow:
                case To::ToneMid:
                case To::ToneHigh: {
                    const ToneBands b = toneBands(static_cast<float>(value(P::Tone)), isOn(P::ScoopOn));
                    set = step.to == To::ToneLow ? b.low : step.to == To::ToneMid ? b.mid : b.high;
                    break;
                }
                case To::PunchAttack: set = punchTiming(isOn(P::Punch)).attack; break;
                case To::PunchRelease: set = punchTiming(isOn(P::Punch)).release; break;
                case To::TriggerPositive: set = v > 0.0 ? 1.0 : 0.0; break;
                case To::Full: set = 100.0; break;
                case To::Unchanged: set = value(step.param); break;
            }
            out.push(step.param, set);
        }
    }
    return out;
}

}  // namespace orvane
