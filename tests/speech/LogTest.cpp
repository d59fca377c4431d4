// The library's log queue through the C interface. One process-wide logger is installed by the
// first handle created with a level, so the whole sequence runs in this one test program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelArchive.h"
#include "speech/df.h"
#include "tests/support/Signals.h"

using namespace speech_test;
using namespace testsignals;

namespace {

const std::string kUnity = ORVANE_SOURCE_DIR "/tests/data/models/unity.tar.gz";

std::vector<std::string> drain(DFState* st) {
    std::vector<std::string> lines;
    while (char* msg = df_next_log_msg(st)) {
        lines.emplace_back(msg);
        df_free_log_msg(msg);
    }
    return lines;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(SpeechLog, QueueFromCreationToRelease) {
    // Level names that are not levels create no handle (and install nothing).
    for (const char* bad : {"verbose", "", "OFF"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(df_create(kUnity.c_str(), bad, 36.0f), nullptr) << bad;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not parse log level"), std::string::npos)
            << bad;
    }

    // First handle with a level: warnings only.
    DFState* first = df_create(kUnity.c_str(), "wArN", 0.0f);
    ASSERT_NE(first, nullptr);
    auto lines = drain(first);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("df::runtime:")) << lines[0];
    EXPECT_TRUE(
        endsWith(lines[0], "| WARN | Attenuation limit too strong. No noise reduction will be performed"))
        << lines[0];
    EXPECT_EQ(df_next_log_msg(first), nullptr);

    df_set_post_filter_beta(first, -0.5f);
    df_set_post_filter_beta(first, 0.0f);
    df_set_post_filter_beta(first, 0.02f);
    lines = drain(first);
    ASSERT_EQ(lines.size(), 1u) << "debug lines stay below the level";
    EXPECT_TRUE(endsWith(lines[0], " | WARN | Post-filter beta cannot be smaller than 0.")) << lines[0];

    // Clipping is logged above a peak of 0.9999 only.
    df_set_atten_lim(first, 36.0f);
    const size_t hop = df_get_frame_length(first);
    std::vector<float> in = testSignal(hop), out(hop);
    in[10] = 0.9999f;
    df_process_frame(first, in.data(), out.data());
    EXPECT_TRUE(drain(first).empty());
    in[10] = -0.99995f;
    df_process_frame(first, in.data(), out.data());
    lines = drain(first);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(endsWith(lines[0], "| WARN | Possible clipping detected (1.000).")) << lines[0];

    // A second handle with a level gets a queue without sender; its records reach the first one.
    auto entries = readArchive(kUnity);
    entries.push_back({"README", "about"});
    const std::string withReadme = writeTempFile("readme.tar.gz", makeArchive(entries));
    DFState* second = df_create(withReadme.c_str(), "info", 36.0f);
    ASSERT_NE(second, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(df_next_log_msg(second), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DF logger disconnected unexpectetly!\n");
    lines = drain(first);
    ASSERT_EQ(lines.size(), 1u) << "info lines stay below the first level";
    EXPECT_TRUE(endsWith(lines[0], "| WARN | Found non-matching item in model tar file: \"README\""))
        << lines[0];

    // Once the installing handle is gone, records go to standard output.
    df_free(first);
    testing::internal::CaptureStdout();
    df_set_post_filter_beta(second, -1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DfDataloader | WARN | Post-filter beta cannot be smaller than 0.\n");
    df_free(second);

    // Without a level there is never anything to take.
    DFState* silent = df_create(kUnity.c_str(), nullptr, 0.0f);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(df_next_log_msg(silent), nullptr);
    df_free(silent);
}
