#include "tests/clean/FakeSpeech.h"

#include "speech/StereoFrames.h"
#include "speech/df.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

struct capi::DFState {
    std::vector<float> line = std::vector<float>(fake_speech::kLagSamples, 0.0f);
    std::size_t head = 0;
    std::minstd_rand random{12345};
};

namespace fake_speech {

namespace {
Settings globalSettings;
std::atomic<int> handlesAlive{0};
std::atomic<long> frames{0};
}  // namespace

Settings& settings() { return globalSettings; }

void resetSettings() {
    globalSettings.output = Output::Lagged;
    globalSettings.frameLength = 480;
    globalSettings.createFails = false;
    globalSettings.hold = false;
    globalSettings.maxDelayMicroseconds = 0;
}

int liveHandles() { return handlesAlive.load(); }
long framesProcessed() { return frames.load(); }

}  // namespace fake_speech

using fake_speech::globalSettings;

extern "C" {

DFState* df_create(const char* path, const char* log_level, float atten_lim_db) {
    if (globalSettings.createFails) return nullptr;
    ++fake_speech::handlesAlive;
    return new DFState;
}

size_t df_get_frame_length(DFState* st) { return globalSettings.frameLength; }

float df_process_frame(DFState* st, const float* input, float* output) {
    while (globalSettings.hold) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (const int maxDelay = globalSettings.maxDelayMicroseconds; maxDelay > 0) {
        const int delay = static_cast<int>(st->random() % static_cast<unsigned>(maxDelay));
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    const std::size_t n = globalSettings.frameLength;
    for (std::size_t i = 0; i < n; ++i) {
        const float delayed = st->line[st->head];
        st->line[st->head] = input[i];
        st->head = (st->head + 1) % st->line.size();
        output[i] = globalSettings.output == fake_speech::Output::Zeros ? 0.0f : delayed;
    }
    ++fake_speech::frames;
    return 0.0f;
}

// The stand-in's pair is its two frames one after the other, as the real library's gives.
void speech_process_frame_pair(DFState* first, DFState* second, const float* in_first, float* out_first,
                               const float* in_second, float* out_second, float* lsnr) {
    const float a = df_process_frame(first, in_first, out_first);
    const float b = df_process_frame(second, in_second, out_second);
    if (lsnr) lsnr[0] = a, lsnr[1] = b;
}

void df_free(DFState* st) {
    if (!st) return;
    --fake_speech::handlesAlive;
    delete st;
}

}  // extern "C"
