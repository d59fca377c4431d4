#pragma once
// What Davev Eruzo needs of the speech enhancement library: a streaming denoiser for a stereo
// pair, opened from a model archive. Its worker reaches the library only through this, so tests
// can put a model of their own in its place.

#include <cstddef>
#include <memory>
#include <string>

namespace orvane {

class StereoDenoiser {
public:
    virtual ~StereoDenoiser() = default;
    virtual std::size_t frameLength() const = 0;
    // One frame of frameLength() samples of each channel; the outputs trail the inputs by the
    // model's own lag.
    virtual void processFrames(const float* inLeft, float* outLeft, const float* inRight,
                               float* outRight) = 0;
};

class DenoiserLibrary {
public:
    virtual ~DenoiserLibrary() = default;
    // A denoiser on the model archive, or null when the archive cannot be opened.
    virtual std::unique_ptr<StereoDenoiser> open(const std::string& modelPath, float attenuationLimitDb) = 0;
};

// The speech enhancement library: one handle per channel, both channels' frames in one pass.
DenoiserLibrary& speechLibrary();

}  // namespace orvane
