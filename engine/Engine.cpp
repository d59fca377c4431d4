#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/DenormalGuard.h"
#include "engine/ListenModes.h"

namespace orvane {

namespace {

constexpr float kPercent = 0.01f;
constexpr double kSmoothingSeconds = 0.01;
constexpr float kMinLimiterGain = 1e-9f;
constexpr float kFxCeilingDb = -1.0f;  // the effects can add level the limiter must leave room for
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// Non-finite input would poison filter and envelope states for good; it becomes silence here.
inline float finiteSample(double x) {
    const float f = static_cast<float>(x);
    return std::isfinite(f) ? f : 0.0f;
}

}  // namespace

Engine::Engine() = default;
Engine::~Engine() = default;

void Engine::prepare(double rate, const std::string& modelPath, float shapeMixInit, bool startCleanWorker) {
    preview.prepare();  // restarts the recording, drops a waiting request, bumps the generation
    muteCountdown = 0;
    sampleRate = rate;

    clean.prepare(rate, modelPath, startCleanWorker);  // stops its worker first
    cleanDelay = clean.delaySamples();
    timestampLine.assign(static_cast<std::size_t>(std::ceil(cleanDelay)) + 2, kNoTime);
    timestampWrite = 0;

    // Modules in member order.
    deWind.prepare(rate);
    dereverb.prepare(rate);
    deClick.prepare(rate);
    breath.prepare(rate);
    dePlosive.prepare(rate);
    deHum.prepare(rate);
    deEss.prepare(rate);
    declip.prepare(rate);
    formant.prepare(rate);
    eq.prepare(rate);
    cuts.prepare(rate);
    compressor.prepare(rate);
    fx.prepare(rate);
    limiter.prepare(rate);

    shapeMixSmoothed = shapeMixInit * kPercent;
    bypassFade = 0.0f;
    deMusicAmount = 0.0f;
    smoothing10ms = static_cast<float>(1.0 - std::exp(-1.0 / (kSmoothingSeconds * rate)));
    prepareDisplay(rate);
    prepared = true;
}

int Engine::latencySamples() const {
    int total = 0;
    total += clean.latencySamples();
    total += DeWind::kDelaySamples;
    total += DeClick::kDelaySamples;
    total += Dereverb::kDelaySamples;
    total += declip.delay;
    total += formant.latency;
    // The limiter's own figure: its look-ahead is capped by its ring at very high rates.
    total += int(limiter.latencySamples());
    return total;
}

Engine::StemView Engine::currentStem() const {
    StemView view;
    // [seam de-music] when deMusic.locked is set and deMusic.current holds a stem (one atomic
    // load each; the stem stays valid for the block):
    //   view.music = its interleaved stereo music; view.frames, view.sampleRate from the stem;
    //   view.offset = deMusic.offset; view.gain = deMusic.gain.
    return view;
}

void Engine::stemAt(const StemView& stem, double t, float& sL, float& sR) {
    sL = sR = 0.0f;
    if (stem.music == nullptr || !std::isfinite(t)) return;
    const double p = stem.sampleRate * (t - stem.offset);
    if (!(p >= 0.0) || p >= static_cast<double>(stem.frames)) return;
    const std::uint64_t k = static_cast<std::uint64_t>(p);
    const std::uint64_t k1 = std::min(k + 1, stem.frames - 1);
    const double u = p - static_cast<double>(k);
    const float* a = stem.music + 2 * k;
    const float* b = stem.music + 2 * k1;
    sL = static_cast<float>(stem.gain * (a[0] + u * (b[0] - a[0])));
    sR = static_cast<float>(stem.gain * (a[1] + u * (b[1] - a[1])));
}

void Engine::process(const double* inL, const double* inR, double* outL, double* outR, int n,
                     const Controls& c, bool offline) {
    DenormalGuard denormals;
    n = std::max(n, 0);
    if (!prepared) {
        for (int i = 0; i < n; ++i) {
            outL[i] = 0.0;
            outR[i] = 0.0;
        }
        return;
    }

    // ---- block start ----
    if (offline) muteCountdown = 0;  // rendering is never muted
    const int mode = normalisedListen(c.listen);
    const bool cleanup = c.cleanup_on;
    const bool shape = c.shape_on;

    // Davev Eruzo controls for its worker, one atomic store each.
    clean.offline.store(offline, std::memory_order_relaxed);
    clean.enabled.store(cleanup, std::memory_order_relaxed);
    clean.amount.store(c.clear_voice * kPercent, std::memory_order_relaxed);
    const bool cleanBypass = !c.clear_voice_on || mode == kListenInput;

    // Leveler settings of this block, made with the normalised listen value.
    Controls levelerControls = c;
    levelerControls.listen = mode;
    const orvane::LevelerSettings settings = orvane::makeLevelerSettings(levelerControls);
    const bool limiterSectionActive = mode == kListenNormal && (c.leveler_on || cleanup || shape || c.fx_on);
    const bool limiterOn = limiterSectionActive && c.limit_on;
    const float ceilingDb = c.fx_on ? std::min(c.limit_ceiling, kFxCeilingDb) : c.limit_ceiling;

    const float eqLowDb = c.eq_low_on ? c.eq_low : 0.0f;
    const float eqMidDb = c.eq_mid_on ? c.eq_mid : 0.0f;
    const float eqHighDb = c.eq_high_on ? c.eq_high : 0.0f;

    float fxAmounts[FxEngine::kAmountCount];
    fxAmounts[FxEngine::kReverb] = c.fx_reverb * kPercent;
    fxAmounts[FxEngine::kStereo] = c.fx_stereo * kPercent;
    fxAmounts[FxEngine::kDelay] = c.fx_delay * kPercent;
    fxAmounts[FxEngine::kDecay] = c.fx_decay * kPercent;
    fxAmounts[FxEngine::kSize] = c.fx_size * kPercent;
    fxAmounts[FxEngine::kReverbTone] = c.fx_reverb_tone * kPercent;
    fxAmounts[FxEngine::kWidth] = c.fx_width * kPercent;
    fxAmounts[FxEngine::kCenter] = c.fx_center * kPercent;
    fxAmounts[FxEngine::kStereoMix] = c.fx_stereo_mix * kPercent;
    fxAmounts[FxEngine::kTime] = c.fx_time * kPercent;
    fxAmounts[FxEngine::kFeedback] = c.fx_feedback * kPercent;
    fxAmounts[FxEngine::kDelayTone] = c.fx_delay_tone * kPercent;
    bool fxSwitches[FxEngine::kSwitchCount];
    fxSwitches[FxEngine::kFxOn] = c.fx_on;
    fxSwitches[FxEngine::kReverbOn] = c.fx_reverb_on;
    fxSwitches[FxEngine::kStereoOn] = c.fx_stereo_on;
    fxSwitches[FxEngine::kDelayOn] = c.fx_delay_on;
    fx.updateParameters(fxAmounts);

    const bool windOn = c.wind_on && cleanup && stageRuns(ChainStage::DeWind, mode);
    const bool clickOn = c.declick_on && cleanup && stageRuns(ChainStage::DeClick, mode);
    const bool breathOn = c.debreath_on && cleanup && stageRuns(ChainStage::Breath, mode);
    const bool plosiveOn = c.deplosive_on && cleanup && stageRuns(ChainStage::DePlosive, mode);
    const bool humOn = c.dehum_on && cleanup && stageRuns(ChainStage::DeHum, mode);
    const bool reverbOn = c.dereverb_on && cleanup && stageRuns(ChainStage::Dereverb, mode);
    const bool essOn = c.deess_on && cleanup && stageRuns(ChainStage::DeEss, mode);
    const bool clipOn = c.declip_on && cleanup && stageRuns(ChainStage::Declip, mode);
    const bool timbreOn = c.timbre_on && shape && stageRuns(ChainStage::Timbre, mode);
    const bool eqOn = shape && stageRuns(ChainStage::Eq, mode);
    const bool lowCutOn = c.low_cut_on && shape && stageRuns(ChainStage::Cuts, mode);
    const bool highCutOn = c.high_cut_on && shape && stageRuns(ChainStage::Cuts, mode);
    const int listenBand =
        mode >= kListenEqLowBand && mode <= kListenEqHighBand ? mode - kListenEqLowBand : -1;
    const int listenCut =
        mode == kListenLowCutRemoved || mode == kListenHighCutRemoved ? mode - kListenLowCutRemoved : -1;
    const float shapeMixTarget = c.shape_mix_on ? c.shape_mix * kPercent : 0.0f;
    const float bypassTarget = mode == kListenNormal && c.bypass ? 1.0f : 0.0f;

    const StemView stem = currentStem();
    const float deMusicTarget =
        stem.music != nullptr && cleanup && !c.bypass && stageRuns(ChainStage::DeMusic, mode)
            ? c.demusic * kPercent
            : 0.0f;
    const std::uint64_t lineSize = timestampLine.size();
    const std::uint64_t delayWhole = static_cast<std::uint64_t>(cleanDelay);
    const double delayFraction = cleanDelay - static_cast<double>(delayWhole);

    const int latency = latencySamples();
    beginDisplayBlock();

    // ---- per sample ----
    for (int i = 0; i < n; ++i) {
        float L = finiteSample(inL[i]);
        float R = finiteSample(inR[i]);
        float dryL = 0.0f, dryR = 0.0f;

        // Davev Eruzo. Afterwards the dry pair is the input delayed like the signal.
        clean.process(L, R, dryL, dryR, cleanBypass);
        if (mode == kListenCleanRemoved) {
            L = dryL - L;
            R = dryR - R;
        }

        // De-music: the stem is read at the source times of the samples now leaving Davev Eruzo.
        {
            timestampLine[timestampWrite] = timeValid ? i / sampleRate + blockTime : kNoTime;
            const std::uint64_t j0 = (timestampWrite + lineSize - delayWhole) % lineSize;
            const std::uint64_t j1 = (j0 + lineSize - 1) % lineSize;
            float s0L, s0R, s1L = 0.0f, s1R = 0.0f;
            stemAt(stem, timestampLine[j0], s0L, s0R);
            if (delayFraction > 0.0) stemAt(stem, timestampLine[j1], s1L, s1R);
            const float sL = static_cast<float>(s0L * (1.0 - delayFraction) + s1L * delayFraction);
            const float sR = static_cast<float>(s0R * (1.0 - delayFraction) + s1R * delayFraction);
            timestampWrite = (timestampWrite + 1) % lineSize;
            deMusicAmount += (deMusicTarget - deMusicAmount) * smoothing10ms;
            if (mode == kListenMusic) {
                L = sL * deMusicAmount;
                R = sR * deMusicAmount;
            } else {
                L -= sL * deMusicAmount;
                R -= sR * deMusicAmount;
            }
        }

        deWind.process(L, R, dryL, dryR, windOn, c.wind * kPercent, mode == kListenDeWindRemoved);
        deClick.process(L, R, dryL, dryR, clickOn, c.declick * kPercent, mode == kListenDeClickRemoved);
        breath.process(L, R, breathOn, c.debreath * kPercent, mode == kListenBreathRemoved);
        {
            const float beforeL = L, beforeR = R;
            dePlosive.process(L, R, plosiveOn, c.deplosive * kPercent);
            if (mode == kListenPlosiveRemoved) {
                L = beforeL - L;
                R = beforeR - R;
            }
        }
        deHum.process(L, R, humOn, c.dehum * kPercent, mode == kListenDeHum);
        dereverb.process(L, R, dryL, dryR, reverbOn, c.dereverb * kPercent, mode == kListenDereverbRemoved);
        deEss.process(L, R, c.deess * kPercent, essOn, mode == kListenDeEss);
        declip.process(L, R, dryL, dryR, clipOn, c.declip * kPercent, mode == kListenDeclipRemoved);

        // Timbre: outA/outB carry the voice-shape input delayed like the timbre output.
        float outA = 0.0f, outB = 0.0f;
        formant.process(L, R, dryL, dryR, outA, outB, c.timbre, timbreOn);
        const float Lt = L, Rt = R;

        float bandL = 0.0f, bandR = 0.0f;
        eq.process(L, R, eqLowDb, eqMidDb, eqHighDb, eqOn, listenBand, &bandL, &bandR);
        float cutL = 0.0f, cutR = 0.0f;
        cuts.process(L, R, lowCutOn, highCutOn, c.low_cut_hz, c.high_cut_hz, listenCut, &cutL, &cutR);

        // Shape mix, and the listen values formed from the voice-shape stages.
        shapeMixSmoothed += (shapeMixTarget - shapeMixSmoothed) * smoothing10ms;
        const float m = shapeMixSmoothed;
        const float mixedL = outA + (L - outA) * m;
        const float mixedR = outB + (R - outB) * m;
        switch (mode) {
            case kListenShapeEqDifference:
                L = (Lt - L) * m;
                R = (Rt - R) * m;
                break;
            case kListenTimbreDifference:
                L = (outA - Lt) * m;
                R = (outB - Rt) * m;
                break;
            case kListenEqLowBand:
            case kListenEqMidBand:
            case kListenEqHighBand:
                L = bandL * m;
                R = bandR * m;
                break;
            case kListenLowCutRemoved:
            case kListenHighCutRemoved:
                L = cutL * m;
                R = cutR * m;
                break;
            case kListenShapeDifference:
                L = outA - mixedL;
                R = outB - mixedR;
                break;
            default:
                L = mixedL;
                R = mixedR;
                break;
        }

        // Taps before the leveler.
        tapLevelerInput(L, R);
        preview.record(L, R, dryL, dryR);  // records dryL for a non-finite dryR
        if (mode == kListenLevelerDifference) {
            dryL = L;
            dryR = R;
        }

        compressor.process(L, R, settings);
        tapLevelerOutput(L, R);

        if (mode == kListenNormal) {
            fx.process(L, R, fxAmounts, fxSwitches, c.fxListen);
        }

        limiter.process(L, R, dryL, dryR, limiterOn, ceilingDb);

        bypassFade += (bypassTarget - bypassFade) * smoothing10ms;
        const float xL = mode == kListenLevelerDifference ? L - dryL : L;
        const float xR = mode == kListenLevelerDifference ? R - dryR : R;
        float oL = xL + bypassFade * (dryL - xL);
        float oR = xR + bypassFade * (dryR - xR);

        if (muteCountdown > 0) {
            --muteCountdown;
            oL = oR = dryL = dryR = 0.0f;
        }

        outL[i] = oL;
        outR[i] = oR;
        tapOutput(i, oL, oR, dryL, dryR, Lt, Rt, latency, sampleRate, blockTime);
    }

    // ---- block end ----
    preview.publish();
    float limitDb = 0.0f;
    if (mode == kListenNormal && c.limit_on)
        limitDb = -20.0f * std::log10(std::max(limiter.gain, kMinLimiterGain));
    endDisplayBlock(limitDb);
}

}  // namespace orvane
