// Convolutions and transposed convolutions. The analysis makes their padding explicit; over the
// streaming axis a convolution keeps its last input frames and looks ahead as far as its kernel
// reaches past its start padding, while a transposed one must have a time kernel of 1.
#include "platform/nn/kernels/Convolution.h"
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"

#include <algorithm>

namespace nn {

namespace {

// Every length and count the kernels index or divide by, checked once here so that the streaming
// transformation and the kernels can rely on them.
void checkConvAttributes(const Node& n, bool transposed, const std::vector<Dim>& x,
                         const std::vector<int64_t>& w, const std::vector<int64_t>& kernel,
                         const std::vector<int64_t>& strides, const std::vector<int64_t>& dil,
                         const std::vector<int64_t>& pads, const std::vector<int64_t>& outPad,
                         int64_t group) {
    const size_t sp = x.size() - 2;
    auto sizeIs = [&](const std::vector<int64_t>& v, size_t want, const char* what) {
        if (v.size() != want)
            fail(n, std::string(what) + " has " + std::to_string(v.size()) +
                        " entries, the convolution needs " + std::to_string(want));
    };
    sizeIs(kernel, sp, "kernel_shape");
    sizeIs(strides, sp, "strides");
    sizeIs(dil, sp, "dilations");
    sizeIs(pads, 2 * sp, "pads");
    sizeIs(outPad, sp, "output_padding");
    const auto outShape = n.attrInts("output_shape");
    if (!outShape.empty() && outShape.size() != sp && outShape.size() != sp + 2)
        fail(n, "output_shape does not match the spatial rank");
    auto inRange = [&](int64_t v, int64_t lo, const std::string& what) {
        if (v < lo || v > kMaxTensorElements) fail(n, what + " " + std::to_string(v) + " is out of range");
    };
    inRange(group, 1, "group");
    inRange(w[0], 1, "weight dimension");
    inRange(w[1], 1, "weight dimension");
    for (size_t k = 0; k < sp; ++k) {
        inRange(strides[k], 1, "stride");
        inRange(dil[k], 1, "dilation");
        inRange(kernel[k], 1, "kernel size");
        inRange(pads[k], 0, "pad");
        inRange(pads[k + sp], 0, "pad");
        inRange(outPad[k], 0, "output padding");
        if (kernel[k] != w[k + 2]) fail(n, "kernel_shape does not match the weights");
        inRange(checkedMul(kernel[k] - 1, dil[k]), 0, "kernel extent");
    }
    // w[0]: output channels of a convolution, input channels of a transposed one
    if (w[0] % group != 0) fail(n, "channels are not divisible by the group count");
    // the input window a streaming convolution keeps: channels × kernel extent × the other axes
    int64_t window =
        checkedMul(checkedMul(kernel[0] - 1, dil[0]) + 1, transposed ? w[0] : checkedMul(w[1], group));
    for (size_t k = 1; k < sp; ++k)
        if (x[k + 2].isFixed()) window = checkedMul(window, std::max<int64_t>(1, x[k + 2].offset));
    if (window > kMaxTensorElements)
        fail(n, "the convolution window holds more than " + std::to_string(kMaxTensorElements) + " elements");
}

// Padding is made explicit here (auto_pad and a transposed convolution's output_shape become
// pads), so the streaming transformation and the kernels read one form.
template <bool transposed>
void inferConv(InferContext& c) {
    Node& n = c.node;
    c.requireFloatInputs();
    const auto& x = c.F(0).shape;
    const Value& w = c.need(1, "the weights");
    if (x.size() < 3 || w.shape.size() != x.size()) fail(n, "input and weights ranks do not match");
    const size_t sp = x.size() - 2;
    auto kernel = n.attrInts("kernel_shape");
    if (kernel.empty()) kernel.assign(w.shape.begin() + 2, w.shape.end());
    auto strides = n.attrInts("strides", std::vector<int64_t>(sp, 1));
    auto dil = n.attrInts("dilations", std::vector<int64_t>(sp, 1));
    auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));
    const std::string autoPad = n.attrString("auto_pad", "NOTSET");
    if (autoPad != "NOTSET" && autoPad != "SAME_UPPER" && autoPad != "SAME_LOWER" && autoPad != "VALID")
        fail(n, "auto_pad '" + autoPad + "' is not an ONNX padding mode");
    const int64_t group = n.attrInt("group", 1);
    auto outPad = n.attrInts("output_padding", std::vector<int64_t>(sp, 0));
    const auto outShape = n.attrInts("output_shape");
    checkConvAttributes(n, transposed, x, w.shape, kernel, strides, dil, pads, outPad, group);
    if (!transposed && x[1] != Dim::fixed(checkedMul(w.shape[1], group)))
        fail(n, "input channels do not match the weights");
    if (transposed && x[1] != Dim::fixed(w.shape[0])) fail(n, "input channels do not match the weights");
    std::vector<Dim> o = {x[0], Dim::fixed(transposed ? checkedMul(w.shape[1], group) : w.shape[0])};
    if (c.has(2) && !(c.F(2).shape == std::vector<Dim>{o[1]}))
        fail(n, "bias does not hold one entry per output channel");
    const bool same = autoPad == "SAME_UPPER" || autoPad == "SAME_LOWER";
    for (size_t k = 0; k < sp; ++k) {
        // a streaming convolution also sees the frames it keeps from earlier runs
        const Dim in = k == 0 ? add(x[2], Dim::fixed(n.stream.stateFrames)) : x[k + 2];
        const int64_t ext = (kernel[k] - 1) * dil[k];
        if (autoPad == "VALID") pads[k] = pads[k + sp] = 0;
        if (!transposed) {
            if (same) {
                // output ceil(in / stride): total padding (out − 1)·stride + ext + 1 − in, at least 0
                int64_t total = ext;
                if (strides[k] != 1) {
                    if (!in.isFixed()) fail(n, "a stride over the streaming axis mixes time steps");
                    const int64_t out = (in.offset + strides[k] - 1) / strides[k];
                    total = std::max<int64_t>(0, (out - 1) * strides[k] + ext + 1 - in.offset);
                }
                pads[k] = autoPad == "SAME_UPPER" ? total / 2 : total - total / 2;
                pads[k + sp] = total - pads[k];
            }
            const Dim num = add(in, Dim::fixed(pads[k] + pads[k + sp] - ext - 1));
            if (num.isFixed())
                o.push_back(Dim::fixed(floorDiv(num.offset, strides[k]) + 1));
            else if (strides[k] == 1)
                o.push_back(add(num, Dim::fixed(1)));
            else
                fail(n, "a stride over the streaming axis mixes time steps");
            continue;
        }
        // transposed: full length stride·(in − 1) + output_padding + ext + 1, less the padding
        if (!in.isFixed() && strides[k] != 1) fail(n, "a stride over the streaming axis mixes time steps");
        const Dim full = add(mul(add(in, Dim::fixed(-1)), Dim::fixed(strides[k]), n),
                             Dim::fixed(checkedAdd(outPad[k], ext + 1)));
        if (!outShape.empty() || same) {
            const Dim target = !outShape.empty() ? Dim::fixed(outShape[outShape.size() - sp + k])
                                                 : mul(in, Dim::fixed(strides[k]), n);
            const Dim total = sub(full, target);
            if (!total.isFixed()) fail(n, "output_shape fixes the length of the streaming axis");
            if (total.offset < 0) fail(n, "output_shape is longer than the transposed convolution's output");
            const bool extraAtStart = autoPad != "SAME_UPPER";
            pads[k] = extraAtStart ? total.offset - total.offset / 2 : total.offset / 2;
            pads[k + sp] = total.offset - pads[k];
        }
        o.push_back(sub(full, Dim::fixed(pads[k] + pads[k + sp])));
    }
    if (autoPad != "NOTSET" || !outShape.empty()) {
        n.attrs.erase("output_shape");
        n.attrs["auto_pad"].kind = Attribute::Kind::String;
        n.attrs["auto_pad"].s = "NOTSET";
        n.attrs["pads"].kind = Attribute::Kind::Ints;
        n.attrs["pads"].ints = pads;
    }
    c.setFact(0, DType::Float32, o);
}

