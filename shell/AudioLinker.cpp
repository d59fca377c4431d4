/*
 * Keeps the linked settings across blocks and overlays each block's user edits and their rule
 * consequences, so a linked value stays put until its own parameter or a rule's trigger changes.
 */
#include "shell/AudioLinker.h"

#include "shell/ControlLinking.h"

namespace orvane {

namespace {

double get(const Controls& c, const ParameterSpec& p) {
    if (p.isSwitch()) return c.on(p.param) ? 1.0 : 0.0;
    return c.value(p.param);
}

void set(Controls& c, const ParameterSpec& p, double v) {
    if (p.isSwitch())
        c.on(p.param) = v >= 0.5;
    else
        c.value(p.param) = static_cast<float>(v);
}

}  // namespace

void AudioLinker::apply(Controls& r) {
    if (relink) {
        linked = r;
    } else {
        ChangedParameters changed;
        ParameterValues now;
        for (const ParameterSpec& p : kParameters) {
            const double user = get(r, p);
            const auto i = static_cast<std::size_t>(indexOf(p.param));
            // Any difference counts, also to or from NaN.
            changed[i] = user != get(previous, p);
            if (changed[i]) set(linked, p, user);
            now[i] = get(linked, p);
        }
        for (const LinkConsequence& c : linkConsequences(now, changed, LinkSide::Audio))
            set(linked, spec(c.param), c.value);
    }
    // Must come before r is overwritten: otherwise the linked values would be remembered as the
    // user's, and the next block would take the difference for edits.
    previous = r;
    for (const ParameterSpec& p : kParameters) set(r, p, get(linked, p));
    relink = false;
}

}  // namespace orvane
