// The C interface: lag and limits on the unity model, failures that return a null handle, and
// the programming errors that end the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Denormals.h"
#include "ModelArchive.h"
#include "speech/IniConfig.h"
#include "speech/StereoFrames.h"
#include "speech/df.h"
#include "tests/support/Signals.h"

using namespace speech_test;
using namespace testsignals;

namespace {

// The path is joined by adjacent string literals, so ORVANE_SOURCE_DIR has to be defined as a
// quoted string when this is compiled.
const std::string kUnity = ORVANE_SOURCE_DIR "/tests/data/models/unity.tar.gz";
// Delay in samples that the unity model's output is held to: three hops of 480, which is 30 ms at
// 48 kHz.
constexpr size_t kLag = 1440;

// Streams `in` through the handle hop by hop and collects one local-SNR value per hop if asked.
// The handle keeps its state between calls, so a second run on the same handle continues the
// stream where the first one stopped. Samples after the last whole hop are not processed and stay
// zero in the result; callers pass multiples of 480.
std::vector<float> run(DFState* st, const std::vector<float>& in, std::vector<float>* lsnr = nullptr) {
    const size_t hop = df_get_frame_length(st);
    std::vector<float> out(in.size());
    for (size_t h = 0; h + hop <= in.size(); h += hop) {
        const float l = df_process_frame(st, in.data() + h, out.data() + h);
        if (lsnr) lsnr->push_back(l);
    }
    return out;
}

// df_create's result and what it wrote to standard error.
std::pair<DFState*, std::string> create(const std::string& path, const char* level, float limit) {
    // The capture has to start before df_create and end after it, so that exactly the messages of
    // this creation are returned. A handle that is not null belongs to the caller.
    testing::internal::CaptureStderr();
    DFState* st = df_create(path.c_str(), level, limit);
    return {st, testing::internal::GetCapturedStderr()};
}

// The networks in these archives are dummies, so the configuration alone decides how far loading
// gets: one that is accepted leads on to the failure to build the encoder.
std::string archiveFile(const std::string& name, const std::string& config) {
    return writeTempFile(name, makeArchive(dummyModelEntries(config)));
}

}  // namespace

// The unity model, and the same model whose encoder graph looks ahead by conv_lookahead itself (its
// local-SNR estimate, like all its outputs, is zero until the encoder has seen its first frame).
TEST(SpeechCApi, UnityModelOutputsTheInputDelayedByTheLag) {
    // The second value is the number of leading hops that report 0 dB. For the look-ahead archive
    // it is 2: hops 0 and 1 give 0, and from hop 2 on the estimate is 20. For the plain archive
    // even hop 0 gives 20.
    for (auto [archive, firstEstimate] :
         {std::pair<const char*, size_t>{"unity.tar.gz", 0}, {"unity-lookahead.tar.gz", 2}}) {
        SCOPED_TRACE(archive);
        const std::string path = std::string(ORVANE_SOURCE_DIR "/tests/data/models/") + archive;
        DFState* st = df_create(path.c_str(), nullptr, 36.0f);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(df_get_frame_length(st), 480u);
        EXPECT_EQ(df_next_log_msg(st), nullptr) << "no log level, no log";
        const auto in = testSignal(200 * 480);
        std::vector<float> lsnr;
        const auto out = run(st, in, &lsnr);
        // The lag is measured first, without telling bestLag what to expect; the next check is
        // then given kLag and compares the samples at that offset.
        EXPECT_EQ(bestLag(out, in, 4000), kLag);
        EXPECT_LT(maxDeviation(out, in, kLag, 4 * 480), 2e-6);
        EXPECT_NEAR(rms(out, kLag), rms(in), 1e-3);
        for (size_t h = 0; h < lsnr.size(); ++h)
            ASSERT_FLOAT_EQ(lsnr[h], h < firstEstimate ? 0.0f : 20.0f) << h;
        df_free(st);
    }
}

