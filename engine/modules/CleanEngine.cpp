#include "engine/modules/CleanEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <thread>

namespace orvane {

// ---- CleanBlock ----

void CleanBlock::clear() {
    sequence = 0;
    processed = false;
    gain = 1.0f;
    std::memset(samples, 0, sizeof(samples));
}

void CleanBlock::copyFrom(const CleanBlock& other, int hop) {
    sequence = other.sequence;
    processed = other.processed;
    gain = other.gain;
    for (int ch = 0; ch < 2; ++ch)
        std::memcpy(samples[ch], other.samples[ch], sizeof(float) * static_cast<size_t>(hop));
}

// ---- BlockQueue ----

bool BlockQueue::push(const CleanBlock& block, int hop) {
    const int w = write.load(std::memory_order_relaxed);
    const int next = (w + 1) % kSlots;
    if (next == read.load(std::memory_order_acquire)) return false;
    slots[w].copyFrom(block, hop);
    write.store(next, std::memory_order_release);
    return true;
}

const CleanBlock* BlockQueue::front() const {
    const int r = read.load(std::memory_order_relaxed);
    if (r == write.load(std::memory_order_acquire)) return nullptr;
    return &slots[r];
}

void BlockQueue::pop() {
    const int r = read.load(std::memory_order_relaxed);
    read.store((r + 1) % kSlots, std::memory_order_release);
}

void BlockQueue::reset() {
    write.store(0);
    read.store(0);
}

// ---- CleanEngine: main thread ----

CleanEngine::CleanEngine() { prepare(static_cast<double>(kModelRate), 0); }

CleanEngine::~CleanEngine() {
    joinThread();
    freeHandles();
}

void CleanEngine::freeHandles() { denoiser.reset(); }

void CleanEngine::reset() { prepare(sampleRate, 0); }

void CleanEngine::prepare(double newSampleRate, int) {
    joinThread();
    started = false;
    freeHandles();
    ready.store(false);
    failed.store(false);

    sampleRate = newSampleRate;
    const double exactHop = std::isfinite(newSampleRate) ? std::round(kBlockSeconds * newSampleRate) : 0.0;
    hop = static_cast<int>(std::clamp(exactHop, 1.0, static_cast<double>(CleanBlock::kMaxHop)));
    dryOffset = static_cast<int>(std::ceil(resampleDelay(hop)));
    const double slewSamples = kWetSlewSeconds * newSampleRate;
    wetStep = slewSamples >= 1.0 ? static_cast<float>(1.0 / slewSamples) : 1.0f;

    position = 0;
    blockCount = 0;
    processedCount.store(0);
    wet = 0.0f;
    wetHeard.store(0.0f);
    fadeGain = 0.0f;
    aligned = false;
    offlineBehind = false;
    processedAtTimeout = 0;
    nextFedSequence = 0;
    settleBlocks = 0;

    pendingBlock.clear();
    currentBlock.clear();
    for (CleanBlock& block : inputHistory) block.clear();
    // The resampling pair: each half delays by whole samples of the host rate (the output half
    // by a multiple of 480 / gcd(hop, 480) model samples), and the processed stream plays ahead
    // by whatever the pair delays beyond the dry path's resampling term.
    advanceBlocks = advanceRemainder = resampleSettleBlocks = 0;
    if (hop != kModelFrame) {
        const int inDelay = BlockResampler::minimumDelay(hop, kModelFrame);
        const int unit = kModelFrame / std::gcd(hop, kModelFrame);
        const int outDelay = (BlockResampler::minimumDelay(kModelFrame, hop) + unit - 1) / unit * unit;
        for (int ch = 0; ch < kChannels; ++ch) {
            inResampler[ch].prepare(hop, kModelFrame, inDelay);
            outResampler[ch].prepare(kModelFrame, hop, outDelay);
        }
        const int pairDelay = inDelay + outDelay / unit * (hop / std::gcd(hop, kModelFrame));
        const int advance = pairDelay - dryOffset;
        advanceBlocks = advance / hop;
        advanceRemainder = advance % hop;
        // What the pair reads behind its newest output: its delay and the kernel's reach.
        const double reachHost =
            BlockResampler::kHalfWidth * std::max(1.0, double(hop) / kModelFrame) +
            BlockResampler::kHalfWidth * std::max(1.0, double(kModelFrame) / hop) * double(hop) / kModelFrame;
        resampleSettleBlocks = static_cast<int>(std::ceil((pairDelay + reachHost + 2.0) / hop));
    }
    std::memset(frameIn, 0, sizeof(frameIn));
    std::memset(frameOut, 0, sizeof(frameOut));
    inputQueue.reset();
    outputQueue.reset();
}

void CleanEngine::startWorker() {
    if (started) return;
    started = true;
    stop.store(false);
    workerAlive.store(true);
    try {
        startThread();
    } catch (...) {
        // No thread could be started: the module passes the delayed dry signal and never waits.
        workerAlive.store(false);
        failed.store(true);
    }
}

double CleanEngine::resampleDelay(int hop) {
    return hop == kModelFrame ? 0.0 : 2.0 * hop / kModelFrame + 2.0;
}

double CleanEngine::delaySamples() const { return static_cast<double>(latencySamples()); }

int CleanEngine::latencySamples() const { return kDryDelayBlocks * hop + dryOffset; }

// ---- CleanEngine: audio thread ----

void CleanEngine::takeDueBlock(std::int64_t due) {
    aligned = false;
    if (due < 0) return;
    const auto wanted = static_cast<std::uint64_t>(due);
    while (const CleanBlock* block = outputQueue.front()) {
        if (block->sequence < wanted) {  // too late to play
            outputQueue.pop();
            continue;
        }
        if (block->sequence == wanted) {
            currentBlock.copyFrom(*block, hop);
            outputQueue.pop();
            aligned = true;
        }
        break;
    }
}

float CleanEngine::drySample(int channel, std::int64_t s) const {
    if (s < 0) return 0.0f;
    const auto index = static_cast<std::uint64_t>(s);
    const auto size = static_cast<std::uint64_t>(hop);
    return inputHistory[(index / size) % kHistoryBlocks].samples[channel][index % size];
}

void CleanEngine::process(ModuleBlock& b, const Settings& s) {
    offline.store(s.offline, std::memory_order_relaxed);
    enabled.store(s.enabled, std::memory_order_relaxed);
    amount.store(s.amount, std::memory_order_relaxed);
    for (int i = 0; i < b.frames; ++i)
        processFrame(b.signal.left[i], b.signal.right[i], b.dry.left[i], b.dry.right[i], s.bypass);
    wetHeard.store(wet, std::memory_order_relaxed);
    if (b.aligned) {
        std::copy_n(b.dry.left, b.frames, b.aligned.left);
        std::copy_n(b.dry.right, b.frames, b.aligned.right);
    }
    // Its reset would stop the worker; the worker already replaces non-finite model output.
    silenceNonFinite(b);
}

void CleanEngine::processFrame(float& L, float& R, float& dryL, float& dryR, bool bypass) {
    // The processed sample due now: stream sample blockCount * hop + position - 8 * hop + the
    // advance. Its block changes at position 0 or, with an advance inside a block, where the
    // advance crosses into the next one.
    const auto playBlock = static_cast<std::int64_t>(blockCount) + advanceBlocks - kPlayLagBlocks;
    if (position == hop - advanceRemainder)
        takeDueBlock(playBlock + 1);
    else if (position == 0 && advanceRemainder == 0)
        takeDueBlock(playBlock);
    const int playIndex =
        position + advanceRemainder < hop ? position + advanceRemainder : position + advanceRemainder - hop;

    CleanBlock& history = inputHistory[blockCount % kHistoryBlocks];
    history.samples[0][position] = L;
    history.samples[1][position] = R;
    pendingBlock.samples[0][position] = std::clamp(L, -kMaxModelInput, kMaxModelInput);
    pendingBlock.samples[1][position] = std::clamp(R, -kMaxModelInput, kMaxModelInput);

    const std::int64_t dryPosition =
        static_cast<std::int64_t>(blockCount) * hop + position - static_cast<std::int64_t>(latencySamples());
    const float dry[2] = {drySample(0, dryPosition), drySample(1, dryPosition)};

    // Only blocks the model ran on, from the right time, are ever played.
    const bool playable = aligned && currentBlock.processed;
    float target = 0.0f;
    if (playable && !bypass && enabled.load(std::memory_order_relaxed) &&
        ready.load(std::memory_order_acquire))
        target = std::clamp(amount.load(std::memory_order_relaxed), 0.0f, 1.0f) * currentBlock.gain;
    if (wet < target)
        wet = std::min(target, wet + wetStep);
    else if (wet > target)
        wet = std::max(target, wet - wetStep);

    const float wetL = playable ? currentBlock.samples[0][playIndex] : dry[0];
    const float wetR = playable ? currentBlock.samples[1][playIndex] : dry[1];
    L = dry[0] + (wetL - dry[0]) * wet;
    R = dry[1] + (wetR - dry[1]) * wet;
    dryL = dry[0];
    dryR = dry[1];

    if (++position == hop) handOverBlock();
}

void CleanEngine::handOverBlock() {
    pendingBlock.sequence = blockCount;
    const bool queued = inputQueue.push(pendingBlock, hop);
    if (queued) {
        blocksQueued.fetch_add(1, std::memory_order_release);
        blocksQueued.notify_one();
    }
    position = 0;
    ++blockCount;
    if (queued && offline.load(std::memory_order_relaxed) && !failed.load(std::memory_order_acquire))
        waitForWorker();
}

void CleanEngine::waitForWorker() {
    std::uint64_t done = processedCount.load(std::memory_order_acquire);
    if (done >= blockCount) {
        offlineBehind = false;
        return;
    }
    // After a timeout, wait again only once the worker has moved since: a stuck worker costs one
    // timeout, while a slow one (a render faster than the model) is still waited for.
    if (offlineBehind && done == processedAtTimeout) return;
    offlineBehind = false;
    const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kOfflineWaitSeconds));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (done < blockCount) {
        if (failed.load(std::memory_order_acquire) || !workerAlive.load(std::memory_order_acquire)) return;
        // Say we wait before looking again: the worker either finished its block before that
        // look, or sees the flag afterwards and releases the semaphore.
        awaitingProgress.store(true);
        const std::uint64_t next = processedCount.load();
        const auto now = std::chrono::steady_clock::now();
        if (next != done) {
            done = next;
            deadline = now + timeout;  // progress: the timeout counts from the last block done
            continue;
        }
        if (now >= deadline) {
            awaitingProgress.store(false);
            offlineBehind = true;
            processedAtTimeout = done;
            return;
        }
        (void)progress.try_acquire_until(deadline);
    }
    awaitingProgress.store(false);
}

