/*
 * Measures how far the streaming engine strays from onnxruntime on the same random input. The
 * graph is analysed and turned into a streaming plan, onnxruntime computes the whole sequence from
 * the model bytes, and then the plan runs once per time step on frames cut from the same inputs.
 * The analysed graph tells where the time axis of each tensor lies, while the plan gives the size
 * of one frame. Inputs, outputs and reference tensors are matched by index, so all of them must
 * keep the graph's order.
 */
#include "StreamCheck.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace nn::test {

namespace {
// The time axis is the first dimension whose size depends on S, so 2,S,32 gives 1. A tensor of
// fixed size gives -1.
int timeAxis(const Fact& f) {
    for (size_t k = 0; k < f.shape.size(); ++k)
        if (f.shape[k].coef != 0) return int(k);
    return -1;
}

std::vector<int64_t> at(const Fact& f, int64_t s) {
    std::vector<int64_t> r;
    for (auto d : f.shape) r.push_back(d.at(s));
    return r;
}

// An empty shape gives 1, the size of a scalar.
int64_t count(const std::vector<int64_t>& s) {
    int64_t p = 1;
    for (auto d : s) p *= d;
    return p;
}

// Frame h of a whole-sequence tensor whose time axis is `axis`.
void frameOf(const std::vector<float>& whole, const std::vector<int64_t>& shape, int axis, int64_t h,
             std::vector<float>& out) {
    // A tensor without a time axis is the same at every step, so it is passed whole.
    if (axis < 0) {
        out = whole;
        return;
    }
    // Data is row-major, so a frame is one run of `inner` values out of each of `outer` blocks.
    // For shape 2,40,32 with axis 1, frame 3, o = 1 and i = 5, the value at (1 * 40 + 3) * 32 + 5
    // = 1381 goes to 1 * 32 + 5 = 37.
    int64_t outer = 1, inner = 1;
    for (int k = 0; k < axis; ++k) outer *= shape[size_t(k)];
    for (size_t k = size_t(axis) + 1; k < shape.size(); ++k) inner *= shape[k];
    const int64_t t = shape[size_t(axis)];
    out.resize(size_t(outer * inner));
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < inner; ++i)
            out[size_t(o * inner + i)] = whole[size_t((o * t + h) * inner + i)];
}
}  // namespace

std::vector<RefTensor> randomInputs(const Graph& g, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<RefTensor> inputs;
    for (size_t i = 0; i < g.inputCount(); ++i) {
        RefTensor t;
        t.name = g.inputName(i);
        t.dims = at(g.inputFact(i), frames);
        t.data.resize(size_t(count(t.dims)));
        for (auto& v : t.data) v = dist(rng);
        inputs.push_back(std::move(t));
    }
    return inputs;
}

Comparison compareRuns(const Graph& g, const std::shared_ptr<const Plan>& plan,
                       const std::vector<RefTensor>& inputs, const RefResult& ref) {
    Runner runner(plan);
    const int64_t delay = plan->outputDelay();
    int64_t frames = 1;  // the time length of the first input that has a time axis
    // Walking backwards lets the first input with a time axis have the last word. If there is
    // none, a single frame is run.
    for (size_t i = inputs.size(); i-- > 0;) {
        const int ax = timeAxis(g.inputFact(i));
        if (ax >= 0) frames = inputs[i].dims[size_t(ax)];
    }
    Comparison c;
    c.frames = int(frames);
    std::vector<std::vector<float>> in(inputs.size());
    std::vector<const float*> ptrs(inputs.size());
    std::vector<float> expected;
    const size_t outs = g.outputCount();
    std::vector<double> maxErr(outs, 0.0), scale(outs, 0.0);
    for (int64_t h = 0; h < frames; ++h) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            frameOf(inputs[i].data, inputs[i].dims, timeAxis(g.inputFact(i)), h, in[i]);
            // The runner receives bare pointers without lengths, so a wrong frame size has to be
            // caught here.
            if (int64_t(in[i].size()) != count(plan->inputShape(i)))
                throw std::runtime_error("input frame size mismatch");
            ptrs[i] = in[i].data();
        }
        runner.run(ptrs.data());
        for (size_t o = 0; o < outs; ++o) {
            const RefTensor& r = ref.outputs.at(o);
            const int ax = timeAxis(g.outputFact(o));
            // With a delay of 2, run 5 is compared with frame 3, and runs 0 and 1 give negative
            // frames, for which zeros are expected. An output without a time axis is compared
            // whole in every run.
            const int64_t frame = ax < 0 ? 0 : h - delay;
            if (ax >= 0 && frame >= r.dims[size_t(ax)]) continue;  // past the reference's end
            if (frame < 0)
                expected.assign(size_t(count(plan->outputShape(o))), 0.0f);
            else
                frameOf(r.data, r.dims, ax, frame, expected);
            if (int64_t(expected.size()) != count(plan->outputShape(o)))
                throw std::runtime_error("output frame size mismatch for " + g.outputName(o));
            const float* got = runner.output(o);
            for (size_t k = 0; k < expected.size(); ++k) {
                maxErr[o] = std::max(maxErr[o], double(std::fabs(got[k] - expected[k])));
                scale[o] = std::max(scale[o], double(std::fabs(expected[k])));
                // std::max keeps its first argument when the second is NaN, so a NaN output would
                // leave maxErr unchanged. Setting infinity makes it count.
                if (!std::isfinite(got[k]) && std::isfinite(expected[k])) maxErr[o] = INFINITY;
            }
        }
    }
    for (size_t o = 0; o < outs; ++o) {
        // The error is relative to the output's largest reference value over all frames: 1e-5
        // against a peak of 0.5 gives 2e-5. The floor of 1e-6 avoids dividing by zero when the
        // reference is all zeros.
        const double rel = maxErr[o] / std::max(scale[o], 1e-6);
        // With >= an output is named even when every error is 0; among equals the last one wins.
        if (rel >= c.worstRelativeError) {
            c.worstRelativeError = rel;
            c.worstOutput = g.outputName(o);
        }
    }
    return c;
}

Comparison compareStreaming(const std::string& bytes, const std::vector<std::string>& inputNames,
                            const std::vector<Fact>& inputFacts, const std::vector<std::string>& outputNames,
                            int frames, unsigned seed) {
    Graph g = Graph::fromOnnx(bytes.data(), bytes.size());
    if (!inputNames.empty()) g.setInputNames(inputNames);
    // Facts are set by index, so the inputs must be selected first for inputFacts[i] to describe
    // inputNames[i].
    for (size_t i = 0; i < inputFacts.size(); ++i) g.setInputFact(i, inputFacts[i]);
    if (!outputNames.empty()) g.setOutputNames(outputNames);
    g.analyse();
    auto plan = std::make_shared<const Plan>(g.toStreaming());
    const auto inputs = randomInputs(g, frames, seed);
    std::vector<std::string> outs;
    for (size_t i = 0; i < g.outputCount(); ++i) outs.push_back(g.outputName(i));
    TempDir dir;
    return compareRuns(g, plan, inputs, runReference(dir.write("model.onnx", bytes), inputs, outs));
}

}  // namespace nn::test