// The sign of the limit makes no difference here, and limits other than zero all give the delayed
// input. A limit of zero returns the input itself, undelayed. The last two rows show that the
// later setting wins: 36 followed by 0 enters the shortcut, 0 followed by 36 leaves it.
TEST(SpeechCApi, AttenuationLimitTable) {
    const auto in = testSignal(60 * 480);
    struct Case {
        float createDb;
        // Empty means df_set_atten_lim is not called and the limit given at creation stays in
        // force.
        std::optional<float> setDb;
        bool noLag;  // the no-reduction shortcut
    } cases[] = {{36, {}, false}, {-36, {}, false}, {100, {}, false}, {-120, {}, false},
                 {0, {}, true},   {36, 0.0f, true}, {0, 36.0f, false}};
    for (const auto& c : cases) {
        DFState* st = df_create(kUnity.c_str(), nullptr, c.createDb);
        ASSERT_NE(st, nullptr);
        // Set before the first frame, so the whole output falls under the new limit and can be
        // compared from its first sample.
        if (c.setDb) df_set_atten_lim(st, *c.setDb);
        std::vector<float> lsnr;
        const auto out = run(st, in, &lsnr);
        if (c.noLag) {
            // Compared for exact equality, not within a tolerance: on this path the samples come
            // out unchanged and in place. The local SNR reported with them is 35 instead of the 20
            // the unity model estimates.
            EXPECT_EQ(out, in) << c.createDb;
            EXPECT_EQ(lsnr.back(), 35.0f);
        } else {
            EXPECT_LT(maxDeviation(out, in, kLag, 4 * 480), 2e-6) << c.createDb;
        }
        df_free(st);
    }
}

TEST(SpeechCApi, LongDigitalSilenceStaysFinite) {
    // The mode belongs to the calling thread and lasts until the end of the test, so it covers
    // every df_process_frame call below. The destructor restores the old mode even if an ASSERT
    // leaves early.
    FlushDenormals ftz;  // as on the plug-in's worker thread: decaying states reach zero
    DFState* st = df_create(kUnity.c_str(), nullptr, 36.0f);
    ASSERT_NE(st, nullptr);
    std::vector<float> silent(480, 0.0f), out(480);
    // Gathered in one flag, since the loop looks at 48 million output samples and a check on each
    // could print as many failures.
    bool finite = true;
    // 100000 hops of 480 samples are 1000 seconds at 48 kHz, long enough for slowly decaying
    // states to run down.
    for (int h = 0; h < 100000; ++h) {
        finite &= std::isfinite(df_process_frame(st, silent.data(), out.data()));
        for (float v : out) finite &= std::isfinite(v);
    }
    EXPECT_TRUE(finite);
    // The network state is intact: a signal after the silence still passes, delayed.
    const auto in = testSignal(40 * 480);
    // The same handle goes on without a reset, so the first kLag samples of this output still
    // belong to the silence.
    const auto after = run(st, in);
    EXPECT_LT(maxDeviation(after, in, kLag, 4 * 480), 2e-6);
    df_free(st);
}

