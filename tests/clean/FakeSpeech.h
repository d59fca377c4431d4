#pragma once
// A stand-in for the speech library's C interface, for tests that need exact control over what
// the model returns. Link it instead of the real library, never beside it.

#include <atomic>
#include <cstddef>

namespace fake_speech {

enum class Output {
    Lagged,  // the input delayed by the real library's lag of three frames
    Zeros,
};

struct Settings {
    std::atomic<Output> output{Output::Lagged};
    std::atomic<std::size_t> frameLength{480};
    std::atomic<bool> createFails{false};      // df_create returns null, as for a corrupt archive
    std::atomic<bool> hold{false};             // df_process_frame waits while set
    std::atomic<int> maxDelayMicroseconds{0};  // random delay per frame, 0 for none
};

inline constexpr std::size_t kLagSamples = 1440;

Settings& settings();
void resetSettings();
// Handles alive and frames processed so far.
int liveHandles();
long framesProcessed();

}  // namespace fake_speech
