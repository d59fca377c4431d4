#pragma once
// A stand-in for the speech library, for tests that need exact control over what the model
// returns: a denoiser library to put in a CleanEngine's hands.

#include <atomic>
#include <cstddef>

#include "engine/Denoiser.h"

namespace fake_speech {

enum class Output {
    Lagged,  // the input delayed by the real library's lag of three frames
    Zeros,
};

struct Settings {
    std::atomic<Output> output{Output::Lagged};
    std::atomic<std::size_t> frameLength{480};
    std::atomic<bool> createFails{false};      // opening fails, as for a corrupt archive
    std::atomic<bool> hold{false};             // processing a frame waits while set
    std::atomic<int> maxDelayMicroseconds{0};  // random delay per frame, 0 for none
};

inline constexpr std::size_t kLagSamples = 1440;

Settings& settings();
void resetSettings();
// Channels alive (two per open denoiser) and channel frames processed so far.
int liveHandles();
long framesProcessed();

// The stand-in library.
orvane::DenoiserLibrary& library();

}  // namespace fake_speech