// A kernel reaching r frames over start padding s: run h sees padded frame h − d + s, and the
// state holds the r frames before it, so the output lags d + r − s frames. Padding beyond what the
// state covers comes from a zero-filled delay line; padding after a delayed input is zeroed during
// the runs before its first frame.
std::vector<Stream> streamConv(StreamContext& c) {
    const Stream x = c.in(0);
    if (!x.timed() || x.axis == 0) return streamLocal(c);  // frames on the batch axis are independent
    const Node& n = c.node;
    if (x.axis == 1) fail(n, "the streaming axis is the channel axis of the convolution");
    const auto& w = c.known(1)->shape;
    const size_t sp = w.size() - 2;
    auto kernel = n.attrInts("kernel_shape");
    if (kernel.empty()) kernel.assign(w.begin() + 2, w.end());
    const auto dil = n.attrInts("dilations", std::vector<int64_t>(sp, 1));
    auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));
    const size_t q = size_t(x.axis - 2);
    const int64_t reach = (kernel[q] - 1) * dil[q];
    if (reach > 0 && q != 0)
        fail(n, "a time kernel wider than 1 is supported on the first spatial axis only");
    const int64_t start = pads[q];
    Outlet input = c.out.inputs[0];
    if (start > 0 && x.delay > 0) input = c.gated(input, x.delay);  // runs before frame 0 become the padding
    int64_t padded = x.delay - start;
    if (padded < -reach) {
        input = c.delayed(input, -reach - padded);
        padded = -reach;
    }
    c.out.inputs[0] = input;
    c.out.stream.stateFrames = reach;
    pads[q] = pads[q + sp] = 0;
    c.out.attrs["pads"].kind = Attribute::Kind::Ints;
    c.out.attrs["pads"].ints = pads;
    checkOneStepPerFrame(n, n.facts[0].shape[size_t(x.axis)]);
    return {Stream{x.axis, padded + reach}};
}

std::vector<Stream> streamConvTranspose(StreamContext& c) {
    const Stream x = c.in(0);
    if (!x.timed() || x.axis == 0) return streamLocal(c);
    const Node& n = c.node;
    if (x.axis == 1) fail(n, "the streaming axis is the channel axis of the convolution");
    const auto& w = c.known(1)->shape;
    const size_t sp = w.size() - 2;
    const size_t q = size_t(x.axis - 2);
    const auto strides = n.attrInts("strides", std::vector<int64_t>(sp, 1));
    const auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));
    const auto outPad = n.attrInts("output_padding", std::vector<int64_t>(sp, 0));
    if (w.at(size_t(x.axis)) != 1 || strides[q] != 1 || pads[q] != 0 || pads[q + sp] != 0 || outPad[q] != 0)
        fail(n, "a transposed convolution over the streaming axis mixes time steps");
    return streamLocal(c);
}

std::unique_ptr<Kernel> convKernel(const KernelSetup& s) {
    return makeConvKernel(s, s.node->stream.stateFrames);
}

}  // namespace

std::vector<Operator> convolutionOperators() {
    return {
        {"Conv", inferConv<false>, nullptr, streamConv, convKernel},
        {"ConvTranspose", inferConv<true>, nullptr, streamConvTranspose, makeConvTransposeKernel},
    };
}

}  // namespace nn
