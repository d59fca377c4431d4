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
constexpr int kMaxPartFrames = 1024;

// What enters the chain: non-finite samples become silence, and finite ones are held within
// +-1e6 (120 dB above full scale, far beyond any real signal). A stage computing in double can
// turn a finite float near its limit into Inf when it casts back, and 0 x Inf = NaN then sits in
// a filter's state; from this range no stage can overflow.
constexpr double kMaxInputMagnitude = 1e6;
inline float enteringSample(double x) {
    return std::isfinite(x) ? static_cast<float>(std::clamp(x, -kMaxInputMagnitude, kMaxInputMagnitude))
                            : 0.0f;
}

// The working buffers of one part, each partFrames long.
enum BufferPair { kSignal, kDry, kAligned, kShapeInput, kTimbreOutput, kTap, kBufferPairs };

}  // namespace

// Everything one block runs with, worked out once from the controls and the listen mode. The
// listen mode is read here and nowhere else: which stages run, whose removed signal is heard and
// which module offers a tap.
struct Engine::Plan {
    int mode = kListenNormal;
    CleanEngine::Settings clean;
    bool cleanRemoved = false;
    DeMusicStage::Settings deMusic;
    // A repair stage: its settings and whether its removed signal is what the block plays.
    struct Repair {
        RepairSettings settings;
        bool removedHeard = false;
    };
    Repair deWind, deClick, breath, dePlosive, deHum, dereverb, deEss, declip;
    FormantShift::Settings timbre;
    ThreeBandEQ::Settings eq;
    VoiceCuts::Settings cuts;
    float shapeMixTarget = 0.0f;
    LevelerSettings leveler;
    bool levelerDifference = false;
    bool effects = false;
    FxEngine::Settings fx;
    PeakGuard::Settings limiter;
    float bypassTarget = 0.0f;

    Plan(const Controls& c, const DeMusicStage::Stem& stem, const BlockTime& time, int firstFrame)
        : mode(normalisedListen(c.listen)) {
        const bool cleanup = c.cleanup_on;
        const bool shape = c.shape_on;
        auto repair = [&](bool on, float amount, ChainStage stage, int removedListen) {
            return Repair{{on && cleanup && stageRuns(stage, mode), amount * kPercent},
                          mode == removedListen};
        };

        clean = {!c.clear_voice_on || mode == kListenInput, cleanup, c.clear_voice * kPercent, time.offline};
        cleanRemoved = mode == kListenCleanRemoved;
        deMusic.stem = stem;
        deMusic.amount = stem.data != nullptr && cleanup && !c.bypass && stageRuns(ChainStage::DeMusic, mode)
                             ? c.demusic * kPercent
                             : 0.0f;
        deMusic.musicHeard = mode == kListenMusic;
        deMusic.blockSeconds = time.sourceSeconds;
        deMusic.firstFrame = firstFrame;
        deMusic.timeValid = time.valid;

        deWind = repair(c.wind_on, c.wind, ChainStage::DeWind, kListenDeWindRemoved);
        deClick = repair(c.declick_on, c.declick, ChainStage::DeClick, kListenDeClickRemoved);
        breath = repair(c.debreath_on, c.debreath, ChainStage::Breath, kListenBreathRemoved);
        dePlosive = repair(c.deplosive_on, c.deplosive, ChainStage::DePlosive, kListenPlosiveRemoved);
        deHum = repair(c.dehum_on, c.dehum, ChainStage::DeHum, kListenDeHum);
        dereverb = repair(c.dereverb_on, c.dereverb, ChainStage::Dereverb, kListenDereverbRemoved);
        deEss = repair(c.deess_on, c.deess, ChainStage::DeEss, kListenDeEss);
        declip = repair(c.declip_on, c.declip, ChainStage::Declip, kListenDeclipRemoved);

        timbre = {c.timbre_on && shape && stageRuns(ChainStage::Timbre, mode), c.timbre};
        eq.on = shape && stageRuns(ChainStage::Eq, mode);
        eq.lowDb = c.eq_low_on ? c.eq_low : 0.0f;
        eq.midDb = c.eq_mid_on ? c.eq_mid : 0.0f;
        eq.highDb = c.eq_high_on ? c.eq_high : 0.0f;
        eq.tapBand = mode >= kListenEqLowBand && mode <= kListenEqHighBand ? mode - kListenEqLowBand : -1;
        cuts.lowOn = c.low_cut_on && shape && stageRuns(ChainStage::Cuts, mode);
        cuts.highOn = c.high_cut_on && shape && stageRuns(ChainStage::Cuts, mode);
        cuts.lowHz = c.low_cut_hz;
        cuts.highHz = c.high_cut_hz;
        cuts.tapCut =
            mode == kListenLowCutRemoved || mode == kListenHighCutRemoved ? mode - kListenLowCutRemoved : -1;
        shapeMixTarget = c.shape_mix_on ? c.shape_mix * kPercent : 0.0f;

        // The leveler's settings are made with the normalised listen value.
        Controls levelerControls = c;
        levelerControls.listen = mode;
        leveler = makeLevelerSettings(levelerControls);
        levelerDifference = mode == kListenLevelerDifference;

        effects = mode == kListenNormal;
        fx.amounts[FxEngine::kReverb] = c.fx_reverb * kPercent;
        fx.amounts[FxEngine::kStereo] = c.fx_stereo * kPercent;
        fx.amounts[FxEngine::kDelay] = c.fx_delay * kPercent;
        fx.amounts[FxEngine::kDecay] = c.fx_decay * kPercent;
        fx.amounts[FxEngine::kSize] = c.fx_size * kPercent;
        fx.amounts[FxEngine::kReverbTone] = c.fx_reverb_tone * kPercent;
        fx.amounts[FxEngine::kWidth] = c.fx_width * kPercent;
        fx.amounts[FxEngine::kCenter] = c.fx_center * kPercent;
        fx.amounts[FxEngine::kStereoMix] = c.fx_stereo_mix * kPercent;
        fx.amounts[FxEngine::kTime] = c.fx_time * kPercent;
        fx.amounts[FxEngine::kFeedback] = c.fx_feedback * kPercent;
        fx.amounts[FxEngine::kDelayTone] = c.fx_delay_tone * kPercent;
        fx.switches[FxEngine::kFxOn] = c.fx_on;
        fx.switches[FxEngine::kReverbOn] = c.fx_reverb_on;
        fx.switches[FxEngine::kStereoOn] = c.fx_stereo_on;
        fx.switches[FxEngine::kDelayOn] = c.fx_delay_on;
        fx.fxListen = c.fxListen;

        const bool limiterSection = mode == kListenNormal && (c.leveler_on || cleanup || shape || c.fx_on);
        limiter = {limiterSection && c.limit_on,
                   c.fx_on ? std::min(c.limit_ceiling, kFxCeilingDb) : c.limit_ceiling};
        bypassTarget = mode == kListenNormal && c.bypass ? 1.0f : 0.0f;
    }
};

