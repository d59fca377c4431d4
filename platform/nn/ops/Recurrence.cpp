// Recurrences (GRU, LSTM, RNN). Over the streaming axis only a forward pass streams: the state is
// carried between runs, the runs before the input's first frame leave it alone, and neither the
// initial state may be computed at run time nor the final state of the whole sequence be read.
// With the frames on the batch axis every frame is its own sequence.
#include "platform/nn/kernels/Recurrence.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"

namespace nn {

namespace {

void inferRecurrence(InferContext& c) {
    const Node& n = c.node;
    c.requireFloatInputs(4);  // 4: sequence lengths
    const auto& x = c.F(0).shape;
    if (x.size() != 3) fail(n, "input must have rank 3");
    const int64_t hidden = n.attrInt("hidden_size", 0);
    if (hidden <= 0) fail(n, "hidden_size is missing");
    const std::string dir = n.attrString("direction", "forward");
    const int64_t dirs = dir == "bidirectional" ? 2 : 1;
    const bool batchFirst = n.attrInt("layout", 0) != 0;
    const Dim t = batchFirst ? x[1] : x[0];
    const Dim b = batchFirst ? x[0] : x[1];
    const Dim h = Dim::fixed(hidden), d = Dim::fixed(dirs);
    if (n.outputCount > 0)
        c.setFact(0, DType::Float32,
                  batchFirst ? std::vector<Dim>{b, t, d, h} : std::vector<Dim>{t, d, b, h});
    for (int s = 1; s < n.outputCount; ++s)
        c.setFact(size_t(s), DType::Float32,
                  batchFirst ? std::vector<Dim>{b, d, h} : std::vector<Dim>{d, b, h});
}

std::vector<Stream> streamRecurrence(StreamContext& c) {
    const Stream x = c.in(0);
    const Node& n = c.node;
    const int seqAxis = n.attrInt("layout", 0) ? 1 : 0;
    if (!x.timed() || x.axis != seqAxis) {
        if (x.axis == 2) fail(n, "the streaming axis is the feature axis of the recurrence");
        return streamLocal(c);
    }
    const std::string dir = n.attrString("direction", "forward");
    if (dir != "forward") fail(n, "a " + dir + " recurrence needs future time steps and cannot stream");
    for (size_t i = 5; i <= 6; ++i)
        if (i < n.inputs.size() && n.inputs[i].node >= 0 && !c.known(i))
            fail(n, "the initial state is computed at run time and cannot stream");
    if (c.laterSlotUsed()) fail(n, "the final state of the whole sequence is used, which cannot stream");
    for (size_t i = 1; i < n.inputs.size(); ++i)
        if (c.in(i).timed()) fail(n, "weights that change over time cannot stream");
    int64_t delay = x.delay;
    if (delay < 0) {
        c.out.inputs[0] = c.delayed(c.out.inputs[0], -delay);
        delay = 0;
    }
    c.out.stream.recurrent = true;
    c.out.stream.skipFrames = delay;  // the runs before frame 0 leave the state as it starts
    std::vector<Stream> outs(n.facts.size());
    outs[0] = Stream{timeAxis(n.facts[0], n), delay};
    return outs;
}

template <Cell C>
std::unique_ptr<Kernel> recurrentKernel(const KernelSetup& s) {
    return makeRecurrentKernel(s, C, s.node->stream.recurrent);
}

}  // namespace

std::vector<Operator> recurrenceOperators() {
    return {
        {"GRU", inferRecurrence, nullptr, streamRecurrence, recurrentKernel<Cell::GRU>},
        {"LSTM", inferRecurrence, nullptr, streamRecurrence, recurrentKernel<Cell::LSTM>},
        {"RNN", inferRecurrence, nullptr, streamRecurrence, recurrentKernel<Cell::RNN>},
    };
}

}  // namespace nn
