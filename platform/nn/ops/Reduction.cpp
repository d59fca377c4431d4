// Reductions over axes and the softmax; neither may run along the streaming axis.
#include "platform/nn/kernels/Reduction.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"
#include "platform/nn/kernels/Elementwise.h"

#include <algorithm>

namespace nn {

namespace {

// Infers shapes, checks streaming and builds kernels for the reductions and Softmax. The axes of a
// reduction come from the "axes" attribute, else from the second input, and an empty list means
// all axes unless noop_with_empty_axes is set. inferReduce, streamReduce and reduceKernel each
// apply this rule themselves, so a change to it has to be made in all three. Inference and
// streaming are shared by the reductions, and the template parameter R only selects the kernel.
// Softmax keeps its input shape and works along a single axis.
std::vector<int64_t> reductionAxes(const Node& n, const std::vector<int64_t>& inputAxes) {
    std::vector<int64_t> axes = n.attrInts("axes");
    if (axes.empty()) axes = inputAxes;
    return axes;
}

void inferReduce(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    // The second input is read only when the attribute gives no axes, so the attribute wins when
    // both are there.
    auto axes = reductionAxes(n, n.attrInts("axes").empty() && c.has(1) ? c.intsOf(1, "the reduction axes")
                                                                        : std::vector<int64_t>{});
    const bool keep = n.attrInt("keepdims", 1) != 0;
    // Must come before the next step, which turns an empty list into all axes and would lose the
    // no-op case.
    if (axes.empty() && n.attrInt("noop_with_empty_axes", 0)) return c.setFact(0, c.F(0).type, s);
    if (axes.empty())
        for (size_t k = 0; k < s.size(); ++k) axes.push_back(int64_t(k));
    // Brings negative axes to the 0-based form that the search below compares with k: -1 in rank 3
    // becomes 2.
    for (auto& a : axes) a = normAxis(a, s.size(), n);
    std::vector<Dim> o;
    for (size_t k = 0; k < s.size(); ++k) {
        // With axes {2}, [2, T, 5] becomes [2, T, 1] when keepdims is set and [2, T] otherwise. An
        // axis listed twice changes nothing.
        if (std::find(axes.begin(), axes.end(), int64_t(k)) != axes.end()) {
            if (keep) o.push_back(Dim::fixed(1));
        } else
            o.push_back(s[k]);
    }
    c.setFact(0, c.F(0).type, o);
}

std::vector<Stream> streamReduce(StreamContext& c) {
    const Stream x = c.in(0);
    if (x.timed()) {
        const Node& n = c.node;
        const auto axes =
            reductionAxes(n, n.attrInts("axes").empty() && c.known(1) ? c.ints(1) : std::vector<int64_t>{});
        const bool noop = axes.empty() && n.attrInt("noop_with_empty_axes", 0) != 0;
        // An empty list covers the time axis too, so the flag starts out true for it; the no-op
        // case is let through separately below.
        bool overTime = axes.empty();
        // For a stream on axis 1 of a rank 3 input, axes {-1} resolve to 2 and pass, while {1} or
        // {-2} are refused.
        for (auto a : axes) overTime = overTime || normAxis(a, c.inFact(0).shape.size(), n) == x.axis;
        if (!noop && overTime) fail(n, "a reduction over the streaming axis mixes time steps");
    }
    return streamLocal(c);
}

template <Reduction R>
std::unique_ptr<Kernel> reduceKernel(const KernelSetup& s) {
    const Node& n = *s.node;
    // A node without output shapes gets a count of 0.
    const int64_t outCount = s.outShapes.empty() ? 0 : product(s.outShapes[0]);
    const auto& x = s.inShapes[0];
    std::vector<int64_t> axes = n.attrInts("axes");
    if (axes.empty() && s.present(1)) axes = knownInput(s, 1, "the reduction axes").fixedInts();
    // The no-op case hands the elements on unchanged, and has to be caught before the empty list
    // is filled with all axes.
    if (axes.empty() && n.attrInt("noop_with_empty_axes", 0)) return makeCopyKernel(outCount);
    if (axes.empty())
        for (size_t k = 0; k < x.size(); ++k) axes.push_back(int64_t(k));
    for (auto& a : axes) a = normAxis(a, x.size(), n);
    // keepdims plays no part here: axes of size 1 change the output's shape but not its number of
    // elements.
    return makeReduceKernel(R, x, axes, outCount);
}

// Builds one table row, so that the name and the kernel's reduction are given together.
template <Reduction R>
Operator reduction(const char* name) {
    return Operator{name, inferReduce, nullptr, streamReduce, reduceKernel<R>};
}

// The default axis is 1 before opset 13 (over the flattened trailing axes), the last one after.
int64_t softmaxAxis(const Node& n, int64_t opset) { return n.attrInt("axis", opset < 13 ? 1 : -1); }

void inferSoftmax(InferContext& c) {
    const Node& n = c.node;
    const int64_t axis = softmaxAxis(n, c.opset());
    // On the last axis the flattened and the plain definition agree, because nothing trails that
    // axis. The old default of 1 thus passes for rank 2 and fails for rank 3.
    if (c.opset() < 13 && axis != int64_t(c.F(0).shape.size()) - 1 && axis != -1)
        fail(n, "softmax over flattened trailing axes (before opset 13) is supported on the last axis only");
    const Fact& f = c.F(0);
    if (f.type != DType::Float32) fail(n, "operator needs a float input");
    c.setFact(0, f.type, f.shape);
}

std::vector<Stream> streamSoftmax(StreamContext& c) {
    const Stream x = c.in(0);
    if (x.timed()) {
        // the opset decides the default axis; an explicit axis reads the same in both
        const int64_t axis = c.node.attrInt("axis", -1);
        // The default of -1 also holds before opset 13, since inferSoftmax lets only the last axis
        // through there.
        if (normAxis(axis, c.inFact(0).shape.size(), c.node) == x.axis)
            fail(c.node, "a Softmax along the streaming axis mixes time steps");
    }
    return streamLocal(c);
}

std::unique_ptr<Kernel> softmaxKernel(const KernelSetup& s) {
    const Node& n = *s.node;
    const auto& x = s.inShapes[0];
    const int64_t axis = normAxis(n.attrInt("axis", -1), x.size(), n);
    // Splits the shape around the axis: [2, 3, 4] with axis 1 gives outer 2, length 3 and inner 4.
    // For the last axis inner stays 1, for the first one outer does.
    int64_t outer = 1, inner = 1;
    for (int64_t k = 0; k < axis; ++k) outer *= x[size_t(k)];
    for (size_t k = size_t(axis) + 1; k < x.size(); ++k) inner *= x[k];
    return makeSoftmaxKernel(outer, x[size_t(axis)], inner);
}

}  // namespace

// Softmax has its own functions and is therefore written out as a row instead of going through
// reduction().
std::vector<Operator> reductionOperators() {
    return {
        reduction<Reduction::Sum>("ReduceSum"),
        reduction<Reduction::Mean>("ReduceMean"),
        reduction<Reduction::Max>("ReduceMax"),
        reduction<Reduction::Min>("ReduceMin"),
        reduction<Reduction::Prod>("ReduceProd"),
        reduction<Reduction::SumSquare>("ReduceSumSquare"),
        reduction<Reduction::L2>("ReduceL2"),
        {"Softmax", inferSoftmax, nullptr, streamSoftmax, softmaxKernel},
    };
}

}  // namespace nn
