#include "shell/ControlLinking.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr float kLinkedGainEpsilon = 0.0001f;

int sw(int parameterIndex) { return parameterIndex - kFirstSwitch; }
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
        for (int i = 0; i < kValueCount; ++i) linkedValues[i] = r.value(i);
        for (int j = 0; j < kSwitchCount; ++j) linkedSwitches[j] = r.toggle(kFirstSwitch + j);
        previousDemusic = r.demusic;
    } else {
        bool valueChanged[kValueCount];
        bool switchChanged[kSwitchCount];
        for (int i = 0; i < kValueCount; ++i) {
            valueChanged[i] = r.value(i) != previousValues[i];
            if (valueChanged[i]) linkedValues[i] = r.value(i);
        }
        for (int j = 0; j < kSwitchCount; ++j) {
            switchChanged[j] = r.toggle(kFirstSwitch + j) != previousSwitches[j];
            if (switchChanged[j]) linkedSwitches[j] = r.toggle(kFirstSwitch + j);
        }
        auto changed = [&](int index) {
            return index < kValueCount ? valueChanged[index] : switchChanged[sw(index)];
        };
        auto on = [&](int index) { linkedSwitches[sw(index)] = true; };
        float* v = linkedValues;
        constexpr int threshold = 7, makeup = 11, attack = 9, release = 10;
        constexpr int eqLow = 23, eqMid = 24, eqHigh = 25;
        constexpr int levelerOn = 43, shapeOn = 44, cleanupOn = 45, autoGain = 46, punch = 47;
        constexpr int timbreOn = 54, scoopOn = 58;

        if (changed(0)) {
            v[threshold] = linkedThreshold(r.boost);
            if (r.auto_gain) {
                v[makeup] = linkedMakeup(r.boost);
                linkedSwitches[sw(levelerOn)] = r.boost > 0.0f;
            } else {
                linkedSwitches[sw(levelerOn)] = r.boost > 0.0f || std::fabs(v[makeup]) > kLinkedGainEpsilon;
            }
        }
        if (r.auto_gain && !previousSwitches[sw(autoGain)]) v[makeup] = linkedMakeup(r.boost);
        if (changed(punch)) {
            const PunchTiming t = punchTiming(r.punch);
            v[attack] = t.attack;
            v[release] = t.release;
        }
        if (changed(2) || changed(scoopOn)) {
            const ToneBands b = toneBands(r.tone, r.scoop_on);
            v[eqLow] = b.low;
            v[eqMid] = b.mid;
            v[eqHigh] = b.high;
            on(shapeOn);
        }
        if (changed(makeup) && std::fabs(r.makeup) > kLinkedGainEpsilon) on(levelerOn);
        if (changed(3)) {
            on(shapeOn);
            on(timbreOn);
        }
        // Amounts that switch their module (and the clean-up section) on when moved above zero.
        static constexpr struct {
            int amount, toggle;
        } kAmounts[] = {
            {1, 67}, {4, 68}, {5, 69}, {6, 70}, {26, 50}, {27, 51}, {28, 52}, {30, 57},
        };
        for (const auto& a : kAmounts) {
            if (changed(a.amount) && r.value(a.amount) > 0.0f) {
                on(cleanupOn);
                on(a.toggle);
            }
        }
        if (changed(29)) {
            linkedSwitches[sw(56)] = r.debreath > 0.0f;
            if (r.debreath > 0.0f) on(cleanupOn);
        }
        static constexpr struct { int band, toggle; } kBands[] = {{eqLow, 59}, {eqMid, 60}, {eqHigh, 61}};
        for (const auto& b : kBands) {
            if (changed(b.band)) {
                on(shapeOn);
                on(b.toggle);
            }
        }
        // The user's own change of a section switch in this block wins.
        for (int section : {levelerOn, shapeOn, cleanupOn})
            if (changed(section)) linkedSwitches[sw(section)] = r.toggle(section);
        if (r.demusic > 0.0f && r.demusic != previousDemusic) on(cleanupOn);
        previousDemusic = r.demusic;
    }

    for (int i = 0; i < kValueCount; ++i) {
        previousValues[i] = r.value(i);
        r.value(i) = linkedValues[i];
    }
    for (int j = 0; j < kSwitchCount; ++j) {
        previousSwitches[j] = r.toggle(kFirstSwitch + j);
        r.toggle(kFirstSwitch + j) = linkedSwitches[j];
    }
    relink = false;
}

}  // namespace orvane