Engine::Engine() = default;
Engine::~Engine() = default;

void Engine::prepare(double rate, int maxBlock, const std::string& model, float shapeMix) {
    // Restarts the preview's recording, drops a waiting request, bumps its generation.
    if (preview_) preview_->prepare();
    sampleRate = rate;
    modelPath = model;
    shapeMixInit = shapeMix;
    partFrames = std::clamp(maxBlock, 1, kMaxPartFrames);
    buffer.assign(static_cast<std::size_t>(partFrames) * 2 * kBufferPairs, 0.0f);

    clean.setModelPath(modelPath);
    clean.prepare(rate, partFrames);  // stops its worker first
    cleanDelay = clean.delaySamples();
    deMusicStep.setReadDelay(cleanDelay);
    deMusicStep.prepare(rate, partFrames);

    // Modules in chain order.
    deWind.prepare(rate, partFrames);
    deClick.prepare(rate, partFrames);
    breath.prepare(rate, partFrames);
    dePlosive.prepare(rate, partFrames);
    deHum.prepare(rate, partFrames);
    dereverb.prepare(rate, partFrames);
    deEss.prepare(rate, partFrames);
    declip.prepare(rate, partFrames);
    formant.prepare(rate, partFrames);
    eq.prepare(rate, partFrames);
    cuts.prepare(rate, partFrames);
    compressor.prepare(rate, partFrames);
    fx.prepare(rate, partFrames);
    limiter.prepare(rate, partFrames);

    smoothing10ms = static_cast<float>(1.0 - std::exp(-1.0 / (kSmoothingSeconds * rate)));
    prepared = true;
    reset();
}

void Engine::reset() {
    if (!prepared) return;
    clean.reset();  // stops its worker until activate()
    deMusicStep.reset();
    deWind.reset();
    deClick.reset();
    breath.reset();
    dePlosive.reset();
    deHum.reset();
    dereverb.reset();
    deEss.reset();
    declip.reset();
    formant.reset();
    eq.reset();
    cuts.reset();
    compressor.reset();
    fx.reset();
    limiter.reset();
    muteCountdown = 0;
    shapeMixSmoothed = shapeMixInit * kPercent;
    bypassFade = 0.0f;
    display_.prepareDisplay(sampleRate);
}

BoostPreview& Engine::preview() {
    if (!preview_) {
        preview_ = std::make_unique<BoostPreview>();
        recordingPreview.store(preview_.get(), std::memory_order_release);
    }
    return *preview_;
}

