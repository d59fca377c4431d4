#pragma once
// What the audio thread publishes for the editor and the assistant: decimated history points,
// per-sample scope rings, per-block meter records and a few levels. One writer (the audio
// thread), lock-free readers. Ring element k lives at k mod kRingSize; a reader looks no further
// back than the published count. The engine holds one and hands readers a const view; the writer
// calls below are the audio thread's (and prepare()'s, on the main thread).

#include <atomic>
#include <cstdint>

namespace orvane {

// Largest absolute value of output left, output right, dry left and dry right over the blocks
// the record covers.
struct MeterFrame {
    float maxAbs[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

class DisplayData {
public:
    DisplayData();
    DisplayData(const DisplayData&) = delete;
    DisplayData& operator=(const DisplayData&) = delete;

    static constexpr int kRingSize = 65536;
    static constexpr int kMeterSlots = 256;
    static constexpr int kPointsPerSecond = 180;

    // Private to the audio thread.
    float pointPeaks[2] = {0.0f, 0.0f};  // [0] dry pair, [1] output pair
    double pointPower = 0.0;
    int pointPhase = 0;
    int pointLength = 48000 / kPointsPerSecond;
    std::uint64_t historyWritten = 0;
    std::uint64_t scopeWritten = 0;

    // Single producer (audio thread) and single consumer (editor): the editor reads meterWrite
    // with acquire, consumes slots from meterRead up to it, then stores meterRead with release.
    MeterFrame meterRing[kMeterSlots];
    std::atomic<int> meterWrite{0};
    mutable std::atomic<int> meterRead{0};  // the consumer's index, stored through a const view
    MeterFrame meterAccumulator;

    // Published rings: elements relaxed, counters release after the elements they publish.
    std::atomic<float> historyPeakIn[kRingSize];
    std::atomic<float> historyPeakOut[kRingSize];
    std::atomic<float> historyPowerIn[kRingSize];
    std::atomic<float> scopePreL[kRingSize];
    std::atomic<float> scopePreR[kRingSize];
    std::atomic<double> historyTime[kRingSize];
    std::atomic<std::uint64_t> historyCount{0};
    std::atomic<std::uint64_t> scopeCount{0};

    std::atomic<float> inputLevel{0.0f};
    std::atomic<float> autoLimitDb{0.0f};
    std::atomic<float> levelerInputPeak{0.0f};
    std::atomic<float> levelerInLevel{0.0f};
    std::atomic<float> levelerOutLevel{0.0f};

    // ---- writer side ----
    // Clears rings, counters, levels and point accumulators; the meter ring, its indices and
    // its accumulator are left as they are so a record pushed before is still delivered.
    void prepareDisplay(double sampleRate);

    void beginDisplayBlock();
    // The pair entering the leveler.
    void tapLevelerInput(float L, float R);
    // The pair leaving the leveler.
    void tapLevelerOutput(float L, float R);
    // One output sample: out and dry as written, scope the timbre stage's output. The point's
    // source time is (index - latency) / sampleRate + blockTime.
    void tapOutput(int index, float outL, float outR, float dryL, float dryR, float scopeL, float scopeR,
                   int latency, double sampleRate, double blockTime);
    void endDisplayBlock(float limitDb);

private:
    void clearRings();

    float blockMax[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // out L, out R, dry L, dry R
    float blockLevelerIn = 0.0f;
    float blockLevelerOut = 0.0f;
    float levelerPeakSincePrepare = 0.0f;
};

}  // namespace orvane
