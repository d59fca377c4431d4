// Runtimes built from the same networks share their immutable plans: sharing is by network
// content and declarations, each runtime keeps its own streaming state (outputs equal those of
// runtimes built alone), plans go when their last runtime does, and builds on several threads at
// once end with one plan per network.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelArchive.h"
#include "speech/Blake2b.h"
#include "speech/DfParams.h"
#include "speech/DfRuntime.h"
#include "speech/Error.h"
#include "speech/Log.h"
#include "tests/support/Signals.h"

using namespace speech_test;
using namespace testsignals;

namespace {

const std::string kModels = ORVANE_SOURCE_DIR "/tests/data/models/";
const std::string kTiny = kModels + "tiny.tar.gz";
const std::string kTinyOther = kModels + "tiny-opset11.tar.gz";  // other weights, same sizes
const std::string kUnity = kModels + "unity.tar.gz";
constexpr size_t kHop = 480;
constexpr size_t kHops = 40;
constexpr size_t kUnityLag = 1440;

// Wide thresholds: both decoders run on every hop whatever the tiny model's SNR estimate.
df::RuntimeParams everyStage() {
    // Used by default for the runtimes here. If hops could skip a decoder, equal outputs would say
    // little about that decoder's plan.
    df::RuntimeParams p;
    p.lsnr_min_db = -1000.0f;
    p.lsnr_max_erb_db = 1000.0f;
    p.lsnr_max_df_db = 1000.0f;
    return p;
}

std::unique_ptr<df::DfRuntime> runtime(const std::string& archive,
                                       const df::RuntimeParams& params = everyStage()) {
    // The archive is read again on each call, so two runtimes never share a parameter object.
    // Plans they have in common must have been recognised as the same by what the networks
    // contain.
    return std::make_unique<df::DfRuntime>(df::DfParams::from_file(archive), params);
}

// Watches a runtime's three plans without keeping them alive, so a test can ask after the runtime
// is gone whether they were freed.
struct Weak {
    std::weak_ptr<const nn::Plan> encoder, erb_decoder, df_decoder;
    explicit Weak(const df::DfRuntime& rt)
        : encoder(rt.plans().encoder),
          erb_decoder(rt.plans().erb_decoder),
          df_decoder(rt.plans().df_decoder) {}
    // True only once all three are gone. The opposite does not mean that all three are alive; a
    // test that needs this has to ask each one.
    bool expired() const { return encoder.expired() && erb_decoder.expired() && df_decoder.expired(); }
};

std::vector<float> processAll(df::DfRuntime& rt, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    // The runtime keeps its streaming state between calls, so results are comparable only between
    // runtimes that start fresh.
    for (size_t h = 0; h + kHop <= in.size(); h += kHop) rt.process(in.data() + h, out.data() + h);
    return out;
}

// The network entries of an archive, for archives rebuilt around them.
std::string entryContent(const std::vector<ArchiveEntry>& entries, const std::string& name) {
    // Matching the end of the path finds an entry with or without a folder in front: "enc.onnx"
    // matches "model/enc.onnx" but not "erb_dec.onnx". The first match is returned, and an empty
    // string if there is none.
    for (const auto& e : entries)
        if (e.path.ends_with(name)) return e.content;
    return {};
}

// Records every library log message (installed once per process, at debug level).
struct CaptureLogger : df::log::Logger {
    // Guards `messages`, since the library may log from one thread while another takes the lines.
    std::mutex mutex;
    std::vector<std::string> messages;
    // Accepts everything; the filtering is left to the maximum level set when the logger is
    // installed.
    bool enabled(df::log::Level, std::string_view) const override { return true; }
    void log(const df::log::Record& r) override {
        std::lock_guard lock(mutex);
        // Level and text only, for example "INFO Init encoder", the form in which the log test
        // looks lines up.
        messages.push_back(std::string(df::log::level_name(r.level)) + " " + r.message);
    }
    void flush() override {}
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Returns the lines so far and leaves the list empty, so each call covers just what was
        // logged since the previous one.
        return std::exchange(messages, {});
    }
};

CaptureLogger& captureLogger() {
    // Runs once, on the first call. Ownership passes to the logging library, so the plain pointer
    // has to be taken before the move; it is what later calls use to reach the messages.
    static CaptureLogger* logger = [] {
        auto owned = std::make_unique<CaptureLogger>();
        CaptureLogger* raw = owned.get();
        if (!df::log::set_logger(std::move(owned))) ADD_FAILURE() << "a logger was already installed";
        df::log::set_max_level(df::log::Level::Debug);
        return raw;
    }();
    return *logger;
}

}  // namespace

