#pragma once
// The voice assistant: measures eight seconds of the audio that plays through the plug-in and
// proposes a Boost that levels the voice without clipping, an amount of Davev Eruzo for the noise
// it hears, a Tone tilt and the limiter.
//
// Threads: the editor starts and cancels (main thread); the audio thread measures; the idle timer
// takes the suggestion. They meet only through atomics; the audio thread publishes which request
// is done after its last write to the series, and the idle timer reads the series only after
// seeing that the current request is.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace orvane {

// What the assistant proposes; the plug-in applies it as host gestures.
struct AssistantSuggestion {
    bool level = false;  // limiter on under -1 dB, leveler on, Boost and Davev Eruzo below
    double boost = 0.0;
    double clearVoice = 0.0;
    bool tone = false;  // scoop off and Tone below
    double toneAmount = 0.0;
};

struct AssistantStrength {
    double scale, maxBoost, maxClearVoice, maxTone;
};
inline constexpr AssistantStrength kAssistantStrengths[3] = {
    {0.45, 30.0, 25.0, 10.0}, {0.70, 50.0, 38.0, 18.0}, {1.00, 70.0, 55.0, 25.0}};

// The suggestion from the measured series (per block: input RMS, 100-300 Hz and 3-8 kHz mean
// powers), a strength 0-2 and the largest sample that entered the leveler (0: none known).
AssistantSuggestion suggestSettings(std::span<const float> rms, std::span<const float> lowBand,
                                    std::span<const float> highBand, int strength, double levelerInputPeak);

class VoiceAssistant {
public:
    static constexpr int kMaxBlocks = 65536;
    static constexpr double kSeconds = 8.0;

    VoiceAssistant();

    // ---- editor (main thread) ----
    // Starts (or restarts) a measurement with a strength 0-2.
    void begin(int strength);
    // Ends a measurement without a suggestion.
    void cancel();
    // A measurement or its suggestion is pending.
    bool active() const { return isActive.load(); }
    // Measured seconds / 8, from 0 to 1.
    float progress() const { return measured.load(); }

    // ---- audio thread ----
    // One block of input; counts only while a measurement is active and `running` (the transport
    // runs or the host renders offline); a call without frames is no block. Right is left again
    // for mono; samples that are not finite count as silence.
    void measure(const double* left, const double* right, int frames, double sampleRate,
                 bool running) noexcept;

    // ---- idle timer (main thread) ----
    // Once eight seconds are measured: ends the measurement and returns its suggestion.
    std::optional<AssistantSuggestion> takeSuggestion(double levelerInputPeak);

private:
    std::atomic<int> strength{0};
    std::atomic<int> requests{0};
    std::atomic<bool> isActive{false};
    // The request whose eight seconds are measured, published after its series. Naming the request
    // (rather than a flag) keeps a block of an earlier measurement that ends while the user starts
    // a new one from handing its series over as the new one's.
    std::atomic<int> doneFor{0};
    std::atomic<float> measured{0.0f};

    // Audio thread's own (read by the idle timer only once doneFor names the current request).
    int seen = 0;
    int blocks = 0;
    std::uint64_t samples = 0;
    float filterLeft[4] = {}, filterRight[4] = {};
    double coefficientRate = 0.0;
    float coefficients[4] = {};
    std::unique_ptr<float[]> rms, lowBand, highBand;
};

}  // namespace orvane
