#include "demusic/DeMusicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "demusic/RendererProcess.h"
#include "demusic/SharedStems.h"
#include "demusic/StemCache.h"

namespace orvane {

namespace {
constexpr auto kWorkerPoll = std::chrono::milliseconds(10);
constexpr auto kOfflinePoll = std::chrono::milliseconds(1);
constexpr const char* kPartialSuffix = ".partial";
}  // namespace

DeMusicFile::DeMusicFile() = default;

DeMusicFile::~DeMusicFile() {
    stop.store(true, std::memory_order_release);
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = std::move(worker);
    }
    if (running.joinable()) running.join();
}

void DeMusicFile::startWorkerLocked() {
    if (worker.joinable() || stop.load(std::memory_order_acquire)) return;
    try {
        workerRunning.store(true, std::memory_order_release);
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        workerRunning.store(false, std::memory_order_release);
        status.store(kDeMusicFailed, std::memory_order_release);
    }
}

void DeMusicFile::activate() {
    std::lock_guard<std::mutex> lock(mutex);
    startWorkerLocked();
}

void DeMusicFile::request(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (status.load(std::memory_order_acquire) == kDeMusicRendering) return;
    requests.fetch_add(1, std::memory_order_acq_rel);
    source = path;
    pendingSource = path;
    pending = true;
    current.exchange(nullptr, std::memory_order_acq_rel);
    locked.exchange(false, std::memory_order_acq_rel);
    status.store(kDeMusicRequested, std::memory_order_release);
    startWorkerLocked();
}

void DeMusicFile::restore(const std::string& path) {
    if (path.empty())
        activate();
    else
        request(path);
}

std::string DeMusicFile::sourcePath() const {
    std::lock_guard<std::mutex> lock(mutex);
    return source;
}

void DeMusicFile::waitForWorkerOffline() {
    // Waited for: the stem being rendered or loaded, and the first fit of a stem not aligned yet.
    // Once a fit has found no match, later captures are fitted beside the render, not waited for:
    // each exhaustive search of a long stem takes seconds.
    auto busy = [this] {
        const int s = status.load(std::memory_order_acquire);
        return s == kDeMusicRequested || s == kDeMusicRendering ||
               (s == kDeMusicLoaded && capturePending.load(std::memory_order_acquire) != 0) ||
               waitedFitRunning.load(std::memory_order_acquire);
    };
    while (busy() && workerRunning.load(std::memory_order_acquire) && !stop.load(std::memory_order_acquire))
        std::this_thread::sleep_for(kOfflinePoll);
}

// ---------------------------------------------------------------- worker

void DeMusicFile::run() {
    try {
        discover();
    } catch (...) {
        status.store(kDeMusicFailed, std::memory_order_release);
    }
    while (!stop.load(std::memory_order_acquire)) {
        std::string next;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending) {
                next = std::move(pendingSource);
                pendingSource.clear();
                pending = false;
            }
        }
        if (!next.empty()) {
            status.store(kDeMusicRendering, std::memory_order_release);
            bool ok = false;
            try {
                ok = render(next);
            } catch (...) {
                ok = false;
            }
            if (!ok) status.store(kDeMusicFailed, std::memory_order_release);
        }
        if (capturePending.load(std::memory_order_acquire) == 1) {
            if (status.load(std::memory_order_acquire) == kDeMusicLoaded)
                waitedFitRunning.store(true, std::memory_order_release);
            try {
                matchCandidates();
            } catch (...) {
                // Out of memory while loading a candidate: this capture matched nothing.
            }
            capturePending.store(0, std::memory_order_release);
            waitedFitRunning.store(false, std::memory_order_release);
        }
        std::this_thread::sleep_for(kWorkerPoll);
    }
    workerRunning.store(false, std::memory_order_release);
}

void DeMusicFile::discover() {
    // Only the names and sources are taken now; a candidate's samples are read when a capture
    // is first tried against it, and shared with every other instance that uses the same file.
    for (const stemcache::Entry& e : stemcache::listStems(stemcache::cacheDirectory())) {
        if (stop.load(std::memory_order_acquire) || int(candidates.size()) >= kMaxCandidates) break;
        const int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        std::uint8_t header[stemfile::kHeaderBytes];
        stemfile::Header h;
        const bool valid = ::read(fd, header, sizeof header) == ssize_t(sizeof header) &&
                           stemfile::parseHeader(header, sizeof header, h) &&
                           ::lseek(fd, 0, SEEK_END) >= off_t(stemfile::requiredBytes(h));
        ::close(fd);
        if (valid) candidates.push_back({e.path, stemcache::readSidecar(e.path), nullptr, false});
    }
}