// Digests from the reference tool (b2sum -l 256), around the block boundaries.
TEST(Blake2b, KnownDigests) {
    // BLAKE2b works on blocks of 128 bytes and treats the last one differently. A message of
    // exactly 128 or 256 bytes must keep its last full block as the final one, while 129 bytes
    // leave a single byte for a second block.
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
        {"abc", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
        {std::string(127, 'a'), "59e2f1aba240f20aa591016f5ef429990bc9c2131dcd0d30f0ffd75ed18f317d"},
        {std::string(128, 'a'), "ae2aa48507885c4c950fb809b2076f959cde9f8ea6da260d9a3587df33dac450"},
        {std::string(129, 'a'), "2f64744a6de0d2c0b56e64cf6e29a5aaa255010d415d51c75ccc82f73dccd865"},
        {std::string(256, 'a'), "eae4d3a7627549b383179dc18049964f91a6fed14c9f3fb26705eda3eeda5558"},
        {std::string(1000000, 'a'), "0741850f36cba4259628355d1073e24ddb9ca0e1bfac36fd39ae5dc2101e23a4"},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.message.data());
        EXPECT_EQ(df::to_hex(df::blake2b_256({bytes, c.message.size()})), c.digest)
            << c.message.size() << " bytes";
    }
}

// Two runtimes alive together share every plan yet give, signal for signal, exactly what
// runtimes built and run alone give.
TEST(SpeechPlanCache, SharedPlansKeepOutputsOfSeparateRuntimes) {
    const std::vector<float> x = testSignal(kHops * kHop, 1);
    std::vector<float> y = testSignal(kHops * kHop, 2);
    // Makes the second signal differ in level too, so state mixed up between the runtimes would
    // show clearly in the outputs.
    for (float& v : y) v *= 3.0f;

    std::vector<float> aloneX, aloneY;
    {
        auto a = runtime(kTiny);
        const Weak plans(*a);
        aloneX = processAll(*a, x);
        // Freed before the second reference runtime is built. The check after it shows that the
        // plans are gone, so `b` has to build its own and both references come from unshared
        // plans.
        a.reset();
        EXPECT_TRUE(plans.expired());
        auto b = runtime(kTiny);
        aloneY = processAll(*b, y);
    }
    // Conditions for the comparison to mean anything: with equal outputs, or with networks that
    // merely pass the signal on, an exchange of state between the runtimes could go unnoticed.
    ASSERT_NE(aloneX, aloneY);
    ASSERT_GT(maxDeviation(aloneX, x, kUnityLag, 4 * kHop), 1e-3) << "the networks change the signal";

    auto first = runtime(kTiny);
    auto second = runtime(kTiny);
    EXPECT_EQ(first->plans().encoder, second->plans().encoder);
    EXPECT_EQ(first->plans().erb_decoder, second->plans().erb_decoder);
    EXPECT_EQ(first->plans().df_decoder, second->plans().df_decoder);
    // Two runtimes with two references each make 4. An owning reference held by the cache would
    // make it 5 and would keep plans alive after their last runtime.
    EXPECT_EQ(first->plans().encoder.use_count(), 4) << "each runtime and its runner";

    std::vector<float> sharedX(x.size()), sharedY(y.size());
    // The runtimes take turns hop by hop, so anything one of them left behind in a shared plan
    // would reach the other's very next hop.
    for (size_t h = 0; h + kHop <= x.size(); h += kHop) {
        first->process(x.data() + h, sharedX.data() + h);
        second->process(y.data() + h, sharedY.data() + h);
    }
    // Exact equality: sharing may not change even the last bit of a sample.
    EXPECT_EQ(sharedX, aloneX);
    EXPECT_EQ(sharedY, aloneY);
}

