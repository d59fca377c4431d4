/*
 * Creates a plug-in instance and ties it to a component handler, but leaves channels, set-up and
 * activation to the test, which does them before calling run(). The value helpers convert through
 * the instance's own controller, so they work only between SetUp() and TearDown().
 */
#pragma once
// Loads the built bundle as a host does and keeps one instance ready for a test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "tools/host/PluginHost.h"

namespace testhost {

inline std::string bundlePath() { return std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3"; }

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = host::Module::load(bundlePath(), error);
        // A fatal assertion ends SetUp() here, yet GoogleTest still calls TearDown(), which
        // therefore checks module for null.
        ASSERT_TRUE(module) << error;
        if (module->factory3()) module->factory3()->setHostContext(&app);
        plugin = host::Plugin::create(*module, &app, error);
        ASSERT_TRUE(plugin) << error;
        plugin->controller()->setComponentHandler(&handler);
    }
    void TearDown() override {
        // The instance goes first, while the module holding its code is still loaded; the factory
        // then drops its pointer to app before the module goes.
        plugin.reset();
        if (module && module->factory3()) module->factory3()->setHostContext(nullptr);
        module.reset();
    }

    // The host's id of a parameter of the table.
    static vst3::ParamID id(orvane::Param p) { return static_cast<vst3::ParamID>(orvane::indexOf(p)); }
    // Normalised value of a plain value for parameter id.
    double norm(vst3::ParamID id, double plain) {
        return plugin->controller()->plainParamToNormalized(id, plain);
    }
    double norm(orvane::Param p, double plain) { return norm(id(p), plain); }
    double plain(vst3::ParamID id) {
        auto* c = plugin->controller();
        return c->normalizedParamToPlain(id, c->getParamNormalized(id));
    }
    double plain(orvane::Param p) { return plain(id(p)); }

    // Runs a whole signal through in blocks (float); returns the output per channel.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& in, int block,
                                        host::ParameterChanges* first = nullptr) {
        // Expects at least one channel, all as long as the first, and a positive block size.
        const int channels = static_cast<int>(in.size());
        const size_t n = in[0].size();
        std::vector<std::vector<float>> out(in.size(), std::vector<float>(n, 0.0f));
        for (size_t start = 0; start < n; start += static_cast<size_t>(block)) {
            // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
            const int len = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), n - start));
            std::vector<float*> ip, op;
            for (int c = 0; c < channels; ++c) {
                ip.push_back(const_cast<float*>(in[static_cast<size_t>(c)].data()) + start);
                op.push_back(out[static_cast<size_t>(c)].data() + start);
            }
            // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a
            // value. An empty signal never gets here, so first is not sent.
            EXPECT_EQ(plugin->process(ip.data(), op.data(), len, start == 0 ? first : nullptr),
                      vst3::kResultOk);
        }
        return out;
    }

    // Declared before app, which takes its address.
    host::ManualRunLoop runLoop;
    host::HostApplication app{&runLoop};
    host::RecordingComponentHandler handler;
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> plugin;
};

}  // namespace testhost