std::shared_ptr<const DeMusicFile::Data> DeMusicFile::owned(const Data* d) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& p : loaded)
        if (p.get() == d) return p;
    return nullptr;
}

bool DeMusicFile::match(const std::shared_ptr<const Data>& d, const Data* expected,
                        std::uint64_t generation) {
    const stemfit::Fit fit =
        stemfit::search(*d, capture, captureRate,
                        (captureTime - offset.load(std::memory_order_relaxed)) * d->sampleRate, &stop);
    matchError.store(fit.error, std::memory_order_relaxed);
    if (!fit.matched() || stop.load(std::memory_order_acquire)) return false;
    // A request since the capture, or a stem that changed meanwhile: this fit belongs to nothing.
    if (requests.load(std::memory_order_acquire) != generation ||
        current.load(std::memory_order_acquire) != expected)
        return false;
    if (expected != d.get()) {
        keep(d, false);
        current.store(d.get(), std::memory_order_release);
    }
    offset.store(captureTime - fit.position / d->sampleRate, std::memory_order_relaxed);
    gain.store(fit.gain, std::memory_order_relaxed);
    locked.store(true, std::memory_order_release);
    status.store(kDeMusicMatched, std::memory_order_release);
    return true;
}

void DeMusicFile::matchCandidates() {
    // The current stem comes first: it is the one the user chose, and one failed fit must not
    // drop it.
    const std::uint64_t generation = requests.load(std::memory_order_acquire);
    const Data* now = current.load(std::memory_order_acquire);
    const Data* captured = captureData;
    // A capture taken while the stem was still rendering is tried against it too.
    std::shared_ptr<const Data> first =
        now && (captured == now || captured == nullptr) ? owned(now) : nullptr;
    if (first && match(first, now, generation)) return;

    for (Candidate& c : candidates) {
        if (stop.load(std::memory_order_acquire)) return;
        if (c.unusable) continue;
        if (!c.data) c.data = sharedstems::load(c.path, &stop);
        if (!c.data) {
            c.unusable = !stop.load(std::memory_order_acquire);
            continue;
        }
        if (c.data.get() == captured) continue;
        if (match(c.data, now, generation)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                source = c.source;
            }
            // Aligned now: the other candidates are read again only if the lock is lost.
            for (Candidate& other : candidates) other.data.reset();
            return;
        }
    }
    // Nothing matched: the chosen stem (and the source saved with the state) stay as they are.
    status.store(kDeMusicNoMatch, std::memory_order_release);
}

void DeMusicFile::keep(const std::shared_ptr<const Data>& d, bool makeCurrent) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool known = false;
        for (const auto& p : loaded) known = known || p == d;
        if (!known) loaded.push_back(d);
    }
    if (!makeCurrent) return;
    locked.store(false, std::memory_order_release);
    current.store(d.get(), std::memory_order_release);
    status.store(kDeMusicLoaded, std::memory_order_release);
}

bool DeMusicFile::render(const std::string& path) {
    if (!acceptableSource(path)) return false;
    const std::string stem = stemcache::cachePath(path);
    if (stem.empty()) return false;

    if (auto cached = sharedstems::load(stem, &stop)) {
        keep(cached, true);
        stemcache::writeSidecar(stem, path);
        return true;
    }

    // The renderer writes to a path of its own; only a valid stem from a renderer that exited 0
    // is renamed into place, so no instance ever reads a half-written stem.
    std::string partial = stem + ".XXXXXX" + kPartialSuffix;
    const int fd =
        ::mkstemps(partial.data(), static_cast<int>(std::char_traits<char>::length(kPartialSuffix)));
    if (fd < 0) return false;
    ::close(fd);
    struct Cleanup {
        const std::string& path;
        ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{partial};

    RendererProcess renderer;
    if (!renderer.start(rendererProgramPath(), path, partial, stemcache::logPath(stem))) return false;
    if (renderer.wait(stop, kRendererTimeoutSeconds) != RendererProcess::Outcome::Succeeded) return false;

    const int in = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    std::shared_ptr<const Data> data = stemfile::read(in, &stop);
    ::close(in);
    if (!data || ::rename(partial.c_str(), stem.c_str()) != 0) return false;
    keep(sharedstems::adopt(stem, data), true);
    stemcache::writeSidecar(stem, path);
    return true;
}

}  // namespace orvane
