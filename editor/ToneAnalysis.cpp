/*
 * Runs the latest samples of the scope ring through freshly built filters and turns the input and
 * the filtered result into spectra; an impulse sent through a second set of filters gives the
 * frequency response. update() returns early when neither the settings key nor the sample count
 * has moved. New audio alone renews the spectra, while a changed key renews the response as well.
 * The dB readers work from these stored buffers, so update() has to run before them. The
 * transforms share one FFT buffer and cannot run side by side.
 */
#include "editor/ToneAnalysis.h"

#include <algorithm>
#include <cmath>

#include "engine/Smoothing.h"
#include "engine/modules/ThreeBandEQ.h"
#include "engine/modules/VoiceCuts.h"

namespace orvane {

namespace {

// Private filters set straight to the controls, with no smoothing ramp to wait for.
struct ShapeFilters {
    ThreeBandEQ eq;
    VoiceCuts cuts;
    // Held by reference, so the settings must outlive the filters. It is bound before the
    // constructor body, which already calls lowOn() and highOn().
    const ToneSettings& s;

    explicit ShapeFilters(const ToneSettings& settings) : s(settings) {
        eq.prepare(s.sampleRate, 1);
        const float limit = ThreeBandEQ::kMaxGainDb;
        eq.lowGainDb = s.shapeOn ? std::clamp(s.lowDb, -limit, limit) : 0.0f;
        eq.midGainDb = s.shapeOn ? std::clamp(s.midDb, -limit, limit) : 0.0f;
        eq.highGainDb = s.shapeOn ? std::clamp(s.highDb, -limit, limit) : 0.0f;
        eq.update();

        cuts.prepare(s.sampleRate, 1);
        cuts.lowHz = std::clamp(s.lowCutHz, VoiceCuts::kLowCutMinHz, VoiceCuts::kLowCutMaxHz);
        cuts.highHz = std::clamp(s.highCutHz, VoiceCuts::kHighCutMinHz, VoiceCuts::kHighCutMaxHz);
        cuts.lowMix = lowOn() ? 1.0f : 0.0f;
        cuts.highMix = highOn() ? 1.0f : 0.0f;
        cuts.update();
    }
    bool lowOn() const { return s.shapeOn && s.lowCutOn; }
    bool highOn() const { return s.shapeOn && s.highCutOn; }

    // As the engine runs them: the EQ, then the cuts, in place; band and cut outputs as asked.
    void run(float& L, float& R, int eqBand, int cutListen, float* bandL, float* bandR, float* cutL,
             float* cutR) {
        eq.processFrame(L, R, {s.shapeOn, s.lowDb, s.midDb, s.highDb, eqBand}, bandL, bandR);
        cuts.processFrame(L, R, {lowOn(), highOn(), s.lowCutHz, s.highCutHz, cutListen}, cutL, cutR);
    }
};

}  // namespace

// update() compares these element by element, so a setting that shapes the curves has to be in
// here or its change goes unnoticed until new audio arrives.
std::array<float, 12> ToneSettings::key() const {
    return {static_cast<float>(sampleRate),
            lowDb,
            midDb,
            highDb,
            shapeOn ? 1.0f : 0.0f,
            lowCutOn ? 1.0f : 0.0f,
            highCutOn ? 1.0f : 0.0f,
            lowCutHz,
            highCutHz,
            mix,
            static_cast<float>(eqBand),
            static_cast<float>(cutListen)};
}

ToneAnalysis::ToneAnalysis() : fft(kSize), response(2 * kSize), window(kSize) {
    for (auto& s : spectra) s.assign(2 * kSize, 0.0f);
    // Dividing by kSize, not kSize - 1, makes the window periodic: it is 0 at n = 0, 1 at n =
    // 2048, and sums to 2048.
    for (int n = 0; n < kSize; ++n) window[n] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * n / kSize));
}

void ToneAnalysis::transformInto(std::vector<float>& buffer) {
    // The input is real, so the bins above 2048 only mirror those below and are dropped. The 2049
    // pairs kept take 4098 floats, which fit in the 8192 of the buffer they overwrite.
    for (int n = 0; n < kSize; ++n) fft.buffer[n] = {buffer[n], 0.0};
    fft.transform(false);
    for (int k = 0; k < kBins; ++k) {
        buffer[2 * k] = static_cast<float>(fft.buffer[k].real());
        buffer[2 * k + 1] = static_cast<float>(fft.buffer[k].imag());
    }
}

