#pragma once
// The opt-in trace of host calls and a few internal events, for diagnosing how hosts drive the
// plug-in. Off unless ORVANE_HOST_TRACE is exactly "1" when the instance is made; then records go
// lock-free into a ring from any thread (the audio thread included) and the main thread drains
// them to a CSV file in the system's temporary folder.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace orvane {

class HostTrace {
public:
    static constexpr std::uint64_t kRingSize = 16384;
    static constexpr const char* kEnvironmentVariable = "ORVANE_HOST_TRACE";
    static constexpr const char* kHeader = "sequence,time_ns,thread,event,a,b,c,d\n";

    // Events of the trace (a-d as the recording point documents them).
    enum Event : int {
        kOpened = 1,
        kDestroyed = 2,
        kSetupEnter = 3,
        kSetupLeave = 4,
        kActiveEnter = 5,
        kActiveLeave = 6,
        kSetProcessing = 7,
        kResetEnter = 8,
        kResetDone = 9,
        kProcessEnter = 10,
        kProcessLeave = 11,
        kLatencyBefore = 12,
        kLatencyAfter = 13,
        kCleanReady = 14,
        kWavePlot = 15,
        kBlockDeMusic = 16,
        kBlockDeMusicMatch = 17,
        kBlockTransport = 18,
        kBlockSource = 20,
    };

    // True only for the exact text "1".
    static bool enabledBy(const char* environmentValue);
    // The folder trace files go to: the system's temporary folder ($TMPDIR when it names an
    // absolute folder that exists, else /tmp).
    static std::string defaultFolder();
    // A file name joined to the trace folder.
    static std::string diagnosticPath(const std::string& name);

    // Reads ORVANE_HOST_TRACE and, when it is "1", opens a new trace file in the default folder.
    HostTrace();
    // Opens a new trace file in folder when enabled (tests choose the folder).
    HostTrace(bool enabled, const std::string& folder);
    // Records the last event, drains and closes the file.
    ~HostTrace();
    HostTrace(const HostTrace&) = delete;
    HostTrace& operator=(const HostTrace&) = delete;

    bool on() const { return file != nullptr; }
    const std::string& path() const { return filePath; }

    // Any thread: one atomic add and a few stores; nothing at all while the trace is off.
    void record(int event, double a = 0.0, double b = 0.0, double c = 0.0, double d = 0.0) noexcept {
        if (file) store(event, a, b, c, d);
    }
    // Main thread only: writes every complete record to the file, in order.
    void drain();

    // Records claimed so far.
    std::uint64_t recorded() const { return written.load(std::memory_order_relaxed); }

private:
    // Every field is an atomic: the main thread reads slots while other threads write them.
    // A record is complete when its sequence is its index + 1, stored last with release; while
    // it is being written the sequence is kBusy | index; 0 means never written.
    struct Entry {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> timeNs{0};
        std::atomic<std::uint64_t> thread{0};
        std::atomic<std::int32_t> event{0};
        std::atomic<double> a{0.0}, b{0.0}, c{0.0}, d{0.0};
    };

    static constexpr std::uint64_t kBusy = std::uint64_t{1} << 63;
    // The record index a sequence value names.
    static std::uint64_t indexOf(std::uint64_t sequence) {
        return (sequence & kBusy) ? sequence & ~kBusy : sequence - 1;
    }

    void open(const std::string& folder);
    void store(int event, double a, double b, double c, double d) noexcept;

    std::unique_ptr<Entry[]> ring;  // made only when the trace is on
    std::atomic<std::uint64_t> written{0};
    std::uint64_t drained = 0;
    std::FILE* file = nullptr;
    std::string filePath;

    // Numbers the trace files of this process.
    static std::atomic<std::uint32_t> nextInstance;
};

}  // namespace orvane
