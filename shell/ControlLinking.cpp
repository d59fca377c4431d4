#include "shell/ControlLinking.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr float kLinkedGainEpsilon = 0.0001f;
}  // namespace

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

void AudioLinker::apply(Controls& r) {
    if (relink) {
        linked = r;
    } else {
        // Settings the user changed since the last block are taken as they are.
        bool changedFlags[kParameterCount] = {};
        for (Param p : kSettingValues) {
            changedFlags[indexOf(p)] = r.value(p) != previous.value(p);
            if (changedFlags[indexOf(p)]) linked.value(p) = r.value(p);
        }
        for (Param p : kSettingSwitches) {
            changedFlags[indexOf(p)] = r.on(p) != previous.on(p);
            if (changedFlags[indexOf(p)]) linked.on(p) = r.on(p);
        }
        auto changed = [&](Param p) { return changedFlags[indexOf(p)]; };
        Controls& l = linked;

        if (changed(Param::Boost)) {
            l.threshold = linkedThreshold(r.boost);
            if (r.auto_gain) {
                l.makeup = linkedMakeup(r.boost);
                l.leveler_on = r.boost > 0.0f;
            } else {
                l.leveler_on = r.boost > 0.0f || std::fabs(l.makeup) > kLinkedGainEpsilon;
            }
        }
        if (r.auto_gain && !previous.auto_gain) l.makeup = linkedMakeup(r.boost);
        if (changed(Param::Punch)) {
            const PunchTiming t = punchTiming(r.punch);
            l.attack = t.attack;
            l.release = t.release;
        }
        if (changed(Param::Tone) || changed(Param::ScoopOn)) {
            const ToneBands b = toneBands(r.tone, r.scoop_on);
            l.eq_low = b.low;
            l.eq_mid = b.mid;
            l.eq_high = b.high;
            l.shape_on = true;
        }
        if (changed(Param::Makeup) && std::fabs(r.makeup) > kLinkedGainEpsilon) l.leveler_on = true;
        if (changed(Param::Timbre)) {
            l.shape_on = true;
            l.timbre_on = true;
        }
        // Amounts that switch their module (and the clean-up section) on when moved above zero.
        static constexpr struct {
            Param amount, toggle;
        } kAmounts[] = {
            {Param::ClearVoice, Param::ClearVoiceOn},
            {Param::Dereverb, Param::DereverbOn},
            {Param::Deess, Param::DeessOn},
            {Param::Declip, Param::DeclipOn},
            {Param::Dehum, Param::DehumOn},
            {Param::Declick, Param::DeclickOn},
            {Param::Wind, Param::WindOn},
            {Param::Deplosive, Param::DeplosiveOn},
        };
        for (const auto& a : kAmounts) {
            if (changed(a.amount) && r.value(a.amount) > 0.0f) {
                l.cleanup_on = true;
                l.on(a.toggle) = true;
            }
        }
        if (changed(Param::Debreath)) {
            l.debreath_on = r.debreath > 0.0f;
            if (r.debreath > 0.0f) l.cleanup_on = true;
        }
        static constexpr struct {
            Param band, toggle;
        } kBands[] = {
            {Param::EqLow, Param::EqLowOn}, {Param::EqMid, Param::EqMidOn}, {Param::EqHigh, Param::EqHighOn}};
        for (const auto& b : kBands) {
            if (changed(b.band)) {
                l.shape_on = true;
                l.on(b.toggle) = true;
            }
        }
        // The user's own change of a section switch in this block wins.
        for (Param section : {Param::LevelerOn, Param::ShapeOn, Param::CleanupOn})
            if (changed(section)) l.on(section) = r.on(section);
        if (r.demusic > 0.0f && r.demusic != previous.demusic) l.cleanup_on = true;
    }

    previous = r;
    for (Param p : kSettingValues) r.value(p) = linked.value(p);
    for (Param p : kSettingSwitches) r.on(p) = linked.on(p);
    relink = false;
}

}  // namespace orvane
