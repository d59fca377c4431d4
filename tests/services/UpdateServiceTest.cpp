// The update service against a real HTTPS server on loopback, trusted through a test CA made at
// test time, and its throttle on an injected clock.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include "services/UpdateService.h"
#include "tests/services/TestServer.h"

using namespace orvane::updates;
using namespace std::chrono_literals;

namespace {

const Site kSite{"orvane.example", "downloads.orvane.example", "https://orvane.example/orvanevoice/"};

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A loopback port where nothing listens.
int closedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then
    // reads back into a. The socket never listens, so after close a connection to that port is
    // refused at once instead of running into a timeout.
    bind(s, reinterpret_cast<sockaddr*>(&a), n);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Polls until the status leaves Checking; with no request running it returns the first snapshot.
// After 20 s it gives up and returns the Checking snapshot, so the caller's expectation fails
// instead of the test hanging.
Snapshot waitForResult(const UpdateService& service) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    Snapshot s = service.snapshot();
    while (s.status == UpdateStatus::Checking && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        s = service.snapshot();
    }
    return s;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = std::make_unique<testserver::Certificates>("orvane.example"); }
    static void TearDownTestSuite() { certs.reset(); }

    static UpdateConfig configFor(int port) {
        UpdateConfig config;
        config.site = kSite;
        config.caFile = certs->ca;
        config.connectTo = "orvane.example:443:127.0.0.1:" + std::to_string(port);
        config.connectTimeoutMs = 3000;
        config.idleTimeoutMs = 1000;
        config.totalTimeoutMs = 5000;
        config.clockNs = steadyNs;
        return config;
    }

    static inline std::unique_ptr<testserver::Certificates> certs;
};

}  // namespace

TEST_F(UpdateServiceTest, AnswersOfTheServer) {
    // Inside this test Site means the enumerator and hides the type kSite is declared with.
    // Failure messages print the value as a number: 0 Site, 1 Other, 2 Rogue.
    enum Cert { Site, Other, Rogue };
    struct Case {
        const char* scenario;
        Cert cert;
        UpdateStatus status;
        const char* message;
    };
    // The last two rows repeat the scenario of the first, so only the certificate can turn
    // Available into a failure. big-length and big-unannounced both fail but with different
    // messages, so the status alone would not tell them apart.
    const Case cases[] = {
        {"newer", Site, UpdateStatus::Available, kAvailable},
        {"current", Site, UpdateStatus::UpToDate, kUpToDate},
        {"error500", Site, UpdateStatus::Failed, kCannotCheck},
        {"redirect-same", Site, UpdateStatus::Available, kAvailable},
        {"redirect-other", Site, UpdateStatus::Failed, kCannotCheck},
        {"big-length", Site, UpdateStatus::Failed, kCannotCheck},
        {"big-unannounced", Site, UpdateStatus::Failed, kInvalidResponse},
        {"stall", Site, UpdateStatus::Failed, kNoConnection},
        {"newer", Rogue, UpdateStatus::Failed, kNoConnection},  // untrusted certificate
        {"newer", Other, UpdateStatus::Failed, kNoConnection},  // certificate for another host
    };
    for (const Case& c : cases) {
        const std::string& cert = c.cert == Site    ? certs->siteCert
                                  : c.cert == Other ? certs->otherCert
                                                    : certs->rogueCert;
        const std::string& key = c.cert == Site    ? certs->siteKey
                                 : c.cert == Other ? certs->otherKey
                                                   : certs->rogueKey;
        // A new server and service per case, so no throttle or earlier result carries over. The
        // service is declared last and thus destroyed first, while its server still exists.
        testserver::ManifestServer server(cert, key, c.scenario);
        UpdateService service(configFor(server.port));
        EXPECT_EQ(service.snapshot().status, UpdateStatus::Idle);
        service.check("1.2.17", false);
        const Snapshot s = waitForResult(service);
        EXPECT_EQ(s.status, c.status) << c.scenario << " " << c.cert;
        EXPECT_EQ(s.message, c.message) << c.scenario << " " << c.cert;
        if (c.status == UpdateStatus::Available) {
            EXPECT_EQ(s.version, "1.2.18");
            EXPECT_EQ(s.link, "https://orvane.example/orvanevoice/novidades");
            EXPECT_EQ(s.note, "Melhorias.");
        }
    }
}

