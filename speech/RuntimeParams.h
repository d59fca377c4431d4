// Settings of a streaming runtime, and the attenuation-limit conversion (dB -> mix factor).
#pragma once

#include <cstddef>
#include <optional>

namespace df {

enum class ReduceMask { none = 0, max = 1, mean = 2 };

struct RuntimeParams {
    size_t channels = 1;
    bool post_filter_enabled = false;
    float post_filter_beta = 0.0f;
    float atten_lim_db = 100.0f;
    float lsnr_min_db = -15.0f;
    float lsnr_max_erb_db = 35.0f;
    float lsnr_max_df_db = 35.0f;
    ReduceMask reduce_mask = ReduceMask::max;

    // Requires beta >= 0 (fatal otherwise: a programming error).
    RuntimeParams with_post_filter(float beta) const;
};

// At or above this magnitude there is no limit.
inline constexpr float kNoAttenLimitDb = 100.0f;
// Below this magnitude the factor is 1: no noise reduction at all.
inline constexpr float kMinAttenLimitDb = 0.01f;

// The linear mix factor for a limit of `db` (magnitude used), absent for no limit.
// Requires a finite value.
std::optional<float> atten_lim_factor(float db);

}  // namespace df
