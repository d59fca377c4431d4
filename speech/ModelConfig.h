// The model sizes and settings read from "config.ini", checked for consistency before any
// network is built, so that a bad archive yields an error instead of a crash later.
#pragma once

#include <cstddef>
#include <string>

#include "speech/IniConfig.h"

namespace df {

struct ModelConfig {
    size_t sr = 0;
    size_t hop_size = 0;
    size_t fft_size = 0;
    size_t min_nb_erb_freqs = 0;
    size_t nb_erb = 0;
    size_t nb_df = 0;
    size_t df_order = 0;
    size_t conv_lookahead = 0;
    size_t df_lookahead = 0;
    size_t conv_ch = 0;
    float norm_alpha = 0.0f;
    std::string model;

    size_t n_freqs() const { return fft_size / 2 + 1; }
    size_t lookahead() const { return conv_lookahead > df_lookahead ? conv_lookahead : df_lookahead; }

    // Reads sections "df", "deepfilternet" and "train"; throws df::Error for a missing section
    // or key, a value that does not parse, an unsupported model type or inconsistent sizes.
    static ModelConfig read(const IniConfig& config);
};

// Plain decimal unsigned integer with an optional leading '+'; throws df::Error otherwise.
size_t parse_unsigned(const std::string& key, const std::string& text);
// Finite decimal floating-point number; throws df::Error otherwise.
float parse_float(const std::string& key, const std::string& text);

}  // namespace df