TEST(SpeechPlanCache, SharesOnlyWhatTheSameNetworksAndDeclarationsBuild) {
    df::RuntimeParams noReduce = everyStage();
    noReduce.reduce_mask = df::ReduceMask::none;
    df::RuntimeParams stereo = everyStage();
    stereo.channels = 2;

    // The tiny networks packed again in a folder with another configuration text: another
    // archive, the same networks.
    const auto entries = readArchive(kTiny);
    // The added line is an INI comment, so the bytes of the configuration change but its settings
    // do not.
    const std::string config = entryContent(entries, "config.ini") + "\n; repacked\n";
    const std::string repacked = writeTempFile(
        "repacked.tar.gz", makeArchive({{"model/enc.onnx", entryContent(entries, "enc.onnx")},
                                        {"model/erb_dec.onnx", entryContent(entries, "erb_dec.onnx")},
                                        {"model/df_dec.onnx", entryContent(entries, "df_dec.onnx")},
                                        {"model/config.ini", config}}));

    const struct {
        const char* name;
        std::string archive;
        df::RuntimeParams params;
        // Whether each plan is expected to be the same object as the base runtime's. Turning off
        // channel reduction changes the ERB decoder alone, so the other two stay shared; a second
        // channel changes all three.
        bool encoder, erbDecoder, dfDecoder;
    } cases[] = {
        {"other weights", kTinyOther, everyStage(), false, false, false},
        {"other model", kUnity, everyStage(), false, false, false},
        {"no channel reduction", kTiny, noReduce, true, false, true},
        {"two channels", kTiny, stereo, false, false, false},
        {"same networks in another archive", repacked, everyStage(), true, true, true},
    };
    for (const auto& c : cases) {
        // Both runtimes are alive during the comparison. That matters because plans are compared
        // by address, and the address of a freed plan could be used again for a different one.
        auto base = runtime(kTiny);
        auto other = runtime(c.archive, c.params);
        EXPECT_EQ(base->plans().encoder == other->plans().encoder, c.encoder) << c.name;
        EXPECT_EQ(base->plans().erb_decoder == other->plans().erb_decoder, c.erbDecoder) << c.name;
        EXPECT_EQ(base->plans().df_decoder == other->plans().df_decoder, c.dfDecoder) << c.name;
    }
}

TEST(SpeechPlanCache, PlansGoWithTheirLastRuntime) {
    auto first = runtime(kTiny);
    auto second = runtime(kTiny);
    // Taken from the first runtime, but the plans are the second one's as well, so they have to
    // survive the first reset and go with the second.
    const Weak plans(*first);
    first.reset();
    // Each plan is asked separately, since Weak::expired() would also be false with just one of
    // them left.
    EXPECT_FALSE(plans.encoder.expired() || plans.erb_decoder.expired() || plans.df_decoder.expired());
    second.reset();
    EXPECT_TRUE(plans.expired());

    // A later runtime builds afresh and works.
    auto later = runtime(kUnity);
    const std::vector<float> x = testSignal(kHops * kHop, 3);
    EXPECT_LT(maxDeviation(processAll(*later, x), x, kUnityLag, 4 * kHop), 2e-6);
}

// A runtime whose plans come from the cache writes the same log lines as one that built them.
TEST(SpeechPlanCache, SharedPlansLogAsABuild) {
    CaptureLogger& log = captureLogger();
    // Drops whatever was logged before, so that `built` holds the lines of the first runtime
    // alone.
    log.take();
    auto first = runtime(kTiny);
    const auto built = log.take();
    auto second = runtime(kTiny);
    // `first` is still alive, so the second runtime finds its plans in the cache. If it built its
    // own, comparing the logs would prove nothing.
    ASSERT_EQ(first->plans().encoder, second->plans().encoder);
    EXPECT_EQ(log.take(), built);
    // Two empty logs would also be equal, so the expected lines are looked up in the first one.
    for (const char* line :
         {"DEBUG Start init encoder.", "INFO Init encoder", "DEBUG Start init ERB decoder.",
          "INFO Init ERB decoder", "DEBUG Start init DF decoder.", "INFO Init DF decoder"})
        EXPECT_NE(std::find(built.begin(), built.end(), line), built.end()) << line;
}

// A failed build is not remembered: the next runtime of the same networks fails the same way
// (and does not wait for a build that never ends).
TEST(SpeechPlanCache, FailedBuildsAreNotShared) {
    const auto entries = readArchive(kTiny);
    ConfigText config;
    // Replaces the defaults of 32, 96 and 64. The file is readable and complete, so the failure
    // comes while the encoder is being built, at the point where plans are shared.
    config.set("df", "nb_erb", "24").set("df", "nb_df", "16").set("deepfilternet", "conv_ch", "8");
    const std::string misfit =
        writeTempFile("misfit.tar.gz", makeArchive({{"enc.onnx", entryContent(entries, "enc.onnx")},
                                                    {"erb_dec.onnx", entryContent(entries, "erb_dec.onnx")},
                                                    {"df_dec.onnx", entryContent(entries, "df_dec.onnx")},
                                                    {"config.ini", config.str()}}));
    // Two attempts in a row at the same networks. The second has to start a build of its own and
    // reach the same error.
    std::string messages[2];
    for (std::string& message : messages) {
        try {
            runtime(misfit);
            ADD_FAILURE() << "built a runtime whose networks do not fit the configuration";
        } catch (const df::Error& e) {
            message = e.describe();
        }
    }
    EXPECT_TRUE(messages[0].starts_with("Could not build the encoder")) << messages[0];
    EXPECT_EQ(messages[1], messages[0]);
}

