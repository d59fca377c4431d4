#pragma once
// Davev Eruzo: neural noise removal beside the audio thread. The audio side collects the input
// into 10 ms blocks and hands them to a worker through a lock-free queue; the worker runs one
// speech-library handle per channel at 48 kHz, both channels' frames in one pass, and queues the
// processed blocks back. The audio
// side plays processed block k while collecting block k + 8 (a little earlier when the worker
// resamples, by as much as its resampling delays), crossfaded with the unprocessed input delayed
// by 11 blocks plus the resampling term: both paths are whole-sample delays of the input.

#include "engine/BlockResampler.h"
#include "engine/Denoiser.h"
#include "engine/ModuleBlock.h"
#include "engine/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>

namespace orvane {

struct CleanBlock {
    static constexpr int kMaxHop = 2048;

    std::uint64_t sequence = 0;  // block number since preparation
    bool processed = false;      // the model ran on this block and its audio is from the right time
    float gain = 1.0f;           // the worker's fade-in gain when it processed the block
    float samples[2][kMaxHop] = {};

    void clear();
    // Copies the header and the first `hop` samples of each channel.
    void copyFrom(const CleanBlock& other, int hop);
};

// Single-producer single-consumer ring of blocks; holds at most kSlots - 1 of them.
struct BlockQueue {
    static constexpr int kSlots = 32;

    CleanBlock slots[kSlots];
    std::atomic<int> write{0};  // advanced by the producer only
    std::atomic<int> read{0};   // advanced by the consumer only

    // Producer side: copies the block in; false (block dropped) when the queue is full.
    bool push(const CleanBlock& block, int hop);
    // Consumer side: the oldest block, or null when the queue is empty.
    const CleanBlock* front() const;
    void pop();
    // Only while neither side runs.
    void reset();
};

class CleanEngine : public WorkerThread {
public:
    static constexpr int kChannels = 2;
    static constexpr int kModelRate = 48000;
    static constexpr int kModelFrame = 480;  // samples per model frame at 48 kHz
    static constexpr int kHistoryBlocks = 32;
    static constexpr int kPlayLagBlocks = 8;    // processed block k plays during block k + 8
    static constexpr int kDryDelayBlocks = 11;  // play lag plus the library's 3-frame lag
    static constexpr double kBlockSeconds = 0.01;
    static constexpr double kWetSlewSeconds = 0.03;    // wet amount 0 -> 1
    static constexpr float kFadeInStep = 0.06666667f;  // per block: fade in over 15 blocks
    static constexpr float kAttenuationLimitDb = 36.0f;
    // After a break in the frames fed to the library its output still holds audio from before
    // the break: 3 frames of lag, and the analysis window and deep-filter taps reach further
    // back. That many blocks after a break are marked unprocessed.
    static constexpr int kBreakSettleBlocks = 6;
    static constexpr double kOfflineWaitSeconds = 10.0;
    // What the model is fed is held within +-16 (+24 dBFS, beyond any real recording's peaks).
    // The chain lets finite samples through up to +-1e6, and one such sample would pull the
    // model's running spectral normalisation up so far that it hears the voice as near silence
    // for some ten seconds. The dry path keeps the sample as it came.
    static constexpr float kMaxModelInput = 16.0f;

    struct Settings {
        bool bypass = false;   // play the delayed dry signal
        bool enabled = false;  // the worker runs the model (the clean-up section is on)
        float amount = 0.0f;   // wet amount, 0-1
        bool offline = false;  // an offline render: wait for the worker
    };

    CleanEngine();
    ~CleanEngine() override;

    // Main thread: the model archive the worker opens at its next start.
    void setModelPath(const std::string& path) { modelPath = path; }
    // Main thread, before the worker starts: the library the worker opens its denoisers with
    // (the speech enhancement library unless a test puts its own in place).
    void setDenoiserLibrary(DenoiserLibrary& library) { denoisers = &library; }

