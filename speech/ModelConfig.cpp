/*
 * Reads the model's settings from the parsed INI and checks them against each other and against
 * fixed caps, so that read() either returns a consistent ModelConfig or throws. Numbers go through
 * strict parsers that refuse trailing characters. The order of the checks matters: the ERB band
 * layout and the normalisation constant are computed from sizes that must already have passed.
 */
#include "speech/ModelConfig.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "speech/Error.h"
#include "speech/Spectral.h"

namespace df {
namespace {

// Upper bounds that keep every buffer the runtime sizes from these values reasonable.
constexpr size_t kMaxSampleRateHz = 768000;
// Large enough for any model of this family; small enough that one transform stays fast.
constexpr size_t kMaxFftSize = 8192;
constexpr size_t kMaxFrames = 64;  // df_order and look-aheads, in frames
constexpr size_t kMaxConvChannels = 4096;

const char* kModelType = "deepfilternet3";

// Looks up keys and turns a missing section or key into an Error that names it. It holds only a
// reference, so the IniConfig must outlive it.
class Reader {
public:
    explicit Reader(const IniConfig& config) : config_(config) {}

    void require_section(const std::string& section) const {
        if (!config_.has_section(section))
            throw Error("Missing section \"" + section + "\" in the model configuration");
    }
    std::string text(const std::string& section, const std::string& key) const {
        auto value = config_.get(section, key);
        if (!value)
            throw Error("Missing key \"" + key + "\" in section \"" + section +
                        "\" of the model configuration");
        return *value;
    }
    size_t unsigned_value(const std::string& section, const std::string& key) const {
        return parse_unsigned(key, text(section, key));
    }
    // From `first`, else from `second`.
    size_t unsigned_either(const std::string& first, const std::string& second,
                           const std::string& key) const {
        // Presence alone decides: a malformed value in `first` throws, and `second` is not tried
        // as a fallback.
        if (config_.get(first, key)) return unsigned_value(first, key);
        if (config_.get(second, key)) return unsigned_value(second, key);
        throw Error("Missing key \"" + key + "\" in sections \"" + first + "\" and \"" + second +
                    "\" of the model configuration");
    }
    bool has(const std::string& section, const std::string& key) const {
        return config_.get(section, key).has_value();
    }

private:
    const IniConfig& config_;
};

void check(bool ok, const std::string& what) {
    if (!ok) throw Error("Inconsistent model configuration: " + what);
}

// Divides out every 2, 3 and 5; only a number without other prime factors ends at 1. 960 = 2^6 · 3
// · 5 passes, while 1022 stops at 511 = 7 · 73 and fails. Zero must be refused first, because 0 %
// p is always 0 and the inner loop would never end.
bool has_only_small_factors(size_t n) {
    if (n == 0) return false;
    for (size_t p : {2, 3, 5})
        while (n % p == 0) n /= p;
    return n == 1;
}

void check_at_most(size_t value, size_t limit, const std::string& key) {
    check(value <= limit, key + " = " + std::to_string(value) + " exceeds " + std::to_string(limit));
}

}  // namespace

// Accepts an optional '+' followed by decimal digits and nothing else: an empty text, a lone '+',
// a minus sign or a blank throws.
size_t parse_unsigned(const std::string& key, const std::string& text) {
    size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (i == text.size())
        throw Error("Could not parse \"" + key + "\"", "invalid digit found in string \"" + text + "\"");
    size_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw Error("Could not parse \"" + key + "\"", "invalid digit found in string \"" + text + "\"");
        const size_t digit = static_cast<size_t>(c - '0');
        // Tested before the multiplication, which could wrap: value * 10 + digit fits exactly when
        // value is at most (max - digit) / 10, rounded down. With a 64-bit size_t and value
        // 1844674407370955161, the digit 5 gives the maximum and passes; the digit 6 lowers the
        // bound to 1844674407370955160 and throws.
        if (value > (std::numeric_limits<size_t>::max() - digit) / 10)
            throw Error("Could not parse \"" + key + "\"", "number too large: \"" + text + "\"");
        value = value * 10 + digit;
    }
    return value;
}

float parse_float(const std::string& key, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const float value = std::strtof(begin, &end);
    // strtof stops quietly at the first character it cannot use, so `end` must reach the end of
    // the text: "0.5s" fails there. It also takes hexadecimal, "inf" and "nan" spellings, which
    // the search for x and n rules out.
    if (text.empty() || end != begin + text.size() || !std::isfinite(value) || errno == ERANGE ||
        text.find_first_of("xXnN") != std::string::npos)
        throw Error("Could not parse \"" + key + "\"", "invalid float literal \"" + text + "\"");
    return value;
}