// Threads build and free runtimes of two models at once, round after round: every runtime alive
// together shares one plan per network and model, and each one's output is its own.
TEST(SpeechPlanCache, ThreadsBuildingAtOnceShareOnePlan) {
    // Even threads build the tiny model and odd ones the unity model, so six threads give three
    // runtimes of each.
    constexpr int kThreads = 6;
    constexpr int kRounds = 3;
    const std::vector<float> x = testSignal(12 * kHop, 4);
    std::vector<float> tinyReference;
    {
        // Freed at the end of this block, before the threads start, so their first round finds no
        // plan left over from the reference.
        auto reference = runtime(kTiny);
        tinyReference = processAll(*reference, x);
    }

    // Passed twice per round: once when every runtime is built, and again before any is freed.
    // Without the second wait a thread could free its plans while others were still recording
    // theirs, and equal or different addresses would prove nothing.
    std::barrier sync(kThreads);
    // Indexed by round, then by 3 * thread + network, with the encoder at 0, the ERB decoder at 1
    // and the DF decoder at 2: thread 4's ERB decoder is at 13. Each thread writes its own
    // elements only, so no lock is needed.
    std::vector<std::vector<const nn::Plan*>> seen(kRounds, std::vector<const nn::Plan*>(kThreads * 3));
    // Counted per thread and checked after the join. The elements are int because neighbouring
    // elements of a vector<bool> may not be written by several threads at once.
    std::vector<int> wrongOutputs(kThreads, 0);
    std::vector<std::unique_ptr<Weak>> weak(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool tiny = t % 2 == 0;
            for (int round = 0; round < kRounds; ++round) {
                auto rt = runtime(tiny ? kTiny : kUnity);
                sync.arrive_and_wait();  // all alive together
                const df::DfRuntime::Plans& plans = rt->plans();
                seen[size_t(round)][size_t(3 * t)] = plans.encoder.get();
                seen[size_t(round)][size_t(3 * t + 1)] = plans.erb_decoder.get();
                seen[size_t(round)][size_t(3 * t + 2)] = plans.df_decoder.get();
                const std::vector<float> out = processAll(*rt, x);
                const bool right =
                    tiny ? out == tinyReference : maxDeviation(out, x, kUnityLag, 4 * kHop) < 2e-6;
                wrongOutputs[size_t(t)] += right ? 0 : 1;
                // Replaced in each round, so the check at the end looks at the plans of the last
                // one.
                weak[size_t(t)] = std::make_unique<Weak>(*rt);
                sync.arrive_and_wait();
                // No wait follows, so one thread may already be building for the next round while
                // another still frees its old runtime. This overlap of release and build is part
                // of what is tested.
                rt.reset();
            }
        });
    }
    for (auto& th : threads) th.join();

    for (int round = 0; round < kRounds; ++round) {
        // Threads 0 and 1 are the references for their models, so the comparison starts at 2.
        // Thread 5, for instance, is compared with thread 5 % 2 = 1, whose entries start at 3.
        for (int t = 2; t < kThreads; ++t)
            for (int n = 0; n < 3; ++n)
                EXPECT_EQ(seen[size_t(round)][size_t(3 * t + n)],
                          seen[size_t(round)][size_t(3 * (t % 2) + n)])
                    << "round " << round << ", thread " << t << ", network " << n;
        // The reverse check: the two models must not share a plan, or the equalities above could
        // hold because everything got the same one.
        for (int n = 0; n < 3; ++n)
            EXPECT_NE(seen[size_t(round)][size_t(n)], seen[size_t(round)][size_t(3 + n)]);
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrongOutputs[size_t(t)], 0) << "thread " << t;
        EXPECT_TRUE(weak[size_t(t)]->expired()) << "thread " << t;
    }
}
