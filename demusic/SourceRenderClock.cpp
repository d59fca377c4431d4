#include "demusic/SourceRenderClock.h"

#include <cmath>

namespace orvane {

namespace {
constexpr double kCloseSamples = 0.5;
constexpr double kMinRate = 1.0 / 32.0;
constexpr double kMaxRate = 32.0;

bool close(double a, double b) { return std::fabs(a - b) < kCloseSamples; }
}  // namespace

bool SourceRenderClock::usable(double h) { return h != -1.0 && std::isfinite(h); }

double SourceRenderClock::process(double h, int n, bool rendering) {
    discontinuity = false;
    // An empty block is no evidence of anything; taking it as one would make the next real block
    // look like a jump.
    if (n <= 0) return position;
    const bool hostUsable = usable(h);
    if (!rendering) {
        running = false;
        return hostUsable ? h : position;
    }

    if (resetRequested.exchange(false, std::memory_order_acq_rel)) {
        position = hostUsable ? h : 0.0;
        rate = 1.0;
        discontinuity = true;
    } else if (!hostUsable) {
        if (running) {
            position += lastBlockSize;  // free-run
        } else {
            position = 0.0;
            rate = 1.0;
            discontinuity = true;
        }
    } else if (!running) {
        position = h;
        rate = 1.0;
        discontinuity = true;
    } else {
        const double d = h - lastHostPosition;
        const double block = static_cast<double>(lastBlockSize);
        if (close(d, 0.0) || close(d, block)) {
            position += block;  // the host stalled or kept pace: advance by whole blocks
        } else {
            const double g = lastBlockSize > 0 ? d / block : 0.0;
            if (g >= kMinRate && g <= kMaxRate) {
                if (!close(d, block * rate)) discontinuity = true;
                rate = g;
            } else {
                discontinuity = true;
                rate = 1.0;
            }
            position = h;
        }
        if (close(d, block)) rate = 1.0;
    }

    if (hostUsable) lastHostPosition = h;
    lastBlockSize = n;
    running = true;
    return position;
}

}  // namespace orvane
