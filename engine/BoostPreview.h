#pragma once
// Leveler preview: the audio thread records the signal entering the leveler into a large ring,
// and a worker re-runs a private leveler and limiter over the last seconds of it with the
// settings the editor asks for, condensed into level buckets the editor draws.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/LevelerSettings.h"
#include "engine/WorkerThread.h"
#include "engine/modules/Compressor.h"
#include "engine/modules/PeakGuard.h"

namespace orvane {

struct PreviewRequest {
    orvane::LevelerSettings settings;  // construction defaults are the preview's defaults
    double sampleRate = 48000.0;
    double windowSeconds = 8.0;  // seconds of recording to show
    int bucketSamples = 266;     // recorded frames per bucket
};

struct PreviewResult {
    static constexpr int kBuckets = 4096;  // bucket b is at b mod 4096
    float peakIn[kBuckets] = {};
    float peakOut[kBuckets] = {};
    float powerIn[kBuckets] = {};
    float powerOut[kBuckets] = {};
    std::uint64_t endBucket = 0;       // one past the last complete bucket rendered
    std::uint64_t generation = 0;      // preview generation the result was made for
    orvane::LevelerSettings settings;  // settings it was made with
};

class BoostPreview : private WorkerThread {
public:
    static constexpr std::uint64_t kRingFrames = std::uint64_t{1} << 22;  // about 87 s at 48 kHz

    // One recorded frame. The worker reads elements while the audio thread may be overwriting
    // them (a window longer than the ring), so they are relaxed atomics.
    struct Frame {
        std::atomic<float> L{0.0f}, R{0.0f}, dryL{0.0f}, dryR{0.0f};
    };

    BoostPreview();
    ~BoostPreview() override;
    BoostPreview(const BoostPreview&) = delete;
    BoostPreview& operator=(const BoostPreview&) = delete;

    // Audio thread: one frame entering the leveler, then at block end publish the count.
    // A non-finite dryR (a mono dry pair) is recorded as dryL.
    void record(float L, float R, float dryL, float dryR) noexcept {
        if (!std::isfinite(dryR)) dryR = dryL;
        Frame& f = ring[written & (kRingFrames - 1)];
        f.L.store(L, std::memory_order_relaxed);
        f.R.store(R, std::memory_order_relaxed);
        f.dryL.store(dryL, std::memory_order_relaxed);
        f.dryR.store(dryR, std::memory_order_relaxed);
        ++written;
    }
    void publish() noexcept { published.store(written, std::memory_order_release); }

    // Engine preparation (main thread, audio idle): restarts the recording, drops a waiting
    // request and the unfetched result, and bumps the generation so older results are discarded.
    void prepare();

    // Editor: posting takes the lock briefly; fetching only ever try-locks and returns false when
    // the lock is busy or no fresh result of the current generation is waiting.
    void post(const PreviewRequest& r);
    bool tryFetch(PreviewResult& out);
    std::uint64_t currentGeneration() const { return generation.load(std::memory_order_acquire); }

    // Every field equal; floats compared as values, so a NaN field never matches.
    static bool sameSettings(const orvane::LevelerSettings& a, const orvane::LevelerSettings& b);

    std::unique_ptr<Frame[]> ring;
    std::uint64_t written = 0;                 // audio thread only (and prepare)
    std::atomic<std::uint64_t> published{0};   // written as of the end of the last block
    std::atomic<std::uint64_t> generation{0};  // bumped by every engine preparation
    std::mutex mutex;                          // guards the fields below up to `result`
    std::condition_variable wake;
    bool ready = false;  // `result` holds a result the editor has not taken
    std::uint64_t requested = 0;
    std::uint64_t handled = 0;
    PreviewRequest request;
    PreviewResult result;

private:
    struct PreviousRender {
        bool valid = false;
        orvane::LevelerSettings settings;
        std::uint64_t end = 0;
        int bucketSamples = 0;
        double windowSeconds = 0.0;
        double sampleRate = 0.0;
        std::uint64_t generation = 0;
    };

    void run() override;
    // Renders the request into `working`; false when abandoned (shutdown or a new generation).
    bool render(const PreviewRequest& r, std::uint64_t g, std::uint64_t publishedFrames);

    // Worker-only state; kept in the object so the worker's stack stays small.
    static constexpr int kRenderPart = 256;
    orvane::Compressor leveler;
    orvane::PeakGuard limiter;
    float partL[kRenderPart] = {}, partR[kRenderPart] = {}, partDryL[kRenderPart] = {},
          partDryR[kRenderPart] = {};
    PreviewResult working;
    PreviousRender previous;
};

}  // namespace orvane