void CleanEngine::wake() {
    blocksQueued.fetch_add(1, std::memory_order_release);
    blocksQueued.notify_all();
}

// ---- CleanEngine: worker thread ----

bool CleanEngine::openModel() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(modelPath, error)) {
        failed.store(true);
        return false;
    }
    if (stop.load()) return false;
    denoiser = denoisers->open(modelPath, kAttenuationLimitDb);
    if (stop.load()) return false;
    if (!denoiser || denoiser->frameLength() != static_cast<size_t>(kModelFrame)) {
        failed.store(true);
        return false;
    }
    return true;
}

void CleanEngine::processBlock(const CleanBlock& in, CleanBlock& out, bool modelOn) {
    out.sequence = in.sequence;
    bool fromRightTime = true;
    if (modelOn) {
        if (in.sequence != nextFedSequence) settleBlocks = kBreakSettleBlocks + resampleSettleBlocks;
        nextFedSequence = in.sequence + 1;
        fromRightTime = settleBlocks == 0;
        if (settleBlocks > 0) --settleBlocks;
    }
    out.processed = modelOn && fromRightTime;

    for (int ch = 0; ch < kChannels; ++ch) {
        if (hop == kModelFrame)
            std::memcpy(frameIn[ch], in.samples[ch], sizeof(frameIn[ch]));
        else
            inResampler[ch].process(in.samples[ch], frameIn[ch]);
    }
    // Both channels in one pass.
    static_assert(kChannels == 2, "the model runs the channels as one pair");
    if (modelOn)
        denoiser->processFrames(frameIn[0], frameOut[0], frameIn[1], frameOut[1]);
    else
        std::memset(frameOut, 0, sizeof(frameOut));
    for (int ch = 0; ch < kChannels; ++ch) {
        if (hop == kModelFrame)
            std::memcpy(out.samples[ch], frameOut[ch], sizeof(frameOut[ch]));
        else
            outResampler[ch].process(frameOut[ch], out.samples[ch]);

        for (int i = 0; i < hop; ++i)
            if (!std::isfinite(out.samples[ch][i])) out.samples[ch][i] = 0.0f;
    }
}

