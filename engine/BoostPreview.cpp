#include "engine/BoostPreview.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvane {

namespace {

constexpr std::uint64_t kRingMask = BoostPreview::kRingFrames - 1;
constexpr std::uint64_t kBucketMask = PreviewResult::kBuckets - 1;
// How often a long render looks whether it has become pointless (shutdown or new generation).
constexpr std::uint64_t kAbandonCheckFrames = 65536;

void zeroBuckets(PreviewResult& r) {
    std::fill(std::begin(r.peakIn), std::end(r.peakIn), 0.0f);
    std::fill(std::begin(r.peakOut), std::end(r.peakOut), 0.0f);
    std::fill(std::begin(r.powerIn), std::end(r.powerIn), 0.0f);
    std::fill(std::begin(r.powerOut), std::end(r.powerOut), 0.0f);
}

inline void raise(float& peak, float v) {
    if (v > peak) peak = v;
}

}  // namespace

BoostPreview::BoostPreview() : ring(new Frame[kRingFrames]) {
    // Write every element once so each page of the ring is mapped now, not on the audio thread.
    for (std::uint64_t i = 0; i < kRingFrames; ++i) {
        ring[i].L.store(0.0f, std::memory_order_relaxed);
        ring[i].R.store(0.0f, std::memory_order_relaxed);
        ring[i].dryL.store(0.0f, std::memory_order_relaxed);
        ring[i].dryR.store(0.0f, std::memory_order_relaxed);
    }
    result.settings = request.settings;
    startThread();  // last: everything the worker uses is in place
}

BoostPreview::~BoostPreview() {
    {
        // Under the lock, so a worker about to wait sees it.
        std::lock_guard<std::mutex> lock(mutex);
        stop.store(true);
    }
    wake.notify_all();
    joinThread();
}

void BoostPreview::prepare() {
    written = 0;
    published.store(0, std::memory_order_relaxed);
    // The unfetched result is cleared and the generation bumped in one step under the lock, so
    // the worker can never publish a result that shows up under the new generation; the release
    // makes the zeroed counter visible to a worker that reads the new generation.
    std::lock_guard<std::mutex> lock(mutex);
    ready = false;
    handled = requested;
    generation.fetch_add(1, std::memory_order_release);
}

void BoostPreview::post(const PreviewRequest& r) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        request = r;
        ++requested;
    }
    wake.notify_one();
}

bool BoostPreview::tryFetch(PreviewResult& out) {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (!ready || result.generation != generation.load(std::memory_order_acquire)) return false;
    out = result;
    ready = false;
    return true;
}

bool BoostPreview::sameSettings(const orvane::LevelerSettings& a, const orvane::LevelerSettings& b) {
    return a.threshold == b.threshold && a.ratio == b.ratio && a.attack == b.attack &&
           a.release == b.release && a.knee == b.knee && a.makeup == b.makeup && a.mix == b.mix &&
           a.bypass == b.bypass && a.upward_on == b.upward_on && a.delta_listen == b.delta_listen &&
           a.hold == b.hold && a.gate_threshold == b.gate_threshold && a.expand_ratio == b.expand_ratio &&
           a.sidechain_hz == b.sidechain_hz && a.limit_ceiling == b.limit_ceiling && a.warmth == b.warmth &&
           a.gate_on == b.gate_on && a.expand_on == b.expand_on && a.sidechain_on == b.sidechain_on &&
           a.limit_on == b.limit_on && a.warmth_on == b.warmth_on &&
           a.limiter_section_active == b.limiter_section_active;
}

void BoostPreview::run() {
    for (;;) {
        PreviewRequest r;
        std::uint64_t taken = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stop.load() || requested != handled; });
            if (stop.load()) return;
            r = request;
            taken = requested;
        }

        // Generation first: a worker that sees the new generation also sees the reset counter.
        const std::uint64_t g = generation.load(std::memory_order_acquire);
        const std::uint64_t p = published.load(std::memory_order_acquire);
        const bool finished = render(r, g, p);

        std::lock_guard<std::mutex> lock(mutex);
        handled = taken;
        if (finished && g == generation.load(std::memory_order_acquire)) {
            result = working;
            ready = true;
        }
    }
}

