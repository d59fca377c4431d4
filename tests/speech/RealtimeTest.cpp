// A frame of the C interface neither allocates, frees, locks nor waits once the handle exists
// (no log level given), in every stage combination the models reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/StereoFrames.h"
#include "speech/df.h"
#include "tests/realtime/RealtimeGuard.h"
#include "tests/support/Signals.h"

// Handles and buffers are created first, the counters are then reset, and the frames run inside
// the scope of a guard section. The counts are read once that scope has closed and before the
// handles are freed, so creation, release and the text of a failure message stay out of the
// measured part. One test drives a single handle through normal, raw and setter calls, the other
// drives two handles through the pair call.
TEST(SpeechRealtime, FramesNeverAllocateLockOrWait) {
    struct Case {
        const char* model;
        float limitDb;
    } cases[] = {{"unity", 36.0f}, {"unity", 100.0f}, {"unity", 0.0f}, {"tiny", 36.0f}};
    const auto in = testsignals::testSignal(200 * 480);
    for (const auto& c : cases) {
        const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/" + c.model + ".tar.gz";
        DFState* st = df_create(path.c_str(), nullptr, c.limitDb);
        ASSERT_NE(st, nullptr);
        std::vector<float> out(480), silent(480, 0.0f);
        std::vector<float> spectrum(2 * 481, 0.01f), gains(64), coefs(96 * 5 * 2);
        rtguard::reset();
        {
            rtguard::Section watch;
            for (size_t h = 0; h < 200; ++h) df_process_frame(st, in.data() + h * 480, out.data());
            // Twenty silent hops outlast the few that the runtime needs before it turns to its
            // silence path, so that path is watched too.
            for (size_t h = 0; h < 20; ++h) df_process_frame(st, silent.data(), out.data());
            float* g = gains.data();
            float* k = coefs.data();
            df_process_frame_raw(st, spectrum.data(), &g, &k);
            df_set_atten_lim(st, 20.0f);
            df_set_post_filter_beta(st, 0.02f);
            // This frame runs with the new limit and post filter, so the first use of both
            // settings falls inside the watched scope.
            df_process_frame(st, in.data(), out.data());
        }
        const rtguard::Counts counts = rtguard::counts();
        EXPECT_EQ(counts.total(), 0u) << c.model << " " << c.limitDb << ": first offending call "
                                      << (counts.first ? counts.first : "?");
        df_free(st);
    }
}

// The second handle hears silence on the last two of every ten hops (h = 8, 9, 18, 19 and so on)
// while the first always gets signal, so the pair call meets both equal and unequal inputs.
TEST(SpeechRealtime, PairedFramesNeverAllocateLockOrWait) {
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/tiny.tar.gz";
    const auto in = testsignals::testSignal(100 * 480);
    DFState* a = df_create(path.c_str(), nullptr, 36.0f);
    DFState* b = df_create(path.c_str(), nullptr, 36.0f);
    ASSERT_TRUE(a && b);
    std::vector<float> outA(480), outB(480), silent(480, 0.0f);
    rtguard::reset();
    {
        rtguard::Section watch;
        for (size_t h = 0; h < 100; ++h)
            speech_process_frame_pair(a, b, in.data() + h * 480, outA.data(),
                                      h % 10 < 8 ? in.data() : silent.data(), outB.data(), nullptr);
    }
    const rtguard::Counts counts = rtguard::counts();
    EXPECT_EQ(counts.total(), 0u) << "first offending call " << (counts.first ? counts.first : "?");
    df_free(a);
    df_free(b);
}
