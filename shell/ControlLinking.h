#pragma once
// The control-linking rule book: macro controls that move others (Boost drives the leveler's
// threshold and gain, Tone the three EQ bands, Punch the timing) and amounts that switch their
// module on. One table of rules serves both sides:
// - the audio side, once per block, on every setting the host changed (AudioLinker): it changes
//   only the values handed to the engine;
// - the editor side, on the one parameter the user changed in the editor: it sets the linked
//   parameters as host gestures, so the host records them.
// Where the sides differ by design, a rule's steps name the side they belong to. The formulas are
// shared with the voice assistant and the editor.

#include <array>
#include <bitset>
#include <cstddef>

#include "engine/Parameters.h"

namespace orvane {

float linkedThreshold(float boost);
float linkedMakeup(float boost);
// The linear gain that Boost alone adds.
float boostGain(float boost);

struct ToneBands {
    float low, mid, high;
};
ToneBands toneBands(float tone, bool scoop);

struct PunchTiming {
    float attack, release;
};
PunchTiming punchTiming(bool punch);

enum class LinkSide { Audio, Editor };

// Every parameter's value as the rules read it, by index; a switch is on from 0.5.
using ParameterValues = std::array<double, kParameterCount>;
using ChangedParameters = std::bitset<kParameterCount>;

// One parameter set by a rule.
struct LinkConsequence {
    Param param;
    double value;
};

// The consequences of one evaluation, in the order they apply (a later one wins). Fixed capacity,
// so the audio side never allocates.
class LinkConsequences {
public:
    static constexpr std::size_t kCapacity = 96;
    void push(Param p, double v) {
        if (count < kCapacity) items[count++] = {p, v};
    }
    const LinkConsequence* begin() const { return items.data(); }
    const LinkConsequence* end() const { return items.data() + count; }
    std::size_t size() const { return count; }

private:
    std::array<LinkConsequence, kCapacity> items{};
    std::size_t count = 0;
};

// The rule book: what the changed parameters set on this side. `now` holds the values as they
// stand after the change (the audio side: its linked values with the user's changes taken in).
// Every condition reads `now`; none reads another rule's result.
LinkConsequences linkConsequences(const ParameterValues& now, const ChangedParameters& changed,
                                  LinkSide side);

}  // namespace orvane