    // Main thread, while process() is not called: stops the worker, frees the handles and
    // resets everything for the sample rate. The worker starts with startWorker().
    void prepare(double sampleRate, int maxBlock);
    // The same at the prepared rate.
    void reset();

    // Main thread (the host's activation): starts the worker unless it was started since the
    // last preparation.
    void startWorker();

    // Audio thread: the signal becomes the Davev Eruzo output and the dry pair the unprocessed
    // input delayed as much.
    void process(ModuleBlock& block, const Settings& settings);

    // Worker thread.
    void run() override;
    void wake() override;

    // Delay of the dry (and processed) signal in samples at the prepared rate: whole blocks plus
    // the resampling term rounded up, a whole number of samples that is also the module's term of
    // the reported latency.
    double delaySamples() const;
    int latencySamples() const;
    // The resampling term R of the latency, fractional; the module delays by R rounded up. It is
    // decided by the hop the worker really uses, not by the sample rate: a rate such as 47952 Hz
    // still has a 480 hop and no resampling, so it adds nothing there.
    static double resampleDelay(int hop);

    BlockQueue inputQueue;
    BlockQueue outputQueue;
    CleanBlock inputHistory[kHistoryBlocks];
    CleanBlock pendingBlock;
    CleanBlock currentBlock;
    int hop = kModelFrame;
    int position = 0;
    std::uint64_t blockCount = 0;
    bool aligned = false;
    bool started = false;
    float wet = 0.0f;
    float fadeGain = 0.0f;
    double sampleRate = 48000.0;
    std::string modelPath;
    DenoiserLibrary* denoisers = &speechLibrary();
    std::unique_ptr<StereoDenoiser> denoiser;
    // Host rate to the model's 48 kHz and back, per channel (unused when the hop is 480).
    BlockResampler inResampler[kChannels];
    BlockResampler outResampler[kChannels];
    float frameIn[kChannels][kModelFrame] = {};
    float frameOut[kChannels][kModelFrame] = {};

    std::atomic<bool> offline{false};
    std::atomic<std::uint64_t> processedCount{0};
    std::atomic<bool> enabled{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::atomic<float> amount{0.75f};
    // The wet amount at the end of the last block, for readers on other threads.
    std::atomic<float> wetHeard{0.0f};
    // The worker runs or is about to: set when it is started, cleared when run() ends.
    std::atomic<bool> workerAlive{false};
    // Hand-over without polling. The audio thread counts every block it queues here and wakes
    // the worker waiting for one (a wake, never a wait, on the audio thread).
    std::atomic<std::uint32_t> blocksQueued{0};
    // An offline render waiting for the worker sets awaitingProgress; the worker, having
    // finished a block (or ended), clears it and releases `progress` once.
    std::atomic<bool> awaitingProgress{false};
    std::counting_semaphore<> progress{0};

private:
    void processFrame(float& L, float& R, float& dryL, float& dryR, bool bypass);
    void freeHandles();
    bool openModel();
    void takeDueBlock(std::int64_t due);
    float drySample(int channel, std::int64_t position) const;
    void handOverBlock();
    void waitForWorker();
    void processBlock(const CleanBlock& in, CleanBlock& out, bool modelOn);

    int dryOffset = 0;  // the resampling term: R rounded up, so the delay is whole samples
    // The processed stream trails the input by the model's 3 frames and the resampling pair's
    // whole-sample delay; it plays this many samples ahead of the 8-block lag, which puts it
    // exactly on the dry path. playAdvance = advanceBlocks * hop + advanceRemainder.
    int advanceBlocks = 0;
    int advanceRemainder = 0;
    int resampleSettleBlocks = 0;  // blocks the resampling pair still reads from before a break
    float wetStep = 0.0f;          // per-sample slew of `wet`
    bool offlineBehind = false;    // an offline wait timed out; no waiting until the worker moves again
    std::uint64_t processedAtTimeout = 0;
    // Worker only: next sequence that continues the library's stream, and blocks still to settle.
    std::uint64_t nextFedSequence = 0;
    int settleBlocks = 0;
};

}  // namespace orvane
