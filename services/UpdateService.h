#pragma once
// The process-wide check for a newer version: one HTTPS request at a time for the version
// manifest, throttled, with its outcome kept in a Snapshot for the editor's updates panel.
//
// check() and snapshot() are called on the host's main thread; the request runs on the service's
// own thread, which the service aborts and joins when it is destroyed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/UpdateManifest.h"

namespace orvane::updates {

struct UpdateConfig {
    Site site;
    long connectTimeoutMs = 6000;
    long idleTimeoutMs = 6000;   // the request time-out: longest wait for the next byte
    long totalTimeoutMs = 8000;  // the resource time-out: the whole check
    // Trust and routing for tests only; empty in the plug-in (system trust, real address).
    std::string caFile;
    std::string connectTo;
    // Steady clock in nanoseconds; the throttle reads it.
    std::function<std::int64_t()> clockNs;
};

class UpdateService {
public:
    static constexpr std::int64_t kForcedIntervalNs = 2'000'000'000;
    static constexpr std::int64_t kUnforcedIntervalNs = 86'400'000'000'000;

    // The service every plug-in instance in the process shares, made on first use and destroyed
    // at exit.
    static UpdateService& shared();
    // The build's update site, time-outs and the steady clock.
    static UpdateConfig defaultConfig();

    explicit UpdateService(UpdateConfig config);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Starts a check of the manifest against the installed version and returns at once; true when
    // a request started. Nothing happens while a check runs, within 2 seconds of the last start
    // (forced) or within 24 hours of it (unforced).
    bool check(const std::string& installed, bool force);
    // A copy of the last outcome, taken under the lock.
    Snapshot snapshot() const;

private:
    void run(std::string installed);

    const UpdateConfig config;
    mutable std::mutex mutex;
    Snapshot current;                       // guarded by mutex
    std::optional<std::int64_t> lastCheck;  // start of the last check; guarded by mutex
    std::thread worker;                     // touched by the main thread only
    std::atomic<bool> abort{false};
};

}  // namespace orvane::updates
