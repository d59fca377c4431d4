#include "engine/modules/FxEngine.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kPreDelayMinSeconds = 0.003, kPreDelayRangeSeconds = 0.035;
constexpr double kWidenerTapASeconds = 0.011, kWidenerTapBSeconds = 0.019;
constexpr double kEchoMinSeconds = 0.04, kEchoRangeSeconds = 0.96;
constexpr float kEchoOutputGain = 0.7f;
constexpr float kMaxEchoFeedback = 0.72f;
// Below this a line's content is nothing that can be heard (-200 dB, far under a float's rounding
// of any audible sample): a room or an echo that has died down to it is cleared to exact silence,
// so the idle path can take over.
constexpr float kSilentMagnitude = 1e-10f;

// out0[i] (and out1[i] for a pair of lines of one length): the line read delays[i] behind the
// write position (start + i) wrapped at the length, interpolated between its two neighbouring
// samples. The position and its fraction are worked out once for both lines. Positions wrap at
// the line length and the read position is formed in double, so the read stays exactly `delay`
// samples behind the write however long the section runs.
template <bool Pair>
void readRun(const float* line0, const float* line1, std::size_t length, std::uint64_t start,
             const double* delays, int n, float* out0, float* out1) {
    const double span = static_cast<double>(length);
    std::uint64_t w = start;
    for (int s = 0; s < n; ++s) {
        double pos = static_cast<double>(w) - delays[s];
        while (pos < 0.0) pos += span;
        const double whole = std::floor(pos);
        const double frac = pos - whole;
        // (whole is below 2^53: a signed conversion gives the same index.)
        std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(whole));
        if (i >= length) i -= length;  // pos rounded up to exactly the length
        const std::size_t next = i + 1 < length ? i + 1 : 0;
        out0[s] = static_cast<float>((1.0 - frac) * line0[i] + frac * line0[next]);
        if constexpr (Pair) out1[s] = static_cast<float>((1.0 - frac) * line1[i] + frac * line1[next]);
        if (++w >= length) w = 0;
    }
}

std::vector<float> line(double seconds, double sampleRate) {
    return std::vector<float>(static_cast<size_t>(seconds * sampleRate) + 4, 0.0f);
}

}  // namespace

FxEngine::FxEngine() { prepare(sampleRate_, 0); }

void FxEngine::prepare(double sampleRate, int) {
    sampleRate_ = sampleRate;
    room.setSampleRate(sampleRate);
    echoL_ = line(kEchoLineSeconds, sampleRate);
    echoR_ = line(kEchoLineSeconds, sampleRate);
    widenerA_ = line(kWidenerLineSeconds, sampleRate);
    widenerB_ = line(kWidenerLineSeconds, sampleRate);
    preDelayL_ = line(kPreDelayLineSeconds, sampleRate);
    preDelayR_ = line(kPreDelayLineSeconds, sampleRate);
    smoothing_ = static_cast<float>(1.0 - std::exp(-1.0 / (kSmoothingSeconds * sampleRate)));
    // Every line the quiet run must have written over, the room's longest included.
    longestLine_ = std::max({echoL_.size(), preDelayL_.size(),
                             static_cast<size_t>(std::ceil(0.05 * sampleRate)) /* room lines: < 50 ms */});
    // A run writes the pre-delay and widener lines before reading them and reads the echo lines
    // before writing them: exact while no read (of two neighbouring samples) meets a write of a
    // later frame of the run, or of an earlier one for the echo.
    const double preDelayFree =
        static_cast<double>(preDelayL_.size()) - (kPreDelayRangeSeconds + kPreDelayMinSeconds) * sampleRate;
    const double widenerFree = static_cast<double>(widenerA_.size()) - kWidenerTapBSeconds * sampleRate;
    const double echoShortest = kEchoMinSeconds * sampleRate;
    runFrames_ = std::clamp(
        static_cast<int>(std::floor(std::min({preDelayFree, widenerFree, echoShortest}))) - 2, 1, kMaxRun);
    reset();
}

