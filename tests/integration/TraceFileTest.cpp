// The host-call trace of the built bundle, switched on through the environment as a user would:
// one private file per instance, numbered in the order instances open them, holding the host's
// calls in the order they came.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/HostTrace.h"
#include "tests/integration/HostFixture.h"
#include "tests/services/TestFiles.h"

namespace {

struct Line {
    std::uint64_t index = 0;
    int event = 0;
    double a = 0, b = 0, c = 0, d = 0;
};

std::vector<Line> readLines(const std::string& path, std::string& header) {
    std::ifstream in(path);
    std::getline(in, header);
    std::vector<Line> lines;
    for (std::string text; std::getline(in, text);) {
        // Eight comma-separated numbers; a value may be "nan" (a block without a host position).
        std::vector<double> v;
        std::istringstream s(text);
        for (std::string field; std::getline(s, field, ',');) {
            char* end = nullptr;
            v.push_back(std::strtod(field.c_str(), &end));
            EXPECT_TRUE(!field.empty() && *end == 0) << "not a number: " << field << " in " << text;
        }
        EXPECT_EQ(v.size(), 8u) << "not a record: " << text;
        v.resize(8, 0.0);
        Line l;
        l.index = static_cast<std::uint64_t>(v[0]);
        l.event = static_cast<int>(v[3]);
        l.a = v[4];
        l.b = v[5];
        l.c = v[6];
        l.d = v[7];
        lines.push_back(l);
    }
    return lines;
}

// Sets a variable for the life of a test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name)) previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

}  // namespace

TEST(TraceFile, HostCallsOfEachInstanceGoInOrderToItsOwnPrivateFile) {
    testfiles::TempFolder dir;
    const ScopedEnv folder("TMPDIR", dir.path.string());
    const ScopedEnv on("ORVANE_HOST_TRACE", "1");

    std::string error;
    host::ManualRunLoop runLoop;
    host::HostApplication app(&runLoop);
    auto module = host::Module::load(testhost::bundlePath(), error);
    ASSERT_TRUE(module) << error;
    if (module->factory3()) module->factory3()->setHostContext(&app);
    auto first = host::Plugin::create(*module, &app, error);
    auto second = host::Plugin::create(*module, &app, error);
    ASSERT_TRUE(first && second) << error;

    ASSERT_TRUE(first->setChannels(2));
    ASSERT_TRUE(first->setup(48000.0, 512, false, false));
    const int latency = static_cast<int>(first->processor()->getLatencySamples());
    ASSERT_TRUE(first->setActive(true));
    ASSERT_TRUE(first->setProcessing(true));
    std::vector<float> buffers[4];
    float* in[2];
    float* out[2];
    for (int c = 0; c < 4; ++c) buffers[c].assign(512, 0.1f);
    for (int c = 0; c < 2; ++c) {
        in[c] = buffers[c].data();
        out[c] = buffers[c + 2].data();
    }
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying;
    context.sampleRate = 48000.0;
    for (int block = 0; block < 3; ++block) {
        context.projectTimeSamples = 512 * block;
        ASSERT_EQ(first->process(in, out, 512, nullptr, &context), vst3::kResultOk);
    }
    ASSERT_EQ(first->process(in, out, 256), vst3::kResultOk);  // no process context
    runLoop.tick();                                            // the idle timer
    ASSERT_TRUE(first->setup(48000.0, 512, false, false));     // same rate: nothing prepared
    ASSERT_TRUE(first->setProcessing(false));
    ASSERT_TRUE(first->setActive(false));
    first.reset();
    second.reset();
    if (module->factory3()) module->factory3()->setHostContext(nullptr);

    const std::string stem = dir / ("orvane-poc-host-" + std::to_string(::getpid()) + "-");
    for (const std::string& path : {stem + "0.csv", stem + "1.csv"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }

    std::string header;
    const std::vector<Line> lines = readLines(stem + "0.csv", header);
    EXPECT_EQ(header, "sequence,time_ns,thread,event,a,b,c,d");
    std::vector<int> events;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].index, i);
        // Davev Eruzo's ready state changes whenever its worker has opened the model.
        if (lines[i].event != orvane::HostTrace::kCleanReady) events.push_back(lines[i].event);
    }
    using E = orvane::HostTrace::Event;
    // Each audio block records its de-music state, then its transport and source position.
    const std::vector<int> block = {E::kProcessEnter,   E::kBlockDeMusic, E::kBlockDeMusicMatch,
                                    E::kBlockTransport, E::kBlockSource,  E::kProcessLeave};
    std::vector<int> expected = {E::kOpened,     E::kSetupEnter,  E::kResetEnter,  E::kResetDone,
                                 E::kSetupLeave, E::kActiveEnter, E::kActiveLeave, E::kSetProcessing};
    for (int b = 0; b < 4; ++b) expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(),
                    {E::kLatencyBefore, E::kLatencyAfter, E::kSetupEnter, E::kResetEnter, E::kResetDone,
                     E::kSetupLeave, E::kSetProcessing, E::kActiveEnter, E::kActiveLeave, E::kDestroyed});
    EXPECT_EQ(events, expected);

    auto find = [&](int event, int nth = 0) -> const Line& {
        for (const Line& l : lines)
            if (l.event == event && nth-- == 0) return l;
        static const Line none;
        ADD_FAILURE() << "no event " << event;
        return none;
    };
    const Line& setup = find(E::kSetupEnter);
    EXPECT_EQ(setup.a, vst3::kRealtime);
    EXPECT_EQ(setup.b, 512);
    EXPECT_EQ(setup.c, 48000);
    EXPECT_EQ(setup.d, vst3::kSample32);
    EXPECT_EQ(find(E::kResetEnter).a, 48000);
    EXPECT_EQ(find(E::kProcessEnter, 2).a, 512);
    EXPECT_EQ(find(E::kBlockTransport, 2).a, 1);     // transport running
    EXPECT_EQ(find(E::kBlockTransport, 2).b, 1);     // playing
    EXPECT_EQ(find(E::kBlockTransport, 2).d, 1024);  // host position
    EXPECT_EQ(find(E::kBlockSource, 2).a, 1024);     // source position
    EXPECT_EQ(find(E::kBlockDeMusic, 2).d, 48000);   // sample rate
    EXPECT_EQ(find(E::kProcessEnter, 2).c, 1024);    // the host's project time
    EXPECT_EQ(find(E::kProcessEnter, 3).c, -1);      // no process context
    EXPECT_GE(find(E::kProcessLeave).c, 0.0);        // milliseconds spent
    EXPECT_EQ(find(E::kProcessLeave).d, vst3::kResultOk);
    EXPECT_EQ(find(E::kLatencyBefore).a, latency);
    EXPECT_EQ(find(E::kActiveEnter, 1).a, 0);
    EXPECT_EQ(find(E::kSetProcessing, 1).a, 0);

    // The second instance was made and destroyed without a call between.
    std::vector<int> secondEvents;
    for (const Line& l : readLines(stem + "1.csv", header)) secondEvents.push_back(l.event);
    EXPECT_EQ(secondEvents, (std::vector<int>{E::kOpened, E::kDestroyed}));
}
