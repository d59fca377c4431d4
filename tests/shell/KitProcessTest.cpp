// The kit's process call as hosts drive it, on a minimal plug-in of its own: the mode each block
// states in its data is the mode the plug-in sees.

#include <gtest/gtest.h>

#include <vector>

#include "platform/kit/Factory.h"
#include "platform/kit/IPlugVST3.h"

namespace kit {
// The kit's factory wants a class; this test never uses the factory.
const ClassDescription& PluginClassDescription() {
    static const ClassDescription d{{}, "", "", "", "", "", "", "", "", 0, 1};
    return d;
}
IPlugVST3* MakePlug(const InstanceInfo&) { return nullptr; }
}  // namespace kit

namespace {

class ModeRecorder final : public kit::IPlugVST3 {
public:
    ModeRecorder() : kit::IPlugVST3(kit::InstanceInfo{}, config()) {}
    void ProcessBlock(kit::sample**, kit::sample** outputs, int nFrames) override {
        offline.push_back(GetRenderingOffline());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < nFrames; ++i) outputs[c][i] = 0.0;
    }
    std::vector<bool> offline;

private:
    static kit::Config config() {
        kit::Config c;
        c.channelIOStr = "2-2";
        return c;
    }
};

vst3::tresult processBlock(ModeRecorder& plug, vst3::int32 mode) {
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    float* ch[2] = {l.data(), r.data()};
    vst3::AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = out.channelBuffers32 = ch;
    vst3::ProcessData data{};
    data.processMode = mode;
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = 64;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    return plug.process(data);
}

}  // namespace

// A host exports by switching its blocks to offline without a new set-up (and back afterwards).
TEST(KitProcess, EachBlockRunsInTheModeItsDataStates) {
    auto* instance = new ModeRecorder();  // reference counted, released below
    ModeRecorder& plug = *instance;
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 64, 48000.0};
    ASSERT_EQ(plug.setupProcessing(setup), vst3::kResultOk);
    for (vst3::int32 mode :
         {vst3::kRealtime, vst3::kOffline, vst3::kOffline, vst3::kPrefetch, vst3::kRealtime})
        ASSERT_EQ(processBlock(plug, mode), vst3::kResultOk);
    EXPECT_EQ(plug.offline, (std::vector<bool>{false, true, true, false, false}));
    instance->release();
}
