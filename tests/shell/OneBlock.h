#pragma once
// One stereo 32-bit block through a plug-in's VST3 process call, for tests that drive the
// plug-in object directly.

#include <vector>

#include "platform/vst3/Processing.h"
#include "tools/host/HostObjects.h"

namespace shelltest {

class OneBlock {
public:
    explicit OneBlock(int frames) : left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames)) {
        channels[0] = left.data();
        channels[1] = right.data();
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = channels;
        out.channelBuffers32 = channels;
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = frames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = &none;
    }
    vst3::tresult run(vst3::IAudioProcessor& processor) { return processor.process(data); }
    // The processing mode the call states (realtime unless set) and the host's transport and
    // position (none unless given; the context must outlive the calls).
    void setMode(vst3::int32 mode) { data.processMode = mode; }
    void setContext(vst3::ProcessContext* context) { data.processContext = context; }

    std::vector<float> left, right;  // input before the call, output after it (in place)

private:
    float* channels[2] = {};
    vst3::AudioBusBuffers in{}, out{};
    host::ParameterChanges none;
    vst3::ProcessData data{};
};

}  // namespace shelltest
