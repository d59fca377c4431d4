#include "engine/modules/CleanEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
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

// ---- LagrangeState ----

void LagrangeState::reset(int phaseDenominator) {
    std::fill(std::begin(x), std::end(x), 0.0f);
    denominator = std::max(1, phaseDenominator);
    phase = denominator;
    t = 1.0;
    carryCount = 0;
}

void LagrangeState::process(const float* in, int inCount, float* out, int outCount, int stepNumerator) {
    int carryRead = 0;
    int inRead = 0;
    for (int i = 0; i < outCount; ++i) {
        while (phase >= denominator) {
            float next = x[4];  // exact phases never run dry; hold rather than read past the block
            if (carryRead < carryCount)
                next = carry[carryRead++];
            else if (inRead < inCount)
                next = in[inRead++];
            x[0] = x[1];
            x[1] = x[2];
            x[2] = x[3];
            x[3] = x[4];
            x[4] = next;
            phase -= denominator;
        }
        t = static_cast<double>(phase) / denominator;
        const double u = t + 2.0;
        const double a = u, b = u - 1.0, c = u - 2.0, d = u - 3.0, e = u - 4.0;
        const double y = x[0] * (b * c * d * e) / 24.0 - x[1] * (a * c * d * e) / 6.0 +
                         x[2] * (a * b * d * e) / 4.0 - x[3] * (a * b * c * e) / 6.0 +
                         x[4] * (a * b * c * d) / 24.0;
        out[i] = static_cast<float>(y);
        phase += stepNumerator;
    }
    t = static_cast<double>(phase) / denominator;

    // Samples the phase has not reached yet wait for the next block (the newest, if ever too many).
    const int inKept = std::min(inCount - inRead, kCarryCapacity);
    const int carryKept = std::min(carryCount - carryRead, kCarryCapacity - inKept);
    std::memmove(carry, carry + carryCount - carryKept, sizeof(float) * static_cast<size_t>(carryKept));
    std::memcpy(carry + carryKept, in + inCount - inKept, sizeof(float) * static_cast<size_t>(inKept));
    carryCount = carryKept + inKept;
}

// ---- CleanEngine: main thread ----

CleanEngine::CleanEngine() { prepare(static_cast<double>(kModelRate), std::string(), false); }

CleanEngine::~CleanEngine() {
    joinThread();
    freeHandles();
}

void CleanEngine::freeHandles() {
    for (DFState*& handle : handles) {
        if (handle) df_free(handle);
        handle = nullptr;
    }
}

void CleanEngine::prepare(double newSampleRate, const std::string& newModelPath, bool startNow) {
    joinThread();
    started = false;
    freeHandles();
    ready.store(false);
    failed.store(false);

    sampleRate = newSampleRate;
    modelPath = newModelPath;
    const double exactHop = std::isfinite(newSampleRate) ? std::round(kBlockSeconds * newSampleRate) : 0.0;
    hop = static_cast<int>(std::clamp(exactHop, 1.0, static_cast<double>(CleanBlock::kMaxHop)));
    dryOffset = resampleDelay(hop);
    const double slewSamples = kWetSlewSeconds * newSampleRate;
    wetStep = slewSamples >= 1.0 ? static_cast<float>(1.0 / slewSamples) : 1.0f;

    position = 0;
    blockCount = 0;
    processedCount.store(0);
    wet = 0.0f;
    fadeGain = 0.0f;
    aligned = false;
    offlineBehind = false;
    processedAtTimeout = 0;
    nextFedSequence = 0;
    settleBlocks = 0;

    pendingBlock.clear();
    currentBlock.clear();
    for (CleanBlock& block : inputHistory) block.clear();
    for (int ch = 0; ch < kChannels; ++ch) {
        inResampler[ch].reset(kModelFrame);
        outResampler[ch].reset(hop);
    }
    std::memset(frameIn, 0, sizeof(frameIn));
    std::memset(frameOut, 0, sizeof(frameOut));
    inputQueue.reset();
    outputQueue.reset();

    if (startNow) startWorker();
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

double CleanEngine::delaySamples() const { return static_cast<double>(kDryDelayBlocks) * hop + dryOffset; }

int CleanEngine::latencySamples() const {
    return kDryDelayBlocks * hop + static_cast<int>(std::ceil(dryOffset));
}

// ---- CleanEngine: audio thread ----

void CleanEngine::takeDueBlock() {
    aligned = false;
    if (blockCount < kPlayLagBlocks) return;
    const std::uint64_t due = blockCount - kPlayLagBlocks;
    while (const CleanBlock* block = outputQueue.front()) {
        if (block->sequence < due) {  // too late to play
            outputQueue.pop();
            continue;
        }
        if (block->sequence == due) {
            currentBlock.copyFrom(*block, hop);
            outputQueue.pop();
            aligned = true;
        }
        break;
    }
}

float CleanEngine::drySample(int channel, double samplePosition) const {
    const double floorPosition = std::floor(samplePosition);
    const float fraction = static_cast<float>(samplePosition - floorPosition);
    const auto at = [&](std::int64_t s) -> float {
        if (s < 0) return 0.0f;
        const auto index = static_cast<std::uint64_t>(s);
        const auto size = static_cast<std::uint64_t>(hop);
        return inputHistory[(index / size) % kHistoryBlocks].samples[channel][index % size];
    };
    const auto first = static_cast<std::int64_t>(floorPosition);
    const float s0 = at(first);
    if (fraction == 0.0f) return s0;
    return s0 + (at(first + 1) - s0) * fraction;
}

void CleanEngine::process(float& L, float& R, float& dryL, float& dryR, bool bypass) {
    if (position == 0) takeDueBlock();

    CleanBlock& history = inputHistory[blockCount % kHistoryBlocks];
    history.samples[0][position] = L;
    history.samples[1][position] = R;
    pendingBlock.samples[0][position] = L;
    pendingBlock.samples[1][position] = R;

    float dry[2] = {0.0f, 0.0f};
    if (blockCount >= kDryDelayBlocks) {
        const double samplePosition =
            static_cast<double>(blockCount - kDryDelayBlocks) * hop + position - dryOffset;
        dry[0] = drySample(0, samplePosition);
        dry[1] = drySample(1, samplePosition);
    }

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

    const float wetL = playable ? currentBlock.samples[0][position] : dry[0];
    const float wetR = playable ? currentBlock.samples[1][position] : dry[1];
    L = dry[0] + (wetL - dry[0]) * wet;
    R = dry[1] + (wetR - dry[1]) * wet;
    dryL = dry[0];
    dryR = dry[1];

    if (++position == hop) handOverBlock();
}

void CleanEngine::handOverBlock() {
    pendingBlock.sequence = blockCount;
    const bool queued = inputQueue.push(pendingBlock, hop);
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
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            offlineBehind = true;
            processedAtTimeout = done;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t next = processedCount.load(std::memory_order_acquire);
        if (next != done) {
            done = next;
            deadline = now + timeout;  // progress: the timeout counts from the last block done
        }
    }
}

