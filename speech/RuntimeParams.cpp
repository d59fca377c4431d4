/*
 * Derives post-filter settings and converts an attenuation limit to a linear factor: 20 and -20 dB
 * both give 0.1.
 */
#include "speech/RuntimeParams.h"

#include <cmath>

#include "speech/Fatal.h"

namespace df {

RuntimeParams RuntimeParams::with_post_filter(float beta) const {
    // Written as a negation so that NaN is rejected too.
    if (!(beta >= 0.0f)) fatal("assertion failed: beta >= 0.");
    RuntimeParams p = *this;
    p.post_filter_beta = beta;
    // A beta of 0 leaves the enabled flag as it was.
    if (beta > 0.0f) p.post_filter_enabled = true;
    return p;
}

std::optional<float> atten_lim_factor(float db) {
    const float a = std::fabs(db);
    if (a >= kNoAttenLimitDb) return std::nullopt;
    if (a < kMinAttenLimitDb) return 1.0f;
    return std::pow(10.0f, -a / 20.0f);
}

}  // namespace df