void FxEngine::reset() {
    room.reset();
    for (std::vector<float>* l : {&echoL_, &echoR_, &widenerA_, &widenerB_, &preDelayL_, &preDelayR_})
        std::fill(l->begin(), l->end(), 0.0f);
    echoWrite_ = widenerWrite_ = preDelayWrite_ = 0;
    reverbLevel_ = stereoLevel_ = echoLevel_ = 0.0f;
    echoFilterL_ = echoFilterR_ = 0.0f;
    widenerSide_ = 0.0f;
    echoTime_ = static_cast<float>(0.25 * sampleRate_);
    idle_ = true;
    quietRun_ = 0;
    room.loudestWritten = 0.0f;
}

void FxEngine::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    updateParameters(s.amounts);
    const bool fed = s.switches[kFxOn] && (s.switches[kReverbOn] || s.switches[kDelayOn]);
    if (fed) idle_ = false;  // all silent: the full path starts from where the idle one left off
    room.trackWritten = !fed;
    if (fed) {
        for (int i = 0; i < b.frames; i += runFrames_)
            processRun(b.signal.left + i, b.signal.right + i, std::min(runFrames_, b.frames - i), s.amounts,
                       s.switches, s.fxListen);
    } else {
        for (int i = 0; i < b.frames; ++i) {
            if (idle_)
                idleFrame(b.signal.left[i], b.signal.right[i], s.amounts, s.switches, s.fxListen);
            else
                processFrame(b.signal.left[i], b.signal.right[i], s.amounts, s.switches, s.fxListen);
        }
    }
    if (silenceNonFinite(b)) reset();
}

void FxEngine::updateParameters(const float* p) {
    const float roomSize = (p[kDecay] * 0.8f + 0.12f) * 0.28f + 0.7f;
    const float damping = ((1.0f - p[kReverbTone]) * 0.8f + 0.15f) * 0.4f;
    const int rampSteps = std::max(1, static_cast<int>(kRoomRampSeconds * room.sampleRate()));
    if (roomSize != room.roomSize.target) room.roomSize.start(roomSize, rampSteps);
    if (damping != room.damping.target) room.damping.start(damping, rampSteps);
    room.wetGain = 1.05f;
    room.width = 1.0f;
    room.dryGain = 0.0f;
    echoFeedback_ = p[kFeedback] * kMaxEchoFeedback;
    echoTone_ = p[kDelayTone] * 0.7f + 0.02f;
}

void FxEngine::advance(uint64_t& position, size_t length) {
    if (++position >= length) position = 0;
}

float FxEngine::readLine(const std::vector<float>& line, uint64_t writePosition, double delay) {
    float out = 0.0f;
    readRun<false>(line.data(), nullptr, line.size(), writePosition, &delay, 1, &out, nullptr);
    return out;
}

void FxEngine::noteQuiet(float echoWrittenL, float echoWrittenR) {
    const auto silent = [](float v) { return std::fabs(v) < kSilentMagnitude; };
    const bool quiet = silent(room.loudestWritten) && silent(echoWrittenL) && silent(echoWrittenR) &&
                       silent(echoFilterL_) && silent(echoFilterR_);
    room.loudestWritten = 0.0f;
    quietRun_ = quiet ? quietRun_ + 1 : 0;
    if (quietRun_ <= longestLine_) return;
    // Every line was written over with nothing audible: make it exact silence.
    room.reset();
    for (std::vector<float>* l : {&echoL_, &echoR_, &preDelayL_, &preDelayR_})
        std::fill(l->begin(), l->end(), 0.0f);
    echoFilterL_ = echoFilterR_ = 0.0f;
    quietRun_ = 0;
    idle_ = true;
}

