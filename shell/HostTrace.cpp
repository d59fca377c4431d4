#include "shell/HostTrace.h"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/Files.h"

namespace orvane {

namespace {

// Names tried when earlier files of the same name are left in the shared folder.
constexpr int kMaxNameAttempts = 64;
constexpr unsigned kFileMode = 0600;

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// A comma and the value with 12 significant digits. std::to_chars never reads the process
// locale: a host's decimal comma would split the field in two.
void writeNumber(std::FILE* file, double value) {
    char text[40];
    text[0] = ',';
    const auto written = std::to_chars(text + 1, text + sizeof text, value, std::chars_format::general, 12);
    std::fwrite(text, 1, static_cast<std::size_t>(written.ptr - text), file);
}

}  // namespace

std::atomic<std::uint32_t> HostTrace::nextInstance{0};

bool HostTrace::enabledBy(const char* value) { return value && std::strcmp(value, "1") == 0; }

std::string HostTrace::defaultFolder() {
    // A relative $TMPDIR would put the file wherever the host happens to run.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec || !folder.is_absolute() ? std::string("/tmp") : folder.string();
}

std::string HostTrace::diagnosticPath(const std::string& name) {
    return (std::filesystem::path(defaultFolder()) / name).string();
}

HostTrace::HostTrace() : HostTrace(enabledBy(std::getenv(kEnvironmentVariable)), defaultFolder()) {}

HostTrace::HostTrace(bool enabled, const std::string& folder) {
    if (enabled) open(folder);
}

void HostTrace::open(const std::string& folder) {
    // The folder is shared with other users: the file is made new (never an existing file or a
    // symbolic link planted under its name) and readable by its owner only.
    for (int attempt = 0; attempt < kMaxNameAttempts && !file; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "orvane-poc-host-%d-%u.csv", static_cast<int>(::getpid()),
                      nextInstance.fetch_add(1));
        filePath = (std::filesystem::path(folder) / name).string();
        file = files::createExclusive(filePath, kFileMode);
    }
    if (!file) {
        filePath.clear();
        return;
    }
    ring = std::make_unique<Entry[]>(kRingSize);
    std::fputs(kHeader, file);
    record(kOpened);
}

HostTrace::~HostTrace() {
    if (!file) return;
    record(kDestroyed);
    drain();
    std::fclose(file);
}

void HostTrace::store(int event, double a, double b, double c, double d) noexcept {
    const std::uint64_t index = written.fetch_add(1, std::memory_order_relaxed);
    Entry& e = ring[index % kRingSize];
    // Claim the slot unless a newer record already holds it (this one is then lost, and the
    // drain counts it as dropped). A writer that laps a slower one takes the slot over.
    const std::uint64_t mine = kBusy | index;
    std::uint64_t current = e.sequence.load(std::memory_order_relaxed);
    do {
        if (current != 0 && indexOf(current) >= index) return;
    } while (!e.sequence.compare_exchange_weak(current, mine, std::memory_order_relaxed));
    // Keeps the field stores below after the claim for a reader.
    std::atomic_thread_fence(std::memory_order_release);
    e.timeNs.store(steadyNs(), std::memory_order_relaxed);
    e.thread.store(static_cast<std::uint64_t>(::pthread_self()), std::memory_order_relaxed);
    e.event.store(event, std::memory_order_relaxed);
    e.a.store(a, std::memory_order_relaxed);
    e.b.store(b, std::memory_order_relaxed);
    e.c.store(c, std::memory_order_relaxed);
    e.d.store(d, std::memory_order_relaxed);
    // Published last, and only while the slot is still this record's.
    std::uint64_t expected = mine;
    e.sequence.compare_exchange_strong(expected, index + 1, std::memory_order_release,
                                       std::memory_order_relaxed);
}

void HostTrace::drain() {
    if (!file) return;
    const std::uint64_t w = written.load(std::memory_order_acquire);
    std::uint64_t r = drained;
    std::uint64_t lost = 0;
    if (w - r > kRingSize) {
        lost = w - r - kRingSize;
        r = w - kRingSize;
    }
    auto reportLost = [&] {
        if (lost) std::fprintf(file, "# dropped,%llu\n", static_cast<unsigned long long>(lost));
        lost = 0;
    };
    while (r < w) {
        const Entry& e = ring[r % kRingSize];
        const std::uint64_t sequence = e.sequence.load(std::memory_order_acquire);
        if (sequence != r + 1) {
            // A newer record took the slot: this one is lost. Otherwise it is not written yet.
            if (sequence != 0 && indexOf(sequence) > r) {
                ++lost;
                ++r;
                continue;
            }
            break;
        }
        const std::uint64_t timeNs = e.timeNs.load(std::memory_order_relaxed);
        const std::uint64_t thread = e.thread.load(std::memory_order_relaxed);
        const int event = e.event.load(std::memory_order_relaxed);
        const double a = e.a.load(std::memory_order_relaxed), b = e.b.load(std::memory_order_relaxed);
        const double c = e.c.load(std::memory_order_relaxed), d = e.d.load(std::memory_order_relaxed);
        // A writer that took the slot meanwhile has changed the sequence: read it again next time.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (e.sequence.load(std::memory_order_relaxed) != r + 1) break;
        reportLost();
        std::fprintf(file, "%llu,%llu,%llu,%d", static_cast<unsigned long long>(r),
                     static_cast<unsigned long long>(timeNs), static_cast<unsigned long long>(thread), event);
        for (const double value : {a, b, c, d}) writeNumber(file, value);
        std::fputc('\n', file);
        ++r;
    }
    reportLost();
    drained = r;
    std::fflush(file);
}

}  // namespace orvane
