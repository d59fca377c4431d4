/*
 * Returns the input exactly 1440 samples late, or zeros, so a test can predict each output sample.
 * Settings are global atomics read on every frame, so a test thread can steer denoisers that are
 * already open. Each channel keeps its own delay line, and global counters track channels and
 * frames.
 */
#include "tests/clean/FakeSpeech.h"

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace fake_speech {

namespace {

Settings globalSettings;
std::atomic<int> handlesAlive{0};
std::atomic<long> frames{0};

// One channel: the input delayed by the real library's lag, or zeros.
class Channel {
public:
    Channel() { ++handlesAlive; }
    ~Channel() { --handlesAlive; }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void processFrame(const float* input, float* output) {
        while (globalSettings.hold) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // One read into a local keeps the modulo below from dividing by zero if a test sets the
        // delay to 0 meanwhile.
        if (const int maxDelay = globalSettings.maxDelayMicroseconds; maxDelay > 0) {
            const int delay = static_cast<int>(random() % static_cast<unsigned>(maxDelay));
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        }
        const std::size_t n = globalSettings.frameLength;
        for (std::size_t i = 0; i < n; ++i) {
            // Reading the slot before overwriting it gives the full lag: input sample 0 comes out
            // as sample 1440, the start of the fourth 480-sample frame.
            const float delayed = line[head];
            line[head] = input[i];
            head = (head + 1) % line.size();
            // The line advances for zeros too, so switching back to Lagged gives the recent input.
            output[i] = globalSettings.output == Output::Zeros ? 0.0f : delayed;
        }
        ++frames;
    }

private:
    std::vector<float> line = std::vector<float>(kLagSamples, 0.0f);
    std::size_t head = 0;
    std::minstd_rand random{12345};
};

class FakeDenoiser final : public orvane::StereoDenoiser {
public:
    std::size_t frameLength() const override { return globalSettings.frameLength; }
    void processFrames(const float* inLeft, float* outLeft, const float* inRight, float* outRight) override {
        left.processFrame(inLeft, outLeft);
        right.processFrame(inRight, outRight);
    }

private:
    Channel left, right;
};

class FakeLibrary final : public orvane::DenoiserLibrary {
public:
    std::unique_ptr<orvane::StereoDenoiser> open(const std::string&, float) override {
        if (globalSettings.createFails) return nullptr;
        return std::make_unique<FakeDenoiser>();
    }
};

}  // namespace

Settings& settings() { return globalSettings; }

// Both counters keep their values, so compare differences between tests.
void resetSettings() {
    globalSettings.output = Output::Lagged;
    globalSettings.frameLength = 480;
    globalSettings.createFails = false;
    globalSettings.hold = false;
    globalSettings.maxDelayMicroseconds = 0;
}

int liveHandles() { return handlesAlive.load(); }
long framesProcessed() { return frames.load(); }

orvane::DenoiserLibrary& library() {
    static FakeLibrary fake;
    return fake;
}

}  // namespace fake_speech