TEST_F(UpdateServiceTest, ThrottleCountsFromTheLastStart) {
    std::atomic<std::int64_t> now{1'000'000'000};
    UpdateConfig config = configFor(closedPort());
    // Time moves only when the test stores a new value. The lambda refers to now, which is
    // declared before the service and so outlives it.
    config.clockNs = [&] { return now.load(); };
    UpdateService service(config);
    const std::int64_t start = now;
    // Waits for the outcome so that no later call is refused merely because a request still runs.
    // A refused check must leave the earlier failure in place, which is why one message fits both
    // outcomes.
    auto checkAt = [&](std::int64_t at, bool force) {
        now = at;
        // A refused connection can end the request before the snapshot could show it running.
        const bool started = service.check("1.2.17", force);
        const Snapshot s = waitForResult(service);
        EXPECT_EQ(s.message, kNoConnection);
        return started;
    };
    constexpr std::int64_t second = 1'000'000'000;
    EXPECT_TRUE(checkAt(start, false));
    EXPECT_EQ(service.snapshot().status, UpdateStatus::Failed);
    // Forced and unforced checks have different gaps: 60 s is too soon for an unforced one, while
    // a forced one is refused after 1 s and accepted after 3 s. Times count from start, so the
    // clock steps back here.
    EXPECT_FALSE(checkAt(start + 60 * second, false));
    EXPECT_FALSE(checkAt(start + 1 * second, true));
    EXPECT_TRUE(checkAt(start + 3 * second, true));
    // A failed check holds off the next unforced one for 24 hours from its start.
    EXPECT_FALSE(checkAt(start + 3 * second + UpdateService::kUnforcedIntervalNs - 1, false));
    // One nanosecond after the refused call: a check exactly one interval after the last start is
    // allowed, and that start is the forced one at 3 s, not the first.
    EXPECT_TRUE(checkAt(start + 3 * second + UpdateService::kUnforcedIntervalNs, false));
}

TEST_F(UpdateServiceTest, ACheckWhileOneRunsDoesNothing) {
    testserver::ManifestServer server(certs->siteCert, certs->siteKey, "newer-then-stall");
    std::atomic<std::int64_t> now{1'000'000'000};
    UpdateConfig config = configFor(server.port);
    config.clockNs = [&] { return now.load(); };
    UpdateService service(config);
    service.check("1.2.17", true);
    ASSERT_EQ(waitForResult(service).status, UpdateStatus::Available);

    now += 3'000'000'000;  // T: the stalling request starts
    service.check("1.2.17", true);
    Snapshot s = service.snapshot();
    EXPECT_EQ(s.status, UpdateStatus::Checking);
    EXPECT_EQ(s.message, kChecking);
    EXPECT_EQ(s.version, "1.2.18");  // the last result stays visible while checking
    EXPECT_EQ(s.link, "https://orvane.example/orvanevoice/novidades");

    now += 10'000'000'000;  // T + 10 s, still running: refused, and the throttle keeps T
    service.check("1.2.17", true);
    s = waitForResult(service);
    EXPECT_EQ(s.status, UpdateStatus::Failed);
    EXPECT_EQ(s.message, kNoConnection);
    EXPECT_EQ(s.version, "");  // a failure clears the last result
    EXPECT_EQ(s.link, "");
    EXPECT_EQ(s.note, "");

    now += 1'000'000'000;  // T + 11 s: 2 seconds have passed since T
    service.check("1.2.17", true);
    // Had the refused call at T + 10 s moved the start, only 1 s would have passed and this check
    // would be refused too.
    EXPECT_EQ(service.snapshot().status, UpdateStatus::Checking);
}

TEST_F(UpdateServiceTest, DestroyingTheServiceEndsARunningRequest) {
    testserver::ManifestServer server(certs->siteCert, certs->siteKey, "stall");
    UpdateConfig config = configFor(server.port);
    // Far above the 3 s allowed below, so a timeout cannot be what ends the request.
    config.idleTimeoutMs = 30000;
    config.totalTimeoutMs = 30000;
    auto service = std::make_unique<UpdateService>(config);
    service->check("1.2.17", false);
    std::this_thread::sleep_for(300ms);  // let the request reach the stalled body
    // Without this the test could pass on a request that had already ended.
    ASSERT_EQ(service->snapshot().status, UpdateStatus::Checking);
    const auto before = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST(UpdateServiceDefaults, BuildSettingsAndTimeouts) {
    const UpdateConfig config = UpdateService::defaultConfig();
    EXPECT_FALSE(config.site.siteHost.empty());
    EXPECT_TRUE(linkAllowed(config.site.productPage, config.site)) << config.site.productPage;
    EXPECT_EQ(config.idleTimeoutMs, 6000);
    EXPECT_EQ(config.totalTimeoutMs, 8000);
    // The test CA and the loopback target belong to configFor and must not appear in the default
    // settings.
    EXPECT_TRUE(config.caFile.empty());
    EXPECT_TRUE(config.connectTo.empty());
}
