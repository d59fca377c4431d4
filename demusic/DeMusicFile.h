#pragma once
// orvane::DeMusicFile: the de-music matcher of one plug-in instance. It obtains the stem of the
// source file the user chose (from the cache, or through the renderer), and finds where the
// host's audio lies in the stem's mix: the audio thread captures 64 points of input now and
// then, the worker fits them against the mix and publishes an offset and a gain. While locked,
// the audio thread keeps checking that the alignment still holds.
//
// Readers on other threads (the engine, the editor) load `current`, `offset`, `gain` and
// `locked` once each; a stem that was ever current stays valid until the matcher is destroyed.
// Removal is meaningful only while `locked` is set and `current` is not null; the stem frame
// of source time t is (t - offset) x the stem's sample rate.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demusic/StemFile.h"
#include "demusic/StemFit.h"

namespace orvane {

enum DeMusicStatus : int {
    kDeMusicIdle = 0,       // nothing requested
    kDeMusicRequested = 1,  // a source waits for the worker
    kDeMusicRendering = 2,  // the worker renders or loads
    kDeMusicLoaded = 3,     // a stem is current, not aligned
    kDeMusicMatched = 4,    // aligned and locked
    kDeMusicNoMatch = 5,    // no stem fits the captured audio
    kDeMusicFailed = 6,     // rendering, loading or the cache scan failed
};

class DeMusicFile {
public:
    using Data = StemData;

    // A recently rendered stem offered for matching; its samples are read only when first tried.
    struct Candidate {
        std::string path;
        std::string source;  // from the stem's sidecar, possibly empty
        std::shared_ptr<const Data> data;
        bool unusable = false;  // did not load
    };

    static constexpr int kMaxCandidates = 8;
    static constexpr double kRendererTimeoutSeconds = 1200.0;
    static constexpr double kLockErrorLimit = 0.02;
    static constexpr int kMinLockPoints = 16;
    static constexpr int kMinObservedFrames = 16;
    static constexpr std::uint64_t kStrideWithStem = 8;
    static constexpr std::uint64_t kStrideWithoutStem = 128;

    DeMusicFile();
    ~DeMusicFile();  // stops and joins the worker; a running renderer is killed
    DeMusicFile(const DeMusicFile&) = delete;
    DeMusicFile& operator=(const DeMusicFile&) = delete;

    // Main thread. Starts the worker unless one exists.
    void activate();
    // Hands a source file to the worker. Dropped while a render runs.
    void request(const std::string& source);
    // From saved state: an empty path only makes sure the worker runs.
    void restore(const std::string& source);
    // The source associated now (saved with the plug-in's state).
    std::string sourcePath() const;

    // Audio thread, once per block while de-music is in use. Never allocates, locks or waits.
    template <class T>
    void observe(const T* L, const T* R, int n, double sampleRate, double positionSeconds, bool playing);
    // Audio thread, offline renders only: waits while the worker renders the requested stem or
    // fits the first capture of a stem not aligned yet, so an offline render is aligned from its
    // first captured block.
    void waitForWorkerOffline();

    std::atomic<int> status{kDeMusicIdle};
    std::atomic<double> matchError{1.0};
    std::atomic<double> lockError{0.0};
    std::atomic<bool> stop{false};

    std::atomic<const Data*> current{nullptr};
    std::atomic<double> offset{0.0};  // seconds: stem time = source time - offset
    std::atomic<double> gain{1.0};
    std::atomic<bool> locked{false};

    std::atomic<int> capturePending{0};

private:
    void run();
    void discover();
    void matchCandidates();
    // Fits the capture against `d`; when it matches, and neither a request came nor the current
    // stem moved from `expected` since `generation`, makes `d` current and locks. True when locked.
    bool match(const std::shared_ptr<const Data>& d, const Data* expected, std::uint64_t generation);
    bool render(const std::string& source);
    // Keeps a validated stem for the matcher's lifetime and, when asked, makes it current.
    void keep(const std::shared_ptr<const Data>& d, bool makeCurrent);
    void startWorkerLocked();
    std::shared_ptr<const Data> owned(const Data* d) const;

    std::thread worker;
    std::atomic<bool> workerRunning{false};
    // Set while the worker fits a capture an offline render waits for: the fit publishes its
    // outcome before it clears capturePending, and the wait must last until both are done.
    std::atomic<bool> waitedFitRunning{false};
    std::atomic<std::uint64_t> requests{0};
    mutable std::mutex mutex;
    std::string pendingSource;
    std::string source;
    bool pending = false;
    std::vector<std::shared_ptr<const Data>> loaded;  // every stem ever current

    float capture[stemfit::kPoints] = {};
    double captureTime = 0.0;
    double captureRate = 48000.0;
    const Data* captureData = nullptr;
    std::uint64_t blockCount = 0;

    std::vector<Candidate> candidates;  // worker only
};

template <class T>
void DeMusicFile::observe(const T* L, const T* R, int n, double rate, double t, bool playing) {
    using stemfit::inputPoint;
    using stemfit::kPoints;
    if (!playing || n < kMinObservedFrames) return;
    const int c = n < kPoints ? n : kPoints;
    const Data* d = current.load(std::memory_order_acquire);

    if (d && locked.load(std::memory_order_acquire)) {
        const double p0 = (t - offset.load(std::memory_order_relaxed)) * d->sampleRate;
        const double s = c * (d->sampleRate / rate) / kPoints;
        const double g = gain.load(std::memory_order_relaxed);
        double ee = 0.0, xx = 0.0;
        int counted = 0;
        for (int k = 0; k < kPoints; ++k) {
            const double p = p0 + k * s;
            if (!(p >= 0.0) || p >= static_cast<double>(d->frames)) continue;
            const float x = inputPoint(L, R, n, double(k) * c / kPoints);
            const double e = x - g * stemfit::mixPoint(*d, p);
            ee += e * e;
            xx += double(x) * x;
            ++counted;
        }
        const double ratio = xx > stemfit::kSilentEnergy ? ee / xx : 0.0;
        lockError.store(ratio, std::memory_order_relaxed);
        if (!(counted >= kMinLockPoints && xx > stemfit::kSilentEnergy && ratio > kLockErrorLimit)) return;
        locked.store(false, std::memory_order_release);
        status.store(kDeMusicLoaded, std::memory_order_release);
        blockCount = 0;
    }

    if (capturePending.load(std::memory_order_acquire) != 0) return;
    float points[kPoints];
    double energy = 0.0;
    for (int k = 0; k < kPoints; ++k) {
        points[k] = inputPoint(L, R, n, double(k) * c / kPoints);
        energy += double(points[k]) * points[k];
    }
    if (energy < stemfit::kSilentEnergy) {
        blockCount = 0;
        return;
    }
    const std::uint64_t before = blockCount++;
    if (before % (d ? kStrideWithStem : kStrideWithoutStem) != 0) return;
    for (int k = 0; k < kPoints; ++k) capture[k] = points[k];
    captureTime = t;
    captureRate = rate * kPoints / c;
    captureData = d;
    capturePending.store(1, std::memory_order_release);
}

}  // namespace orvane