void Engine::activate() {
    // Davev Eruzo's worker starts once per preparation; a thread that cannot start leaves the
    // module passing the delayed dry signal.
    if (prepared) clean.startWorker();
}

ChainLatency Engine::latency() const {
    ChainLatency l;
    l.clean = clean.latencySamples();
    l.cleanExact = cleanDelay;
    l.deWind = DeWind::kDelaySamples;
    l.deClick = DeClick::kDelaySamples;
    l.dereverb = Dereverb::kDelaySamples;
    l.declip = declip.delay;
    l.timbre = formant.latency;
    // The limiter's own figure: its look-ahead is capped by its ring at very high rates.
    l.limiter = static_cast<int>(limiter.latencySamples());
    return l;
}

EngineStatus Engine::status() const {
    return {prepared, sampleRate, clean.ready.load(std::memory_order_acquire),
            clean.failed.load(std::memory_order_acquire), clean.wetHeard.load(std::memory_order_relaxed)};
}

DeMusicStage::Stem Engine::currentStem() const {
    DeMusicStage::Stem stem;
    // A stem that was ever current stays valid until the matcher is destroyed: one load of each
    // published value serves the whole block.
    const StemData* d = deMusic_.current.load(std::memory_order_acquire);
    if (d == nullptr || !deMusic_.locked.load(std::memory_order_acquire)) return stem;
    stem.data = d;
    stem.offset = deMusic_.offset.load(std::memory_order_relaxed);
    stem.gain = deMusic_.gain.load(std::memory_order_relaxed);
    return stem;
}

void Engine::process(const double* inL, const double* inR, double* outL, double* outR, int n,
                     const Controls& c, const BlockTime& time) {
    DenormalGuard denormals;
    n = std::max(n, 0);
    if (!prepared) {
        for (int i = 0; i < n; ++i) {
            outL[i] = 0.0;
            outR[i] = 0.0;
        }
        return;
    }
    if (time.offline) {
        muteCountdown = 0;  // rendering is never muted
    } else if (time.jumped) {
        muteCountdown = latency().total();
    }
    display_.beginDisplayBlock();
    BoostPreview* preview = recordingPreview.load(std::memory_order_acquire);
    for (int offset = 0; offset < n; offset += partFrames)
        processPart(inL, inR, outL, outR, offset, std::min(partFrames, n - offset), c, time, preview);
    if (preview) preview->publish();
    float limitDb = 0.0f;
    if (normalisedListen(c.listen) == kListenNormal && c.limit_on)
        limitDb = -20.0f * std::log10(std::max(limiter.gain, kMinLimiterGain));
    display_.endDisplayBlock(limitDb);
}

