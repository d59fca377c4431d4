#pragma once
// Music estimate of a stereo programme: the mix minus its centre. Dialogue sits in the centre
// (the same signal at the same level in both channels); per frequency bin, the briefly smoothed
// cross-spectrum tells how much of a bin is such a centre signal (a coherence and panning mask),
// and that share of the channels' mean is taken away from both channels.
// Short-time Fourier transform with Hann windows at a quarter-frame hop, on FFmpeg's real FFT.

extern "C" {
#include <libavutil/tx.h>
}

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace demusic_tool {

class CentreSplit {
public:
    CentreSplit() = default;
    ~CentreSplit();
    CentreSplit(const CentreSplit&) = delete;
    CentreSplit& operator=(const CentreSplit&) = delete;

    bool open(int rate, std::string& error);
    // Takes interleaved stereo frames; appends the music estimate of as many frames as are ready
    // (the estimate runs one frame behind the input).
    void push(const float* stereo, int frames, std::vector<float>& music);
    // Appends the rest: in total exactly as many frames come out as went in.
    void finish(std::vector<float>& music);

    int frameSize() const { return size; }

private:
    void analyse();

    int size = 0, hop = 0, bins = 0;
    float smoothing = 0.0f;
    AVTXContext *forward = nullptr, *inverse = nullptr;
    av_tx_fn forwardFn = nullptr, inverseFn = nullptr;
    std::vector<float> window;
    std::vector<float> input[2];    // the last `size` input frames per channel
    std::vector<float> overlap[2];  // overlap-add accumulator
    std::vector<float> timeBuf;
    std::vector<std::complex<float>> spectrum[2];
    std::vector<float> powerL, powerR;
    std::vector<std::complex<float>> cross;
    int fresh = 0;  // frames taken since the last analysis
    std::uint64_t taken = 0, given = 0, analysed = 0;
    bool flushing = false;
};

}  // namespace demusic_tool
