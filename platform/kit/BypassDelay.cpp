/*
 * Keeps a ring buffer for each of two channels whose length is the delay, so the slot about to be
 * overwritten holds the sample from that many frames ago; process and push advance one shared
 * position per channel.
 */
#include "platform/kit/BypassDelay.h"

#include <algorithm>

namespace kit {

void BypassDelay::setDelay(int channels, int delaySamples) {
    mDelay = std::max(0, delaySamples);
    for (int c = 0; c < 2; ++c) {
        mLines[c].assign(static_cast<size_t>(mDelay), 0.0);
        mPos[c] = 0;
    }
    (void)channels;
}

void BypassDelay::process(int channel, const double* in, double* out, int n) {
    if (mDelay == 0) {
        for (int i = 0; i < n; ++i) out[i] = sanitise(in[i]);
        return;
    }
    double* line = mLines[channel].data();
    int pos = mPos[channel];
    for (int i = 0; i < n; ++i) {
        const double x = sanitise(in[i]);
        // Read before write: with a delay of 3, frame 0 comes out at frame 3.
        out[i] = line[pos];
        line[pos] = x;
        if (++pos == mDelay) pos = 0;
    }
    mPos[channel] = pos;
}

void BypassDelay::push(int channel, const double* in, int n) {
    if (mDelay == 0) return;
    double* line = mLines[channel].data();
    int pos = mPos[channel];
    for (int i = 0; i < n; ++i) {
        line[pos] = sanitise(in[i]);
        if (++pos == mDelay) pos = 0;
    }
    mPos[channel] = pos;
}

}  // namespace kit