bool BoostPreview::render(const PreviewRequest& r, std::uint64_t g, std::uint64_t publishedFrames) {
    const std::uint64_t bucketFrames = static_cast<std::uint64_t>(std::max(r.bucketSamples, 1));
    const std::uint64_t endBucket = publishedFrames / bucketFrames;
    const std::uint64_t end = endBucket * bucketFrames;
    const double wanted = r.windowSeconds * r.sampleRate / static_cast<double>(bucketFrames);
    std::uint64_t nBuckets = 1;  // also for a non-finite or zero window
    if (wanted >= static_cast<double>(PreviewResult::kBuckets)) {
        nBuckets = PreviewResult::kBuckets;
    } else if (wanted >= 1.0) {
        nBuckets = static_cast<std::uint64_t>(wanted);
    }
    const std::uint64_t windowFrames = nBuckets * bucketFrames;
    const std::uint64_t start = end > windowFrames ? end - windowFrames : 0;

    // Continue where the last render stopped only when nothing about it changed and the frames
    // since then fit in the window; otherwise start over with a freshly prepared leveler.
    const bool carryOn = previous.valid && previous.generation == g &&
                         previous.bucketSamples == r.bucketSamples &&
                         previous.windowSeconds == r.windowSeconds && previous.sampleRate == r.sampleRate &&
                         sameSettings(previous.settings, r.settings) && end >= previous.end &&
                         end - previous.end <= windowFrames;
    std::uint64_t from = previous.end;
    if (!carryOn) {
        zeroBuckets(working);
        leveler.prepare(r.sampleRate > 1.0 ? r.sampleRate : 1.0, kRenderPart);
        limiter.prepare(r.sampleRate > 1.0 ? r.sampleRate : 1.0, kRenderPart);
        from = start;
    }
    previous.valid = false;  // until this render completes

    const orvane::LevelerSettings& s = r.settings;
    const PeakGuard::Settings limiterSettings{s.limiter_section_active && s.limit_on, s.limit_ceiling};
    const float perFrame = 1.0f / static_cast<float>(bucketFrames);
    std::uint64_t sinceCheck = 0;
    for (std::uint64_t first = from; first < end; first += kRenderPart) {
        sinceCheck += kRenderPart;
        if (sinceCheck >= kAbandonCheckFrames) {
            sinceCheck = 0;
            if (stop.load(std::memory_order_relaxed) || generation.load(std::memory_order_relaxed) != g)
                return false;
        }
        const int n = static_cast<int>(std::min<std::uint64_t>(kRenderPart, end - first));
        for (int k = 0; k < n; ++k) {
            const Frame& f = ring[(first + static_cast<std::uint64_t>(k)) & kRingMask];
            partL[k] = f.L.load(std::memory_order_relaxed);
            partR[k] = f.R.load(std::memory_order_relaxed);
            // The delta view measures the leveler's change against its own input.
            partDryL[k] = s.delta_listen ? partL[k] : f.dryL.load(std::memory_order_relaxed);
            partDryR[k] = s.delta_listen ? partR[k] : f.dryR.load(std::memory_order_relaxed);
        }
        ModuleBlock block{n, {partL, partR}, {partDryL, partDryR}, {}, {}};
        leveler.process(block, s);
        limiter.process(block, limiterSettings);
        for (int k = 0; k < n; ++k) {
            const std::uint64_t i = first + static_cast<std::uint64_t>(k);
            const std::uint64_t slot = (i / bucketFrames) & kBucketMask;
            if (i % bucketFrames == 0) {
                working.peakIn[slot] = working.peakOut[slot] = working.powerIn[slot] =
                    working.powerOut[slot] = 0.0f;
            }
            float L = partL[k], R = partR[k];
            const float dryL = partDryL[k], dryR = partDryR[k];
            if (s.delta_listen) {
                L -= dryL;
                R -= dryR;
            }
            working.powerIn[slot] += (dryL * dryL + dryR * dryR) * 0.5f * perFrame;
            working.powerOut[slot] += (L * L + R * R) * 0.5f * perFrame;
            raise(working.peakIn[slot], std::max(std::abs(dryL), std::abs(dryR)));
            raise(working.peakOut[slot], std::max(std::abs(L), std::abs(R)));
        }
    }

    working.endBucket = endBucket;
    working.generation = g;
    working.settings = s;
    previous = PreviousRender{true, s, end, r.bucketSamples, r.windowSeconds, r.sampleRate, g};
    return true;
}

}  // namespace orvane