void FxEngine::idleFrame(float& L, float& R, const float* p, const bool* e, int fxListen) {
    const float k = smoothing_;
    const bool fxOn = e[kFxOn];
    reverbLevel_ += k * ((fxOn && e[kReverbOn] ? p[kReverb] : 0.0f) - reverbLevel_);
    stereoLevel_ += k * ((fxOn && e[kStereoOn] ? p[kStereo] : 0.0f) - stereoLevel_);
    echoLevel_ += k * ((fxOn && e[kDelayOn] ? p[kDelay] : 0.0f) - echoLevel_);
    // The room hears silence; only its glides move. The pre-delay and echo lines hold silence but
    // keep their write positions moving: a fractional read rounds by where it falls.
    room.roomSize.advance();
    room.damping.advance();
    advance(preDelayWrite_, preDelayL_.size());
    advance(echoWrite_, echoL_.size());

    const float beforeL = L, beforeR = R;
    const float mid = (L + R) * 0.5f;
    widenerA_[widenerWrite_] = mid;
    widenerB_[widenerWrite_] = mid;
    const float sideGain = p[kWidth] * stereoLevel_ * p[kStereoMix];
    const float mainGain = 1.0f - 0.2f * stereoLevel_ * (1.0f - p[kCenter]);
    if (sideGain != 0.0f || fxListen == kListenStereo)
        widenerSide_ = (readLine(widenerA_, widenerWrite_, kWidenerTapASeconds * sampleRate_) -
                        readLine(widenerB_, widenerWrite_, kWidenerTapBSeconds * sampleRate_)) *
                       0.5f;
    L = beforeL * mainGain + widenerSide_ * sideGain;
    R = beforeR * mainGain - widenerSide_ * sideGain;
    advance(widenerWrite_, widenerA_.size());

    echoTime_ +=
        k * (static_cast<float>(sampleRate_ * (p[kTime] * kEchoRangeSeconds + kEchoMinSeconds)) - echoTime_);

    switch (fxListen) {
        case kListenNone: break;
        case kListenStereo:
            L = L - beforeL;
            R = R - beforeR;
            break;
        case kListenReverb:
        case kListenEcho: L = R = 0.0f; break;
        default: L = R = 0.0f; break;
    }
}

void FxEngine::processFrame(float& L, float& R, const float* p, const bool* e, int fxListen) {
    const float k = smoothing_;
    const bool fxOn = e[kFxOn];
    reverbLevel_ += k * ((fxOn && e[kReverbOn] ? p[kReverb] : 0.0f) - reverbLevel_);
    stereoLevel_ += k * ((fxOn && e[kStereoOn] ? p[kStereo] : 0.0f) - stereoLevel_);
    echoLevel_ += k * ((fxOn && e[kDelayOn] ? p[kDelay] : 0.0f) - echoLevel_);

    // Pre-delay, then the room.
    const bool reverbFeed = fxOn && e[kReverbOn];
    preDelayL_[preDelayWrite_] = reverbFeed ? L : 0.0f;
    preDelayR_[preDelayWrite_] = reverbFeed ? R : 0.0f;
    const double preDelay = (p[kSize] * kPreDelayRangeSeconds + kPreDelayMinSeconds) * sampleRate_;
    float wetL = readLine(preDelayL_, preDelayWrite_, preDelay);
    float wetR = readLine(preDelayR_, preDelayWrite_, preDelay);
    advance(preDelayWrite_, preDelayL_.size());
    room.processStereo(&wetL, &wetR, 1);
    L += reverbLevel_ * wetL;
    R += reverbLevel_ * wetR;

    // Widener.
    const float beforeL = L, beforeR = R;
    const float mid = (L + R) * 0.5f;
    widenerA_[widenerWrite_] = mid;
    widenerB_[widenerWrite_] = mid;
    widenerSide_ = (readLine(widenerA_, widenerWrite_, kWidenerTapASeconds * sampleRate_) -
                    readLine(widenerB_, widenerWrite_, kWidenerTapBSeconds * sampleRate_)) *
                   0.5f;
    const float sideGain = p[kWidth] * stereoLevel_ * p[kStereoMix];
    const float mainGain = 1.0f - 0.2f * stereoLevel_ * (1.0f - p[kCenter]);
    L = beforeL * mainGain + widenerSide_ * sideGain;
    R = beforeR * mainGain - widenerSide_ * sideGain;
    advance(widenerWrite_, widenerA_.size());
    const float stereoChangeL = L - beforeL, stereoChangeR = R - beforeR;

    // Echo: each channel feeds back only its own echo through the tone filter.
    echoTime_ +=
        k * (static_cast<float>(sampleRate_ * (p[kTime] * kEchoRangeSeconds + kEchoMinSeconds)) - echoTime_);
    const float readL = readLine(echoL_, echoWrite_, echoTime_);
    const float readR = readLine(echoR_, echoWrite_, echoTime_);
    echoFilterL_ += echoTone_ * (readL - echoFilterL_);
    echoFilterR_ += echoTone_ * (readR - echoFilterR_);
    const bool echoFeed = fxOn && e[kDelayOn];
    echoL_[echoWrite_] = echoFeedback_ * echoFilterL_ + (echoFeed ? L : 0.0f);
    echoR_[echoWrite_] = echoFeedback_ * echoFilterR_ + (echoFeed ? R : 0.0f);
    if (!reverbFeed && !echoFeed)
        noteQuiet(echoL_[echoWrite_], echoR_[echoWrite_]);
    else
        quietRun_ = 0;
    advance(echoWrite_, echoL_.size());
    const float echoOutL = echoLevel_ * echoFilterL_ * kEchoOutputGain;
    const float echoOutR = echoLevel_ * echoFilterR_ * kEchoOutputGain;
    L += echoOutL;
    R += echoOutR;

    switch (fxListen) {
        case kListenNone: break;
        case kListenReverb:
            L = reverbLevel_ * wetL;
            R = reverbLevel_ * wetR;
            break;
        case kListenStereo:
            L = stereoChangeL;
            R = stereoChangeR;
            break;
        case kListenEcho:
            L = echoOutL;
            R = echoOutR;
            break;
        default: L = R = 0.0f; break;
    }
}