void ToneAnalysis::update(const ToneSettings& s, const ScopeView& scope) {
    const std::array<float, 12> k = s.key();
    bool same = keyValid;
    for (std::size_t i = 0; same && i < k.size(); ++i) same = k[i] == key[i];  // NaN never equal
    if (same && scope.count == count) return;
    const bool settingsChanged = !same;
    // Written this way round, the test also stops a NaN rate. Key and count stay untouched, so the
    // next call tries again.
    if (!(s.sampleRate > 0.0)) return;

    // Spectra of the last kSize samples, the kSettleSamples before them settling the filters.
    for (auto& b : spectra) std::fill(b.begin(), b.end(), 0.0f);
    {
        ShapeFilters f(s);
        const std::int64_t total = kSettleSamples + kSize;
        for (std::int64_t j = 0; j < total; ++j) {
            // With count 10000 the 8192 steps read samples 1808 to 9999. Before 8192 samples exist
            // the early positions are negative and feed silence. The ring has to hold at least
            // 8192 samples, or old positions would land on newer ones.
            const std::int64_t sample = static_cast<std::int64_t>(scope.count) - total + j;
            float inL = 0.0f, inR = 0.0f;
            if (sample >= 0 && scope.ringSize > 0) {
                const std::uint64_t at = static_cast<std::uint64_t>(sample) % scope.ringSize;
                inL = scope.left[at].load(std::memory_order_relaxed);
                inR = scope.right[at].load(std::memory_order_relaxed);
            }
            float L = inL, R = inR, bandL = 0, bandR = 0, cutL = 0, cutR = 0;
            f.run(L, R, s.eqBand, s.cutListen, &bandL, &bandR, &cutL, &cutR);
            float afterL, afterR;
            // A soloed band or cut is heard without any dry part, and the band wins if both are
            // set. Otherwise mix blends from dry to filtered: input 0.5, filtered 0.8 and mix 0.25
            // give 0.575.
            if (s.eqBand >= 0) {
                afterL = bandL * s.mix;
                afterR = bandR * s.mix;
            } else if (s.cutListen >= 0) {
                afterL = cutL * s.mix;
                afterR = cutR * s.mix;
            } else {
                afterL = inL + (L - inL) * s.mix;
                afterR = inR + (R - inR) * s.mix;
            }
            if (j >= kSettleSamples) {
                const std::size_t n = static_cast<std::size_t>(j - kSettleSamples);
                spectra[0][n] = inL * window[n];
                spectra[1][n] = inR * window[n];
                spectra[2][n] = afterL * window[n];
                spectra[3][n] = afterR * window[n];
            }
        }
    }
    for (auto& b : spectra) transformInto(b);
    count = scope.count;
    ++spectrumCount;

    if (settingsChanged) {
        std::fill(response.begin(), response.end(), 0.0f);
        ShapeFilters f(s);
        // A unit impulse has the same strength in every bin, so the transform of what comes out is
        // the gain itself. No window is applied, as it would zero the first sample. Fresh filters
        // keep the audio above out of the result, and -1, -1 keeps a solo out of it.
        for (int n = 0; n < kSize; ++n) {
            const float x = n == 0 ? 1.0f : 0.0f;
            float L = x, R = x;
            f.run(L, R, -1, -1, nullptr, nullptr, nullptr, nullptr);
            response[n] = x + (L - x) * s.mix;
        }
        transformInto(response);
        key = k;
        keyValid = true;
        ++responseCount;
    }
}

float ToneAnalysis::spectrumDb(const std::vector<float>& l, const std::vector<float>& r, int k) {
    k = std::clamp(k, 0, kBins - 1);
    // A Hann-windowed sine of amplitude 1 gives |X| = kSize / 4 in its bin.
    const float scale = (k == 0 || k == kBins - 1) ? 1.0f / 2048.0f : 1.0f / 1024.0f;
    // Full-scale sines in both channels give 1024² each and read 0 dB; in one channel alone the
    // mean halves and reads about -3 dB. Bins 0 and 2048 have no mirror bin to share with, hence
    // their halved scale.
    const float pl = l[2 * k] * l[2 * k] + l[2 * k + 1] * l[2 * k + 1];
    const float pr = r[2 * k] * r[2 * k] + r[2 * k + 1] * r[2 * k + 1];
    const float p = 0.5f * (pl + pr) * scale * scale;
    return 10.0f * std::log10(std::max(p, 1e-12f));
}

float ToneAnalysis::responseDb(int k) const {
    k = std::clamp(k, 0, kBins - 1);
    // No scale is needed: a gain of 2 reads about 6 dB.
    const float p = response[2 * k] * response[2 * k] + response[2 * k + 1] * response[2 * k + 1];
    return 10.0f * std::log10(std::max(p, 1e-12f));
}

}  // namespace orvane