void Engine::processPart(const double* inL, const double* inR, double* outL, double* outR, int offset, int n,
                         const Controls& c, const BlockTime& time, BoostPreview* preview) {
    const Plan plan(c, currentStem(), time, offset);
    auto pair = [&](BufferPair p) {
        float* base = buffer.data() + static_cast<std::size_t>(p) * 2 * static_cast<std::size_t>(partFrames);
        return StereoView{base, base + partFrames};
    };
    const StereoView sig = pair(kSignal), dry = pair(kDry), aligned = pair(kAligned);
    const StereoView shapeIn = pair(kShapeInput), timbreOut = pair(kTimbreOutput), tap = pair(kTap);
    float* L = sig.left;
    float* R = sig.right;

    // A stage with its removed signal heard: the block plays what it took away from its own input.
    auto runRepair = [&](auto& module, const Plan::Repair& stage) {
        ModuleBlock block{n, sig, dry, stage.removedHeard ? aligned : StereoView{}, {}};
        module.process(block, stage.settings);
        if (!stage.removedHeard) return;
        for (int i = 0; i < n; ++i) {
            L[i] = aligned.left[i] - L[i];
            R[i] = aligned.right[i] - R[i];
        }
    };

    for (int i = 0; i < n; ++i) {
        L[i] = enteringSample(inL[offset + i]);
        R[i] = enteringSample(inR[offset + i]);
    }

    // Davev Eruzo. Afterwards the dry pair is the input delayed like the signal.
    {
        ModuleBlock block{n, sig, dry, {}, {}};
        clean.process(block, plan.clean);
        if (plan.cleanRemoved) {
            for (int i = 0; i < n; ++i) {
                L[i] = dry.left[i] - L[i];
                R[i] = dry.right[i] - R[i];
            }
        }
    }

    // De-music, on the signal leaving Davev Eruzo.
    {
        ModuleBlock block{n, sig, dry, {}, {}};
        deMusicStep.process(block, plan.deMusic);
    }

    runRepair(deWind, plan.deWind);
    runRepair(deClick, plan.deClick);
    runRepair(breath, plan.breath);
    runRepair(dePlosive, plan.dePlosive);
    runRepair(deHum, plan.deHum);
    runRepair(dereverb, plan.dereverb);
    runRepair(deEss, plan.deEss);
    runRepair(declip, plan.declip);

    // Timbre: its aligned input is the voice-shape input delayed like the timbre output.
    {
        ModuleBlock block{n, sig, dry, shapeIn, {}};
        formant.process(block, plan.timbre);
        std::copy_n(L, n, timbreOut.left);
        std::copy_n(R, n, timbreOut.right);
    }
    {
        ModuleBlock block{n, sig, dry, {}, plan.eq.tapBand >= 0 ? tap : StereoView{}};
        eq.process(block, plan.eq);
    }
    {
        ModuleBlock block{n, sig, dry, {}, plan.cuts.tapCut >= 0 ? tap : StereoView{}};
        cuts.process(block, plan.cuts);
    }

    // Shape mix, and the listen values formed from the voice-shape stages.
    // The smoothed mix in a local: the stores through L and R could otherwise reach it.
    float smoothedMix = shapeMixSmoothed;
    const float mixTarget = plan.shapeMixTarget, mixStep = smoothing10ms;
    for (int i = 0; i < n; ++i) {
        smoothedMix += (mixTarget - smoothedMix) * mixStep;
        const float m = smoothedMix;
        const float outA = shapeIn.left[i], outB = shapeIn.right[i];
        const float Lt = timbreOut.left[i], Rt = timbreOut.right[i];
        const float mixedL = outA + (L[i] - outA) * m;
        const float mixedR = outB + (R[i] - outB) * m;
        switch (plan.mode) {
            case kListenShapeEqDifference:
                L[i] = (Lt - L[i]) * m;
                R[i] = (Rt - R[i]) * m;
                break;
            case kListenTimbreDifference:
                L[i] = (outA - Lt) * m;
                R[i] = (outB - Rt) * m;
                break;
            case kListenEqLowBand:
            case kListenEqMidBand:
            case kListenEqHighBand:
            case kListenLowCutRemoved:
            case kListenHighCutRemoved:
                L[i] = tap.left[i] * m;
                R[i] = tap.right[i] * m;
                break;
            case kListenShapeDifference:
                L[i] = outA - mixedL;
                R[i] = outB - mixedR;
                break;
            default:
                L[i] = mixedL;
                R[i] = mixedR;
                break;
        }
    }
    shapeMixSmoothed = smoothedMix;

    // Taps before the leveler; in the leveler's difference listen the dry pair becomes its input.
    for (int i = 0; i < n; ++i) display_.tapLevelerInput(L[i], R[i]);
    if (preview) {
        for (int i = 0; i < n; ++i)
            preview->record(L[i], R[i], dry.left[i], dry.right[i]);  // records dryL for a non-finite dryR
    }
    if (plan.levelerDifference) {
        std::copy_n(L, n, dry.left);
        std::copy_n(R, n, dry.right);
    }
    {
        ModuleBlock block{n, sig, dry, {}, {}};
        compressor.process(block, plan.leveler);
    }
    for (int i = 0; i < n; ++i) display_.tapLevelerOutput(L[i], R[i]);
    if (plan.effects) {
        ModuleBlock block{n, sig, dry, {}, {}};
        fx.process(block, plan.fx);
    }
    {
        ModuleBlock block{n, sig, dry, {}, {}};
        limiter.process(block, plan.limiter);
    }

    // Bypass crossfade to the dry pair, the mute after a timeline jump, then out.
    const int latencyTotal = latency().total();
    float fade = bypassFade;
    const float fadeTarget = plan.bypassTarget, fadeStep = smoothing10ms;
    for (int i = 0; i < n; ++i) {
        fade += (fadeTarget - fade) * fadeStep;
        float dL = dry.left[i], dR = dry.right[i];
        const float xL = plan.levelerDifference ? L[i] - dL : L[i];
        const float xR = plan.levelerDifference ? R[i] - dR : R[i];
        float oL = xL + fade * (dL - xL);
        float oR = xR + fade * (dR - xR);
        if (muteCountdown > 0) {
            --muteCountdown;
            oL = oR = dL = dR = 0.0f;
        }
        outL[offset + i] = oL;
        outR[offset + i] = oR;
        display_.tapOutput(offset + i, oL, oR, dL, dR, timbreOut.left[i], timbreOut.right[i], latencyTotal,
                           sampleRate, time.sourceSeconds);
    }
    bypassFade = fade;
}

}  // namespace orvane
