#pragma once
// The effects section: pre-delayed room reverb, stereo widener and echo, each with its own
// level faded by a 25 ms smoother, and solo outputs for auditioning one effect. No latency.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ModuleBlock.h"
#include "engine/modules/RoomReverb.h"

namespace orvane {

class FxEngine {
public:
    // Amount indices (each parameter percent * 0.01).
    enum Amount {
        kReverb,
        kStereo,
        kDelay,
        kDecay,
        kSize,
        kReverbTone,
        kWidth,
        kCenter,
        kStereoMix,
        kTime,
        kFeedback,
        kDelayTone,
        kAmountCount
    };
    // Switch indices.
    enum Switch { kFxOn, kReverbOn, kStereoOn, kDelayOn, kSwitchCount };
    // Solo values of fxListen.
    enum Listen { kListenNone = 0, kListenReverb = 1, kListenStereo = 2, kListenEcho = 3 };

    static constexpr double kEchoLineSeconds = 2.1;
    static constexpr double kWidenerLineSeconds = 0.04;
    static constexpr double kPreDelayLineSeconds = 0.06;
    static constexpr double kSmoothingSeconds = 0.025;
    static constexpr double kRoomRampSeconds = 0.01;

    struct Settings {
        float amounts[kAmountCount] = {};  // each parameter percent * 0.01
        bool switches[kSwitchCount] = {};
        int fxListen = kListenNone;  // one effect heard alone
    };

    FxEngine();
    // Sizes the lines for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the lines and levels: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

    RoomReverb room;

    double sampleRate() const { return sampleRate_; }
    float echoTime() const { return echoTime_; }

private:
    // Room settings and echo feedback and tone from the amounts, before the block's samples.
    void updateParameters(const float* p);
    void processFrame(float& L, float& R, const float* p, const bool* e, int fxListen);
    // The same over a run of up to kMaxRun frames while the room or the echo is fed, one stage
    // after another, each frame computed as processFrame computes it: the lines are long enough
    // that every read in a run sees what the frame-by-frame order would have it see.
    static constexpr int kMaxRun = 64;
    void processRun(float* L, float* R, int n, const float* p, const bool* e, int fxListen);
    // The same while nothing feeds the room, pre-delay or echo and all of them hold silence:
    // they would only pass zeros around, so only the levels, glides, echo time and widener run.
    void idleFrame(float& L, float& R, const float* p, const bool* e, int fxListen);
    // While nothing feeds them: counts samples in a row with nothing audible written into the
    // room, pre-delay or echo, and once every line has been written over so, clears them and
    // goes idle.
    void noteQuiet(float echoWrittenL, float echoWrittenR);
    // Interpolated read `delay` samples behind `writePosition` (which stays below the line length).
    static float readLine(const std::vector<float>& line, uint64_t writePosition, double delay);
    static void advance(uint64_t& position, size_t length);

    double sampleRate_ = 48000.0;
    std::vector<float> echoL_, echoR_;
    std::vector<float> widenerA_, widenerB_;
    std::vector<float> preDelayL_, preDelayR_;
    uint64_t echoWrite_ = 0, widenerWrite_ = 0, preDelayWrite_ = 0;
    float reverbLevel_ = 0.0f, stereoLevel_ = 0.0f, echoLevel_ = 0.0f;
    float echoFeedback_ = 0.0f, echoTone_ = 0.0f;
    float echoTime_ = 0.0f;
    float widenerSide_ = 0.0f;
    float echoFilterL_ = 0.0f, echoFilterR_ = 0.0f;
    float smoothing_ = 0.0f;
    bool idle_ = true;       // room, pre-delay and echo hold exact silence
    uint64_t quietRun_ = 0;  // samples in a row with nothing audible written into them
    uint64_t longestLine_ = 0;
    int runFrames_ = 1;  // the longest run the lines allow at this rate
    // Per frame of a run: the levels, the echo time and each stage's signals.
    float runReverb_[kMaxRun] = {}, runStereo_[kMaxRun] = {}, runEcho_[kMaxRun] = {}, runTime_[kMaxRun] = {};
    float wetL_[kMaxRun] = {}, wetR_[kMaxRun] = {}, side_[kMaxRun] = {};
    float beforeL_[kMaxRun] = {}, beforeR_[kMaxRun] = {}, echoOutL_[kMaxRun] = {}, echoOutR_[kMaxRun] = {};
    float tapA_[kMaxRun] = {}, tapB_[kMaxRun] = {};
    double delays_[kMaxRun] = {};
};

}  // namespace orvane