void FxEngine::processRun(float* L, float* R, int n, const float* p, const bool* e, int fxListen) {
    const float k = smoothing_;
    const bool fxOn = e[kFxOn];
    const bool reverbFeed = fxOn && e[kReverbOn];
    const bool echoFeed = fxOn && e[kDelayOn];
    // The levels and the echo time, frame by frame.
    const float reverbTarget = reverbFeed ? p[kReverb] : 0.0f;
    const float stereoTarget = fxOn && e[kStereoOn] ? p[kStereo] : 0.0f;
    const float echoTarget = echoFeed ? p[kDelay] : 0.0f;
    const float timeTarget =
        static_cast<float>(sampleRate_ * (p[kTime] * kEchoRangeSeconds + kEchoMinSeconds));
    // (In locals: the run's arrays are floats too, and writing them must not make the compiler
    // reload the levels.)
    float reverbLevel = reverbLevel_, stereoLevel = stereoLevel_, echoLevel = echoLevel_,
          echoTime = echoTime_;
    for (int i = 0; i < n; ++i) {
        reverbLevel += k * (reverbTarget - reverbLevel);
        stereoLevel += k * (stereoTarget - stereoLevel);
        echoLevel += k * (echoTarget - echoLevel);
        echoTime += k * (timeTarget - echoTime);
        runReverb_[i] = reverbLevel;
        runStereo_[i] = stereoLevel;
        runEcho_[i] = echoLevel;
        runTime_[i] = echoTime;
    }
    reverbLevel_ = reverbLevel;
    stereoLevel_ = stereoLevel;
    echoLevel_ = echoLevel;
    echoTime_ = echoTime;

    // Pre-delay, then the room.
    const double preDelay = (p[kSize] * kPreDelayRangeSeconds + kPreDelayMinSeconds) * sampleRate_;
    const uint64_t preDelayStart = preDelayWrite_;
    for (int i = 0; i < n; ++i) {
        preDelayL_[preDelayWrite_] = reverbFeed ? L[i] : 0.0f;
        preDelayR_[preDelayWrite_] = reverbFeed ? R[i] : 0.0f;
        advance(preDelayWrite_, preDelayL_.size());
    }
    std::fill_n(delays_, n, preDelay);
    readRun<true>(preDelayL_.data(), preDelayR_.data(), preDelayL_.size(), preDelayStart, delays_, n, wetL_,
                  wetR_);
    room.processStereo(wetL_, wetR_, n);
    for (int i = 0; i < n; ++i) {
        L[i] += runReverb_[i] * wetL_[i];
        R[i] += runReverb_[i] * wetR_[i];
    }

    // Widener.
    const uint64_t widenerStart = widenerWrite_;
    for (int i = 0; i < n; ++i) {
        const float mid = (L[i] + R[i]) * 0.5f;
        widenerA_[widenerWrite_] = mid;
        widenerB_[widenerWrite_] = mid;
        advance(widenerWrite_, widenerA_.size());
    }
    std::fill_n(delays_, n, kWidenerTapASeconds * sampleRate_);
    readRun<false>(widenerA_.data(), nullptr, widenerA_.size(), widenerStart, delays_, n, tapA_, nullptr);
    std::fill_n(delays_, n, kWidenerTapBSeconds * sampleRate_);
    readRun<false>(widenerB_.data(), nullptr, widenerB_.size(), widenerStart, delays_, n, tapB_, nullptr);
    for (int i = 0; i < n; ++i) side_[i] = (tapA_[i] - tapB_[i]) * 0.5f;
    widenerSide_ = side_[n - 1];
    for (int i = 0; i < n; ++i) {
        const float sideGain = p[kWidth] * runStereo_[i] * p[kStereoMix];
        const float mainGain = 1.0f - 0.2f * runStereo_[i] * (1.0f - p[kCenter]);
        beforeL_[i] = L[i];
        beforeR_[i] = R[i];
        L[i] = beforeL_[i] * mainGain + side_[i] * sideGain;
        R[i] = beforeR_[i] * mainGain - side_[i] * sideGain;
    }

    // Echo: each channel feeds back only its own echo through the tone filter. The reads lie
    // further back than any write of the run.
    for (int i = 0; i < n; ++i) delays_[i] = runTime_[i];
    readRun<true>(echoL_.data(), echoR_.data(), echoL_.size(), echoWrite_, delays_, n, echoOutL_, echoOutR_);
    float filterL = echoFilterL_, filterR = echoFilterR_;
    const float tone = echoTone_, feedback = echoFeedback_;
    float* echoLineL = echoL_.data();
    float* echoLineR = echoR_.data();
    const size_t echoLength = echoL_.size();
    uint64_t echoAt = echoWrite_;
    for (int i = 0; i < n; ++i) {
        filterL += tone * (echoOutL_[i] - filterL);
        filterR += tone * (echoOutR_[i] - filterR);
        echoLineL[echoAt] = feedback * filterL + (echoFeed ? L[i] : 0.0f);
        echoLineR[echoAt] = feedback * filterR + (echoFeed ? R[i] : 0.0f);
        advance(echoAt, echoLength);
        echoOutL_[i] = runEcho_[i] * filterL * kEchoOutputGain;
        echoOutR_[i] = runEcho_[i] * filterR * kEchoOutputGain;
    }
    echoFilterL_ = filterL;
    echoFilterR_ = filterR;
    echoWrite_ = echoAt;
    quietRun_ = 0;

    switch (fxListen) {
        case kListenNone:
            for (int i = 0; i < n; ++i) {
                L[i] += echoOutL_[i];
                R[i] += echoOutR_[i];
            }
            break;
        case kListenReverb:
            for (int i = 0; i < n; ++i) {
                L[i] = runReverb_[i] * wetL_[i];
                R[i] = runReverb_[i] * wetR_[i];
            }
            break;
        case kListenStereo:
            for (int i = 0; i < n; ++i) {
                L[i] = L[i] - beforeL_[i];
                R[i] = R[i] - beforeR_[i];
            }
            break;
        case kListenEcho:
            std::copy_n(echoOutL_, n, L);
            std::copy_n(echoOutR_, n, R);
            break;
        default:
            std::fill_n(L, n, 0.0f);
            std::fill_n(R, n, 0.0f);
            break;
    }
}

}  // namespace orvane
