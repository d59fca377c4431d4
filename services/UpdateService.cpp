#include "services/UpdateService.h"

#include <chrono>

#include "platform/net/HttpsGet.h"

namespace orvane::updates {

namespace {

// Refuses what the manifest's rules refuse while the response arrives.
class ManifestFetch final : public net::HttpsHandler {
public:
    explicit ManifestFetch(std::string manifestUrl) : manifestUrl(std::move(manifestUrl)) {}

    bool onResponse(long status, long long contentLength) override {
        if (status != 200 || contentLength > static_cast<long long>(kMaxBodyBytes))
            return refuse(kCannotCheck);
        return true;
    }
    bool onData(const char* data, std::size_t size) override {
        if (body.size() + size > kMaxBodyBytes) return refuse(kInvalidResponse);
        body.append(data, size);
        return true;
    }
    bool onRedirect(const std::string& target) override {
        return target == manifestUrl ? true : refuse(kCannotCheck);
    }

    const std::string manifestUrl;
    std::string body;
    std::optional<std::string> failure;

private:
    bool refuse(const char* message) {
        failure = message;
        return false;
    }
};

}  // namespace

UpdateService& UpdateService::shared() {
    static UpdateService service(defaultConfig());
    return service;
}

UpdateConfig UpdateService::defaultConfig() {
    UpdateConfig config;
    config.site = Site{ORVANE_UPDATE_SITE_HOST, ORVANE_UPDATE_DOWNLOAD_HOST, ORVANE_UPDATE_PRODUCT_PAGE};
    config.clockNs = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    };
    return config;
}

UpdateService::UpdateService(UpdateConfig cfg) : config(std::move(cfg)) {
    // The TLS library's exit-time cleanup must run after this destructor has joined the request
    // thread (else that thread's TLS state is freed under it): register it before ours.
    net::initialiseHttps();
}

UpdateService::~UpdateService() {
    abort.store(true);
    if (worker.joinable()) worker.join();
}

Snapshot UpdateService::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

bool UpdateService::check(const std::string& installed, bool force) {
    const std::int64_t now = config.clockNs();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current.status == UpdateStatus::Checking) return false;
        const std::int64_t interval = force ? kForcedIntervalNs : kUnforcedIntervalNs;
        if (lastCheck && now - *lastCheck < interval) return false;
        lastCheck = now;
        current.status = UpdateStatus::Checking;
        current.message = kChecking;  // version, link and note stay those of the last result
    }
    // The last request has stored its outcome (the status was not Checking): it is ending.
    if (worker.joinable()) worker.join();
    try {
        worker = std::thread([this, installed] { run(installed); });
    } catch (...) {
        // No thread could be started: the check ends at once, as one without a connection.
        std::lock_guard<std::mutex> lock(mutex);
        current = Snapshot{UpdateStatus::Failed, {}, {}, {}, kNoConnection};
        return false;
    }
    return true;
}

void UpdateService::run(std::string installed) {
    net::HttpsRequest request;
    request.url = config.site.manifestUrl();
    request.headers = {"Accept: application/json"};
    request.connectTimeoutMs = config.connectTimeoutMs;
    request.idleTimeoutMs = config.idleTimeoutMs;
    request.totalTimeoutMs = config.totalTimeoutMs;
    request.caFile = config.caFile;
    request.connectTo = config.connectTo;

    ManifestFetch fetch(request.url);
    const net::HttpsResult result = net::httpsGet(request, fetch, &abort);

    Snapshot outcome;
    outcome.status = UpdateStatus::Failed;
    if (result.outcome == net::HttpsResult::Outcome::Completed && !fetch.failure)
        outcome = evaluateManifest(fetch.body, installed, config.site);
    else
        outcome.message = fetch.failure.value_or(kNoConnection);

    std::lock_guard<std::mutex> lock(mutex);
    current = std::move(outcome);
}

}  // namespace orvane::updates