TEST(SpeechCApi, RawStepFillsOrClearsTheCallersBuffers) {
    DFState* st = df_create(kUnity.c_str(), nullptr, 100.0f);
    ASSERT_NE(st, nullptr);
    // The spectrum holds 481 bins (960 / 2 + 1) as pairs of real and imaginary part. Gains and
    // coefficients start at -1, a value the checks below never accept, so an entry the call left
    // unwritten fails the test.
    std::vector<float> spectrum(2 * 481, 0.01f), gains(16, -1.0f), coefs(16 * 5 * 2, -1.0f);
    float* g = gains.data();
    float* c = coefs.data();
    EXPECT_FLOAT_EQ(df_process_frame_raw(st, spectrum.data(), &g, &c), 20.0f);
    // The buffer pointers are passed by address, so the call is able to change them. They must
    // still point at the vectors before the contents are worth reading.
    ASSERT_EQ(g, gains.data());
    ASSERT_EQ(c, coefs.data());
    for (float v : gains) EXPECT_FLOAT_EQ(v, 1.0f);
    // Only tap 2 (the time-aligned spectrum) passes, real part 1: order is [bin][tap][re, im].
    for (size_t bin = 0; bin < 16; ++bin)
        for (size_t tap = 0; tap < 5; ++tap) {
            // Worked index: bin 3, tap 2 has its real part at (3 * 5 + 2) * 2 = 34 and its
            // imaginary part at 35.
            EXPECT_FLOAT_EQ(coefs[(bin * 5 + tap) * 2], tap == 2 ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(coefs[(bin * 5 + tap) * 2 + 1], 0.0f);
        }
    df_free(st);
}

TEST(SpeechCApi, BadModelsReturnNullWithADiagnostic) {
    // All the archives are written while this table is initialised, before the first one is
    // loaded, and they share one folder. Each needs a file name of its own, or a later row would
    // overwrite an earlier one.
    struct Case {
        const char* name;
        std::string path;
        // Searched for anywhere in the captured text, so the library may print more around it.
        std::string message;
    } cases[] = {
        {"missing file", "/nonexistent/model.tar.gz", "Could not load model from path"},
        {"a folder", ORVANE_SOURCE_DIR "/tests", "Is a directory"},
        {"not an archive", writeTempFile("text.tar.gz", {'h', 'e', 'l', 'l', 'o'}),
         "Could not extract models from tar file."},
        {"no config", writeTempFile("noconfig.tar.gz", makeArchive({{"enc.onnx", kDummyOnnx}})),
         "Missing section \"deepfilternet\""},
        {"deepfilternet2",
         archiveFile("dfn2.tar.gz", ConfigText().set("train", "model", "deepfilternet2").str()),
         "DeepFilterNet2 models are deprecated. Please use version v0.3.1 for these models."},
        {"other model",
         archiveFile("other.tar.gz", ConfigText().set("train", "model", "DeepFilterNet3").str()),
         "Unsupported model type DeepFilterNet3"},
        {"inconsistent", archiveFile("order.tar.gz", ConfigText().set("df", "df_order", "1").str()),
         "df_order must be greater than the look-ahead"},
        {"no norm", archiveFile("nonorm.tar.gz", ConfigText().erase("df", "norm_tau").str()),
         "Missing key \"norm_tau\""},
        {"dummy networks", archiveFile("dummy.tar.gz", ConfigText().str()), "Could not build the encoder"},
    };
    for (const auto& c : cases) {
        auto [st, err] = create(c.path, nullptr, 36.0f);
        EXPECT_EQ(st, nullptr) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
    // The unity archive loads with a finite limit, as the other tests show, so here the limit
    // alone is the reason for the null handle.
    auto [nanLimit, err] = create(kUnity, nullptr, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nanLimit, nullptr);
    EXPECT_NE(err.find("attenuation limit"), std::string::npos) << err;
    auto [infLimit, err2] = create(kUnity, nullptr, std::numeric_limits<float>::infinity());
    EXPECT_EQ(infLimit, nullptr);
    // The bytes FF and FE occur nowhere in valid UTF-8, so the path is refused for its encoding,
    // whatever files exist.
    auto [badPath, err3] = create("\xff\xfe.tar.gz", nullptr, 36.0f);
    EXPECT_EQ(badPath, nullptr);
    EXPECT_NE(err3.find("UTF-8"), std::string::npos) << err3;
}

// The networks are real and the configuration is well formed, but one value no longer matches the
// sizes the networks were made for. The error therefore comes from building the runtime, not from
// reading the archive.
TEST(SpeechCApi, NetworksThatDoNotFitTheConfigurationAreRefused) {
    const auto tiny = readArchive(ORVANE_SOURCE_DIR "/tests/data/models/tiny.tar.gz");
    struct Case {
        const char* key;
        const char* section;
        const char* value;
    } cases[] = {{"nb_df", "df", "24"}, {"conv_ch", "deepfilternet", "16"}, {"nb_erb", "df", "24"}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so that exactly one changed value is tested at a time.
        auto entries = tiny;
        for (auto& e : entries) {
            if (e.path != "config.ini") continue;
            const auto config = df::IniConfig::parse(e.content);
            // The text is rebuilt from the listed keys. A value found in the archive replaces
            // ConfigText's default, a key not found keeps the default, and the model name comes
            // from the default "train" section.
            ConfigText text;
            for (const char* section : {"df", "deepfilternet"})
                for (const char* key : {"sr", "hop_size", "fft_size", "min_nb_erb_freqs", "nb_erb", "nb_df",
                                        "df_order", "df_lookahead", "norm_tau", "conv_lookahead", "conv_ch"})
                    if (auto v = config.get(section, key)) text.set(section, key, *v);
            // Set after the copying loop, which would otherwise put the archive's own value back.
            e.content = text.set(c.section, c.key, c.value).str();
        }
        auto [st, err] = create(writeTempFile(std::string("tiny-") + c.key + ".tar.gz", makeArchive(entries)),
                                nullptr, 36.0f);
        EXPECT_EQ(st, nullptr) << c.key;
        EXPECT_NE(err.find("Could not initialize DeepFilter runtime."), std::string::npos)
            << c.key << ": " << err;
    }
    // The control: with its own configuration the same archive loads, so the refusals above come
    // from the changed value.
    DFState* ok = df_create(ORVANE_SOURCE_DIR "/tests/data/models/tiny.tar.gz", nullptr, 36.0f);
    ASSERT_NE(ok, nullptr) << "the unchanged model loads";
    df_free(ok);
}

TEST(SpeechCApiDeathTest, FreeingNullNeitherEndsTheProcessNorReports) {
    // The statement runs in a child process. It has to call exit itself, because a statement that
    // merely returns counts as a failure. The pattern is anchored at both ends, so one extra word
    // on standard error from df_free would break the match.
    EXPECT_EXIT(
        {
            df_free(nullptr);
            std::fputs("returned", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^returned$");
}

TEST(SpeechCApiDeathTest, NullHandlesEndTheProcess) {
    // The buffers are valid, which leaves the null handle as the only error in the calls that take
    // them. Each call dies in its own child process, so the test goes on to the next one.
    float in[480] = {}, out[480];
    float* g = nullptr;
    float* c = nullptr;
    EXPECT_DEATH(df_get_frame_length(nullptr), "Invalid pointer");
    EXPECT_DEATH(df_process_frame(nullptr, in, out), "Invalid pointer");
    EXPECT_DEATH(df_process_frame_raw(nullptr, in, &g, &c), "Invalid pointer");
    EXPECT_DEATH(df_set_atten_lim(nullptr, 10.0f), "Invalid pointer");
    EXPECT_DEATH(df_set_post_filter_beta(nullptr, 0.1f), "Invalid pointer");
    EXPECT_DEATH(df_next_log_msg(nullptr), "Invalid pointer");
}

// Two handles' frames in one pass (the stereo worker's call) are bit for bit those of the handles
// run one after the other, also while one channel skips the networks (no reduction asked) and after
// its networks' state has fallen behind the other's.
TEST(SpeechStereoPass, PairedFramesEqualTwoHandlesRunAlone) {
    constexpr size_t kHops = 60, kHop = 480;
    const std::string tiny = ORVANE_SOURCE_DIR "/tests/data/models/tiny.tar.gz";
    auto left = testsignals::testSignal(kHops * kHop, 1);
    auto right = testsignals::testSignal(kHops * kHop, 2);
    // Four handles with separate streaming states. Both sets get the same frames and the same
    // limit changes at the same hops, so the only difference left is how the frames are processed:
    // together or one after the other.
    DFState* pair[2] = {df_create(tiny.c_str(), nullptr, 36.0f), df_create(tiny.c_str(), nullptr, 36.0f)};
    DFState* alone[2] = {df_create(tiny.c_str(), nullptr, 36.0f), df_create(tiny.c_str(), nullptr, 36.0f)};
    std::vector<float> pairOut[2], aloneOut[2];
    for (int c = 0; c < 2; ++c) pairOut[c].assign(kHop, 0.0f), aloneOut[c].assign(kHop, 0.0f);
    bool heardSomething = false;
    for (size_t h = 0; h < kHops; ++h) {
        // Channel 1 runs with limit 0 from hop 20 to hop 34. When the limit returns at hop 35, its
        // networks have missed 15 hops that channel 0's have seen. The change goes to both copies
        // of the channel.
        if (h == 20 || h == 35)
            for (DFState* st : {pair[1], alone[1]}) df_set_atten_lim(st, h == 20 ? 0.0f : 36.0f);
        const float* in[2] = {left.data() + h * kHop, right.data() + h * kHop};
        float lsnr[2];
        speech_process_frame_pair(pair[0], pair[1], in[0], pairOut[0].data(), in[1], pairOut[1].data(), lsnr);
        const float lsnrAlone[2] = {df_process_frame(alone[0], in[0], aloneOut[0].data()),
                                    df_process_frame(alone[1], in[1], aloneOut[1].data())};
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers but
        // differ here.
        ASSERT_EQ(std::memcmp(lsnr, lsnrAlone, sizeof lsnr), 0) << "hop " << h;
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(std::memcmp(pairOut[c].data(), aloneOut[c].data(), kHop * sizeof(float)), 0)
                << "hop " << h << " channel " << c;
            // Guards against an empty success, since two silent outputs would also be identical.
            heardSomething = heardSomething || testsignals::rms(pairOut[c]) > 1e-4;
        }
    }
    EXPECT_TRUE(heardSomething);
    for (DFState* st : {pair[0], pair[1], alone[0], alone[1]}) df_free(st);
}
