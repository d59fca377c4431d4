// The bundle as installed with a model archive in its resources (the tiny test model), in a
// temporary folder, loaded in a process of its own as a host would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "tools/host/PluginHost.h"

namespace fs = std::filesystem;
using namespace vst3;

namespace {

constexpr int kBlock = 480;

class ModelBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvane-model-bundle-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path bundle = dir / "OrvaneIntegratedPOC.vst3";
        fs::copy(std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3", bundle,
                 fs::copy_options::recursive);
        fs::create_directories(bundle / "Contents/Resources");
        fs::copy_file(std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/tiny.tar.gz",
                      bundle / "Contents/Resources/DeepFilterNet3_onnx.tar.gz",
                      fs::copy_options::overwrite_existing);
        std::string error;
        module = host::Module::load(bundle.string(), error);
        ASSERT_TRUE(module) << error;
        plugin = host::Plugin::create(*module, &app, error);
        ASSERT_TRUE(plugin) << error;
    }
    void TearDown() override {
        plugin.reset();
        module.reset();
        fs::remove_all(dir);
    }

    // Plays n frames of noise (offline: the plug-in waits for its worker) and returns the output.
    static std::vector<float> playNoise(host::Plugin& p, size_t n, host::ParameterChanges* first) {
        std::vector<float> x(n), y(n);
        unsigned seed = 5;
        for (float& v : x) {
            seed = seed * 1664525u + 1013904223u;
            v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.4f;
        }
        ProcessContext context{};
        context.state = ProcessContext::kPlaying;
        for (size_t pos = 0; pos < n; pos += kBlock) {
            const int len = static_cast<int>(std::min<size_t>(kBlock, n - pos));
            float* ip[1] = {x.data() + pos};
            float* op[1] = {y.data() + pos};
            context.projectTimeSamples = static_cast<int64>(pos);
            EXPECT_EQ(p.process(ip, op, len, pos == 0 ? first : nullptr, &context), kResultOk);
        }
        return y;
    }
    static void denoise(host::ParameterChanges& changes) {
        using orvane::Param;
        for (Param p : {Param::CleanupOn, Param::ClearVoiceOn, Param::ClearVoice})
            changes.set(static_cast<ParamID>(orvane::indexOf(p)), 1.0);
    }

    fs::path dir;
    host::HostApplication app;
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> plugin;
};

}  // namespace

// Hosts must not set up processing while active; some do. The noise removal then comes back by
// itself instead of playing the dry signal until the next activation.
TEST_F(ModelBundleTest, NoiseRemovalComesBackAfterASetUpWhileActive) {
    const size_t n = 44100 * 2;
    host::ParameterChanges on;
    denoise(on);
    ASSERT_TRUE(plugin->setChannels(1));
    ASSERT_TRUE(plugin->setup(48000.0, kBlock, true, false));
    ASSERT_TRUE(plugin->setActive(true));
    ASSERT_TRUE(plugin->setProcessing(true));
    playNoise(*plugin, 48000, &on);
    ProcessSetup setup{kOffline, kSample32, kBlock, 44100.0};
    ASSERT_EQ(plugin->processor()->setupProcessing(setup), kResultOk);  // while active
    const std::vector<float> got = playNoise(*plugin, n, nullptr);

    // What an instance set up at 44.1 kHz and activated plays, and what it plays without the
    // network (the dry signal, in time).
    std::vector<float> expected, dry;
    for (const bool network : {true, false}) {
        std::string error;
        auto fresh = host::Plugin::create(*module, &app, error);
        ASSERT_TRUE(fresh) << error;
        host::ParameterChanges settings;  // without the network: everything off, as by default
        if (network) denoise(settings);
        ASSERT_TRUE(fresh->setChannels(1));
        ASSERT_TRUE(fresh->setup(44100.0, kBlock, true, false));
        ASSERT_TRUE(fresh->setActive(true));
        ASSERT_TRUE(fresh->setProcessing(true));
        (network ? expected : dry) = playNoise(*fresh, n, &settings);
    }
    double fromExpected = 0.0, fromDry = 0.0;
    for (size_t i = n / 2; i < n; ++i) {
        fromExpected = std::max(fromExpected, double(std::fabs(got[i] - expected[i])));
        fromDry = std::max(fromDry, double(std::fabs(expected[i] - dry[i])));
    }
    EXPECT_GT(fromDry, 0.05);  // the network audibly changes this noise
    EXPECT_LT(fromExpected, 1e-6) << "the noise removal stayed off";
}