void CleanEngine::run() {
    // Whenever run() returns: not alive, and an offline wait learns it at once.
    struct AliveUntilReturn {
        CleanEngine& engine;
        ~AliveUntilReturn() {
            engine.workerAlive.store(false);
            if (engine.awaitingProgress.exchange(false)) engine.progress.release();
        }
    } aliveGuard{*this};
    workerAlive.store(true, std::memory_order_release);

    if (!openModel()) return;
    ready.store(true, std::memory_order_release);

    CleanBlock input;
    CleanBlock output;
    if (stop.load()) return;
    for (;;) {
        const CleanBlock* queued = nullptr;
        for (;;) {
            // Read the count before looking: a block queued after this look changes it, so the
            // wait below returns at once.
            const std::uint32_t seen = blocksQueued.load(std::memory_order_acquire);
            if ((queued = inputQueue.front())) break;
            if (stop.load()) return;
            blocksQueued.wait(seen, std::memory_order_acquire);
        }
        input.copyFrom(*queued, hop);
        inputQueue.pop();

        // Read once: the block is marked processed only when the model really ran on it.
        const bool modelOn = enabled.load(std::memory_order_relaxed);
        processBlock(input, output, modelOn);
        fadeGain = std::min(1.0f, fadeGain + kFadeInStep);
        output.gain = fadeGain;
        outputQueue.push(output, hop);
        processedCount.store(input.sequence + 1);
        if (awaitingProgress.exchange(false)) progress.release();
        if (stop.load()) return;
    }
}

}  // namespace orvane
