#pragma once
// Real media for the renderer tests: speech from espeak-ng, music-like noise of our own, and film
// containers made by the ffmpeg program.

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/integration/ToolRun.h"

namespace demusic_test {

using toolrun::Audio;
using toolrun::readWav;
using toolrun::writeWav;

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Spoken English, mono, at `rate`, `seconds` long (the speech repeats to fill it).
inline Audio speech(const std::string& folder, int rate, double seconds) {
    const std::string raw = folder + "/espeak.wav", resampled = folder + "/speech.wav";
    run("espeak-ng -s 150 -w " + raw +
        " 'Dialogue sits in the centre of a film mix. The music around it must go, the voice must stay.'");
    run("sox " + raw + " -r " + std::to_string(rate) + " -b 32 -e floating-point " + resampled);
    Audio once = readWav(resampled);
    Audio a{1, rate, std::vector<float>(std::size_t(seconds * rate), 0.0f)};
    for (std::size_t i = 0; i < a.samples.size() && !once.samples.empty(); ++i)
        a.samples[i] = 0.8f * once.samples[i % once.samples.size()];
    return a;
}

// Music-like noise: pink-ish (one-pole low-passed white noise) plus a chord, one channel.
inline Audio music(int rate, double seconds, unsigned seed, float level = 0.1f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    Audio a{1, rate, std::vector<float>(std::size_t(seconds * rate))};
    const double base = 110.0 * (1.0 + seed % 5);
    float low = 0.0f;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        low += 0.05f * (white(rng) - low);
        const double t = double(i) / rate;
        const double chord = std::sin(2 * M_PI * base * t) + 0.5 * std::sin(2 * M_PI * base * 1.5 * t + seed);
        a.samples[i] = level * (2.0f * low + 0.05f * white(rng) + 0.3f * float(chord));
    }
    return a;
}

// Interleaves mono signals into one multi-channel signal.
inline Audio interleave(const std::vector<const Audio*>& channels) {
    Audio a{int(channels.size()), channels[0]->rate, {}};
    const std::size_t frames = channels[0]->samples.size();
    a.samples.resize(frames * channels.size());
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels.size(); ++c)
            a.samples[f * channels.size() + c] = channels[c]->samples[f];
    return a;
}

// Power in dB of a signal, or of the difference of two.
inline double powerDb(const std::vector<float>& a, const std::vector<float>* minus = nullptr,
                      double scale = 1.0) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double v = a[i] - (minus ? scale * (*minus)[i] : 0.0);
        sum += v * v;
    }
    return 10.0 * std::log10(sum + 1e-30);
}

}  // namespace demusic_test
