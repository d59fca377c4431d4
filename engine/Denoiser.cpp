/*
 * Adapts the speech library's one-channel handles to the stereo denoiser interface by pairing two
 * of them, opened on the same archive with the same limit. Opening yields both handles or none,
 * and the resulting denoiser frees them.
 */
#include "engine/Denoiser.h"

#include "speech/StereoFrames.h"
#include "speech/df.h"

namespace orvane {

namespace {

class SpeechDenoiser final : public StereoDenoiser {
public:
    // Takes ownership of two separate handles; the destructor frees each once, which is why
    // copying is deleted.
    SpeechDenoiser(DFState* left, DFState* right) : left(left), right(right) {}
    ~SpeechDenoiser() override {
        df_free(left);
        df_free(right);
    }
    SpeechDenoiser(const SpeechDenoiser&) = delete;
    SpeechDenoiser& operator=(const SpeechDenoiser&) = delete;

    std::size_t frameLength() const override { return df_get_frame_length(left); }
    // Each network's weights are read once for the two channels.
    void processFrames(const float* inLeft, float* outLeft, const float* inRight, float* outRight) override {
        speech_process_frame_pair(left, right, inLeft, outLeft, inRight, outRight, nullptr);
    }

private:
    DFState* left;
    DFState* right;
};

class SpeechLibrary final : public DenoiserLibrary {
public:
    std::unique_ptr<StereoDenoiser> open(const std::string& modelPath, float attenuationLimitDb) override {
        DFState* left = df_create(modelPath.c_str(), nullptr, attenuationLimitDb);
        if (!left) return nullptr;
        DFState* right = df_create(modelPath.c_str(), nullptr, attenuationLimitDb);
        if (!right) {
            // No object owns the left handle yet, so it must be freed by hand before giving up.
            df_free(left);
            return nullptr;
        }
        return std::make_unique<SpeechDenoiser>(left, right);
    }
};

}  // namespace

DenoiserLibrary& speechLibrary() {
    static SpeechLibrary library;
    return library;
}

}  // namespace orvane
