#pragma once
// Windowed-sinc resampling between two rates given as samples per block: every call takes one
// block in and gives one block out, each output delayed by a whole number of input samples.
// Written here rather than taken from a library: Davev Eruzo needs exactly one block out per
// block in and an exact delay, so that its processed signal lines up with the dry one sample for
// sample at any rate.

#include <cstdint>
#include <vector>

namespace orvane {

class BlockResampler {
public:
    // Kernel: a Kaiser-windowed sinc reaching this many samples of the lower rate each way, cut at
    // the lower rate's Nyquist frequency. Flat within 0.001 dB to 0.46 of the lower rate, 80 dB
    // down from 0.54.
    static constexpr int kHalfWidth = 32;

    // The smallest delay, in whole input samples, at which every output reads only input of its
    // own block or earlier.
    static int minimumDelay(int inPerBlock, int outPerBlock);

    // Main thread: sizes the history for inPerBlock samples in and outPerBlock out per block, with
    // output sample J of the stream taken at input position J * inPerBlock / outPerBlock - delay.
    void prepare(int inPerBlock, int outPerBlock, int delay);
    // Clears the history (the stream starts from silence).
    void reset();
    // One block: inPerBlock samples in, outPerBlock out. Touches only prepared memory.
    // Every block places its outputs at the same positions between its inputs, so each output
    // has its own prepared set of weights.
    void process(const float* in, float* out);

    int inPerBlock() const { return inPer; }
    int outPerBlock() const { return outPer; }
    int delay() const { return delaySamples; }

private:
    int inPer = 1;
    int outPer = 1;
    int delaySamples = 0;
    int lookback = 0;            // past input samples kept before the current block
    int taps = 0;                // weights per output: the kernel's span in input samples
    std::vector<int> firstTap;   // per output: history index of its first weight
    std::vector<float> weights;  // per output: its taps weights
    // lookback past samples, the current block, and one slot that stays zero (a span's last
    // weight, at the kernel's edge, may fall on it).
    std::vector<float> history;
};

}  // namespace orvane