// ---- CleanEngine: worker thread ----

bool CleanEngine::openModel() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(modelPath, error)) {
        failed.store(true);
        return false;
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        if (stop.load()) return false;
        handles[ch] = df_create(modelPath.c_str(), nullptr, kAttenuationLimitDb);
        if (stop.load()) return false;
        if (!handles[ch] || df_get_frame_length(handles[ch]) != static_cast<size_t>(kModelFrame)) {
            failed.store(true);
            return false;
        }
    }
    return true;
}

void CleanEngine::processBlock(const CleanBlock& in, CleanBlock& out, bool modelOn) {
    out.sequence = in.sequence;
    bool fromRightTime = true;
    if (modelOn) {
        if (in.sequence != nextFedSequence) settleBlocks = kBreakSettleBlocks;
        nextFedSequence = in.sequence + 1;
        fromRightTime = settleBlocks == 0;
        if (settleBlocks > 0) --settleBlocks;
    }
    out.processed = modelOn && fromRightTime;

    for (int ch = 0; ch < kChannels; ++ch) {
        if (hop == kModelFrame)
            std::memcpy(frameIn[ch], in.samples[ch], sizeof(frameIn[ch]));
        else
            inResampler[ch].process(in.samples[ch], hop, frameIn[ch], kModelFrame, hop);

        if (modelOn)
            df_process_frame(handles[ch], frameIn[ch], frameOut[ch]);
        else
            std::memset(frameOut[ch], 0, sizeof(frameOut[ch]));

        if (hop == kModelFrame)
            std::memcpy(out.samples[ch], frameOut[ch], sizeof(frameOut[ch]));
        else
            outResampler[ch].process(frameOut[ch], kModelFrame, out.samples[ch], hop, kModelFrame);

        for (int i = 0; i < hop; ++i)
            if (!std::isfinite(out.samples[ch][i])) out.samples[ch][i] = 0.0f;
    }
}

void CleanEngine::run() {
    struct AliveUntilReturn {
        std::atomic<bool>& alive;
        ~AliveUntilReturn() { alive.store(false, std::memory_order_release); }
    } aliveGuard{workerAlive};
    workerAlive.store(true, std::memory_order_release);

    if (!openModel()) return;
    ready.store(true, std::memory_order_release);

    CleanBlock input;
    CleanBlock output;
    if (stop.load()) return;
    for (;;) {
        const CleanBlock* queued = nullptr;
        while (!(queued = inputQueue.front())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stop.load()) return;
        }
        input.copyFrom(*queued, hop);
        inputQueue.pop();

        // Read once: the block is marked processed only when the model really ran on it.
        const bool modelOn = enabled.load(std::memory_order_relaxed);
        processBlock(input, output, modelOn);
        fadeGain = std::min(1.0f, fadeGain + kFadeInStep);
        output.gain = fadeGain;
        outputQueue.push(output, hop);
        processedCount.store(input.sequence + 1, std::memory_order_release);
        if (stop.load()) return;
    }
}

}  // namespace orvane
