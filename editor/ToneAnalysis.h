#pragma once
// What the tone plot shows, computed on the editor thread: the spectra of the last samples that
// entered the voice-shape EQ, before and after private copies of the EQ and cuts set to the
// current controls, and the frequency response of those copies. Recomputed only when new audio
// arrived or a relevant control changed.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/FFT.h"

namespace orvane {

// The controls the tone plot follows.
struct ToneSettings {
    double sampleRate = 0.0;
    float lowDb = 0.0f, midDb = 0.0f, highDb = 0.0f;  // band gains, 0 for a band switched off
    bool shapeOn = false;
    bool lowCutOn = false, highCutOn = false;
    float lowCutHz = 80.0f, highCutHz = 12000.0f;
    float mix = 0.0f;    // shape mix 0-1 (0 while its switch is off)
    int eqBand = -1;     // 0-2 while one EQ band is soloed
    int cutListen = -1;  // 0-1 while what one cut removes is soloed

    std::array<float, 12> key() const;
};

// The engine's per-sample scope rings: sample s at s mod ringSize, `count` written so far.
struct ScopeView {
    const std::atomic<float>* left = nullptr;
    const std::atomic<float>* right = nullptr;
    std::uint64_t ringSize = 0;
    std::uint64_t count = 0;
};

class ToneAnalysis {
public:
    static constexpr int kSize = 4096;            // transform length
    static constexpr int kSettleSamples = kSize;  // run through the filters before the window
    static constexpr int kBins = kSize / 2 + 1;   // 0 .. 2048
    static constexpr float kSilenceDb = -120.0f;  // 10 log10(1e-12)

    ToneAnalysis();

    // Brings the spectra (and, after a control change, the response) up to date.
    void update(const ToneSettings& settings, const ScopeView& scope);

    // Level of bin k (0 .. kBins - 1) in dB: the mean of both channels' power, scaled so that a
    // full-scale sine in the Hann window reads about 0 dB.
    float beforeDb(int k) const { return spectrumDb(spectra[0], spectra[1], k); }
    float afterDb(int k) const { return spectrumDb(spectra[2], spectra[3], k); }
    // Gain of the EQ, cuts and mix at bin k in dB.
    float responseDb(int k) const;

    int spectrumUpdates() const { return spectrumCount; }
    int responseUpdates() const { return responseCount; }

private:
    static float spectrumDb(const std::vector<float>& l, const std::vector<float>& r, int k);
    void transformInto(std::vector<float>& buffer);

    FFT fft;
    std::array<std::vector<float>, 4> spectra;  // before L, before R, after L, after R
    std::vector<float> response;
    std::vector<float> window;
    std::array<float, 12> key{};
    bool keyValid = false;
    std::uint64_t count = 0;
    int spectrumCount = 0, responseCount = 0;
};

}  // namespace orvane