ModelConfig ModelConfig::read(const IniConfig& ini) {
    const Reader r(ini);
    r.require_section("deepfilternet");
    r.require_section("df");
    ModelConfig c;
    c.sr = r.unsigned_value("df", "sr");
    c.hop_size = r.unsigned_value("df", "hop_size");
    c.fft_size = r.unsigned_value("df", "fft_size");
    c.min_nb_erb_freqs = r.unsigned_value("df", "min_nb_erb_freqs");
    c.nb_erb = r.unsigned_value("df", "nb_erb");
    c.nb_df = r.unsigned_value("df", "nb_df");
    c.df_order = r.unsigned_either("df", "deepfilternet", "df_order");
    c.conv_lookahead = r.unsigned_value("deepfilternet", "conv_lookahead");
    c.df_lookahead = r.unsigned_either("df", "deepfilternet", "df_lookahead");
    c.conv_ch = r.unsigned_value("deepfilternet", "conv_ch");
    // norm_alpha takes precedence: when it is present norm_tau is not read at all, and when it is
    // absent norm_tau becomes mandatory.
    const bool hasAlpha = r.has("df", "norm_alpha");
    const float normTau = hasAlpha ? 0.0f : parse_float("norm_tau", r.text("df", "norm_tau"));
    if (hasAlpha) c.norm_alpha = parse_float("norm_alpha", r.text("df", "norm_alpha"));

    r.require_section("train");
    c.model = r.text("train", "model");
    // Tested ahead of the general mismatch so that this model type gets its own message.
    if (c.model == "deepfilternet2")
        throw Error("DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models.");
    if (c.model != kModelType) throw Error("Unsupported model type " + c.model);

    check(c.sr > 0, "sr must be positive");
    check_at_most(c.sr, kMaxSampleRateHz, "sr");
    check(c.hop_size > 0, "hop_size must be positive");
    check(c.fft_size % 2 == 0, "fft_size must be even");
    check_at_most(c.fft_size, kMaxFftSize, "fft_size");
    // Also refuses an fft_size of 0, which passes the parity test: hop_size is at least 1 here,
    // and half of 0 is 0. An fft_size of 960 allows hops up to 480.
    check(c.hop_size <= c.fft_size / 2, "hop_size * 2 must not exceed fft_size");
    // The real transform's speed depends on small prime factors; a large prime factor would
    // stall the worker (and the host thread that joins it) for seconds per block.
    check(has_only_small_factors(c.fft_size), "fft_size must be a product of 2, 3 and 5");
    check(c.nb_erb > 0 && c.nb_erb <= c.n_freqs(), "nb_erb must lie between 1 and fft_size/2 + 1");
    check(c.min_nb_erb_freqs > 0 && c.min_nb_erb_freqs <= c.n_freqs(),
          "min_nb_erb_freqs must lie between 1 and fft_size/2 + 1");
    // Runs only once the rate, transform size, band count and minimum width have passed their own
    // checks. A layout that does not fit shows up as a band width of zero or less.
    for (int width : erb_fb_signed(c.sr, c.fft_size, c.nb_erb, c.min_nb_erb_freqs))
        check(width > 0, "the ERB bands of min_nb_erb_freqs bins do not fit the spectrum");
    check(c.nb_df > 0 && c.nb_df <= c.n_freqs(), "nb_df must lie between 1 and fft_size/2 + 1");
    check_at_most(c.df_order, kMaxFrames, "df_order");
    check_at_most(c.conv_lookahead, kMaxFrames, "conv_lookahead");
    check_at_most(c.df_lookahead, kMaxFrames, "df_lookahead");
    // Strictly greater: a look-ahead of 2 frames needs a df_order of at least 3.
    check(c.df_order > c.lookahead(), "df_order must be greater than the look-ahead");
    check(c.conv_ch > 0, "conv_ch must be positive");
    check_at_most(c.conv_ch, kMaxConvChannels, "conv_ch");
    if (hasAlpha) {
        check(c.norm_alpha >= 0.0f && c.norm_alpha < 1.0f, "norm_alpha must lie in [0, 1)");
    } else {
        check(normTau > 0.0f, "norm_tau must be positive");
        // The sample rate, hop size and time constant are all known to be positive by now.
        c.norm_alpha = calc_norm_alpha(c.sr, c.hop_size, normTau);
    }
    return c;
}

}  // namespace df
