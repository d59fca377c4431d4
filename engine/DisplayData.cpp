/*
 * Condenses the audio thread's samples into records other threads can read without locks. Each
 * block runs from beginDisplayBlock(), which clears the block maxima, through the per-sample taps
 * to endDisplayBlock(), which publishes the block levels, the meter record and the scope count.
 * History points keep their own phase across block boundaries and are published as soon as they
 * fill. Ring elements are stored first, and the release store of a counter or index afterwards
 * makes them visible to a reader that acquires it.
 */
#include "engine/DisplayData.h"

#include <algorithm>
#include <cmath>

namespace orvane {

DisplayData::DisplayData() {
    // std::atomic's default constructor already zeroes; stores keep the intent explicit.
    clearRings();
}

void DisplayData::clearRings() {
    for (int k = 0; k < kRingSize; ++k) {
        historyPeakIn[k].store(0.0f, std::memory_order_relaxed);
        historyPeakOut[k].store(0.0f, std::memory_order_relaxed);
        historyPowerIn[k].store(0.0f, std::memory_order_relaxed);
        scopePreL[k].store(0.0f, std::memory_order_relaxed);
        scopePreR[k].store(0.0f, std::memory_order_relaxed);
        historyTime[k].store(0.0, std::memory_order_relaxed);
    }
}

void DisplayData::prepareDisplay(double sampleRate) {
    // Truncation gives 266 samples a point at 48 kHz (from 266.67) and 245 at 44.1 kHz; the floor
    // of 1 keeps the later division by pointLength valid at very low rates.
    pointLength = std::max(1, int(std::trunc(sampleRate / kPointsPerSecond)));
    pointPeaks[0] = pointPeaks[1] = 0.0f;
    pointPower = 0.0;
    pointPhase = 0;
    historyWritten = 0;
    scopeWritten = 0;
    historyCount.store(0, std::memory_order_release);
    scopeCount.store(0, std::memory_order_release);
    clearRings();
    inputLevel.store(0.0f);
    autoLimitDb.store(0.0f);
    levelerInputPeak.store(0.0f);
    levelerInLevel.store(0.0f);
    levelerOutLevel.store(0.0f);
    levelerPeakSincePrepare = 0.0f;
}

void DisplayData::beginDisplayBlock() {
    std::fill(std::begin(blockMax), std::end(blockMax), 0.0f);
    blockLevelerIn = 0.0f;
    blockLevelerOut = 0.0f;
}

void DisplayData::tapLevelerInput(float L, float R) {
    const float peak = std::max(std::fabs(L), std::fabs(R));
    blockLevelerIn = std::max(blockLevelerIn, peak);
    // The maximum since prepareDisplay() is kept privately, so the shared atomic is written only
    // when it rises.
    if (peak > levelerPeakSincePrepare) {
        levelerPeakSincePrepare = peak;
        levelerInputPeak.store(peak, std::memory_order_relaxed);
    }
}

void DisplayData::tapLevelerOutput(float L, float R) {
    blockLevelerOut = std::max(blockLevelerOut, std::max(std::fabs(L), std::fabs(R)));
}

void DisplayData::tapOutput(int index, float outL, float outR, float dryL, float dryR, float scopeL,
                            float scopeR, int latency, double sampleRate, double blockTime) {
    const float aOutL = std::fabs(outL), aOutR = std::fabs(outR);
    const float aDryL = std::fabs(dryL), aDryR = std::fabs(dryR);
    blockMax[0] = std::max(blockMax[0], aOutL);
    blockMax[1] = std::max(blockMax[1], aOutR);
    blockMax[2] = std::max(blockMax[2], aDryL);
    blockMax[3] = std::max(blockMax[3], aDryR);

    pointPeaks[0] = std::max(pointPeaks[0], std::max(aDryL, aDryR));
    pointPeaks[1] = std::max(pointPeaks[1], std::max(aOutL, aOutR));
    // Mean of the two channels' squares, summed in double: a steady 0.5 on both adds 0.25 a
    // sample, and dividing by pointLength at the end of the point gives a power of 0.25.
    pointPower += 0.5 * (double(dryL) * dryL + double(dryR) * dryR);

    const std::size_t s = std::size_t(scopeWritten % kRingSize);
    scopePreL[s].store(scopeL, std::memory_order_relaxed);
    scopePreR[s].store(scopeR, std::memory_order_relaxed);
    ++scopeWritten;

    if (++pointPhase >= pointLength) {
        const std::size_t k = std::size_t(historyWritten % kRingSize);
        historyPowerIn[k].store(float(pointPower / pointLength), std::memory_order_relaxed);
        historyPeakIn[k].store(pointPeaks[0], std::memory_order_relaxed);
        historyPeakOut[k].store(pointPeaks[1], std::memory_order_relaxed);
        // The time belongs to the point's last sample. With index 100 and latency 580 at 48 kHz it
        // is 0.01 s before blockTime; the subtraction is signed, so a point may fall before the
        // block.
        historyTime[k].store(double(index - latency) / sampleRate + blockTime, std::memory_order_relaxed);
        ++historyWritten;
        historyCount.store(historyWritten, std::memory_order_release);
        pointPeaks[0] = pointPeaks[1] = 0.0f;
        pointPower = 0.0;
        pointPhase = 0;
    }
}

void DisplayData::endDisplayBlock(float limitDb) {
    levelerInLevel.store(blockLevelerIn, std::memory_order_relaxed);
    levelerOutLevel.store(blockLevelerOut, std::memory_order_relaxed);

    for (int lane = 0; lane < 4; ++lane)
        meterAccumulator.maxAbs[lane] = std::max(meterAccumulator.maxAbs[lane], blockMax[lane]);
    const int write = meterWrite.load(std::memory_order_relaxed);
    // One slot stays empty so that equal indices can mean an empty ring, leaving room for 255
    // records. With write at 255 and read at 0, next is 0 and the ring counts as full.
    const int next = (write + 1) % kMeterSlots;
    // A full ring (the editor has not caught up) keeps merging blocks into the accumulator.
    if (next != meterRead.load(std::memory_order_acquire)) {
        meterRing[write] = meterAccumulator;
        meterAccumulator = MeterFrame{};
        meterWrite.store(next, std::memory_order_release);
    }

    scopeCount.store(scopeWritten, std::memory_order_release);
    inputLevel.exchange(std::max(blockMax[2], blockMax[3]));
    autoLimitDb.exchange(limitDb);
}

}  // namespace orvane
