// Operators that only rename a buffer: Reshape, Flatten, Squeeze and Unsqueeze. The streaming axis
// must keep its place in memory.
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"
#include "platform/nn/kernels/Elementwise.h"

#include <algorithm>
#include <climits>

namespace nn {

namespace {

// ---- renaming a buffer: Reshape, Flatten, Squeeze, Unsqueeze

bool foldRename(InferContext& c) {
    // The elements are kept as they are and only the shape changes. It is taken from the output
    // fact, so inference must have run before.
    Value v = *c.V(0);
    v.shape = concreteShape(c.node.facts[0].shape, 0);
    c.setValue(0, std::move(v));
    return true;
}
std::unique_ptr<Kernel> copyKernel(const KernelSetup& s) {
    // Counts the output's elements, or 0 when there is no output shape.
    return makeCopyKernel(s.outShapes.empty() ? 0 : product(s.outShapes[0]));
}
bool alwaysView(const GraphData&, const Node&) { return true; }

// Resolves 0 and -1 in the target first, then compares the element counts of both shapes
// symbolically, so that a dimension depending on S can pass through.
void inferReshape(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    auto t = c.dimsOf(1, "the target shape of Reshape");
    const bool allowZero = n.attrInt("allowzero", 0) != 0;
    int minus = -1;
    for (size_t k = 0; k < t.size(); ++k) {
        // A 0 copies the input dimension at the same position: [2, 3, 4] with target {0, -1} gives
        // [2, 12]. With allowzero set it stays a real size of 0.
        if (t[k] == Dim::fixed(0) && !allowZero) {
            if (k >= s.size()) fail(n, "target shape copies a dimension the input does not have");
            t[k] = s[k];
        } else if (t[k] == Dim::fixed(-1)) {
            if (minus >= 0) fail(n, "target shape has more than one -1");
            minus = int(k);
        }
    }
    if (minus >= 0) {
        // total / product(others), with at most one factor depending on S on each side
        Dim total = Dim::fixed(1);
        // Fixed sizes are multiplied apart from those that depend on S, so the symbolic products
        // hold only the S-dependent factors.
        int64_t fixedIn = 1;
        for (auto d : s) {
            if (d.isFixed())
                fixedIn = checkedMul(fixedIn, d.offset);
            else
                total = mul(total, d, n);
        }
        Dim others = Dim::fixed(1);
        int64_t fixedOut = 1;
        for (size_t k = 0; k < t.size(); ++k) {
            if (int(k) == minus) continue;
            if (t[k].isFixed())
                fixedOut = checkedMul(fixedOut, t[k].offset);
            else
                others = mul(others, t[k], n);
        }
        // With a zero among the other dimensions no single value for -1 would follow, and the
        // division below would be by zero.
        if (fixedOut == 0) fail(n, "target shape has a zero dimension beside -1");
        Dim q = others.isFixed() ? total : div(total, others, n);
        // If S appears among the other target dimensions it has to cancel out, as S over S leaves
        // 1.
        if (!others.isFixed() && !q.isFixed()) fail(n, "target shape cannot be resolved");
        // Multiplies before dividing, so that the division works on the full count: [S, 64] to
        // {-1, 32} gives 64S, then 2S.
        q = mul(q, Dim::fixed(fixedIn), n);
        t[size_t(minus)] = div(q, Dim::fixed(fixedOut), n);
    }
    Dim inTotal = Dim::fixed(1), outTotal = Dim::fixed(1);
    int64_t inFixed = 1, outFixed = 1;
    // Has to come before the products, where two negative sizes would cancel: {-2, -3} would
    // otherwise match an input of 6 elements. It also catches a -1 that was resolved to a negative
    // size.
    for (auto d : t)
        if (d.isFixed() && d.offset < 0) fail(n, "target shape has a negative dimension");
    for (auto d : s)
        d.isFixed() ? void(inFixed = checkedMul(inFixed, d.offset)) : void(inTotal = mul(inTotal, d, n));
    for (auto d : t)
        d.isFixed() ? void(outFixed = checkedMul(outFixed, d.offset)) : void(outTotal = mul(outTotal, d, n));
    // Compared as Dims, so the S-dependent parts must match too: [S, 6] and [S, 2, 3] both give
    // 6S.
    if (!(mul(inTotal, Dim::fixed(inFixed), n) == mul(outTotal, Dim::fixed(outFixed), n)))
        fail(n, "target shape holds another number of elements than the input");
    c.setFact(0, c.F(0).type, t);
}

void inferFlatten(InferContext& c) {
    const auto& s = c.F(0).shape;
    const int64_t given = c.node.attrInt("axis", 1);
    // The axis is a split point and may equal the rank: [2, 3, 4] gives [2, 12] for 1, [6, 4] for
    // -1, [1, 24] for 0 and [24, 1] for 3.
    const int64_t axis = given < 0 ? given + int64_t(s.size()) : given;
    Dim a = Dim::fixed(1), b = Dim::fixed(1);
    for (size_t k = 0; k < s.size(); ++k)
        (int64_t(k) < axis ? a : b) = mul(int64_t(k) < axis ? a : b, s[k], c.node);
    c.setFact(0, c.F(0).type, {a, b});
}

// Serves both directions. The axes come from the attribute if present, else from the second input;
// they number the input's axes for Squeeze and the output's for Unsqueeze.
template <bool squeeze>
void inferSqueeze(InferContext& c) {
    Node& n = c.node;
    const auto& s = c.F(0).shape;
    std::vector<int64_t> axes;
    if (n.hasAttr("axes"))
        axes = n.attrInts("axes");
    else if (c.has(1))
        axes = c.intsOf(1, "the axes");
    std::vector<Dim> o;
    if (squeeze) {
        for (auto& a : axes) a = normAxis(a, s.size(), n);
        // Taken before the loop, because the loop itself adds to axes when none were given.
        const bool all = axes.empty();
        for (size_t k = 0; k < s.size(); ++k) {
            const bool listed = std::find(axes.begin(), axes.end(), int64_t(k)) != axes.end();
            if (listed && !(s[k] == Dim::fixed(1))) fail(n, "squeezed axis has size " + toString(s[k]));
            if (all && s[k] == Dim::fixed(1)) axes.push_back(int64_t(k));
            if (listed || (all && s[k] == Dim::fixed(1))) continue;
            o.push_back(s[k]);
        }
        if (all) {
            // the axes of size 1 now, so that a streaming axis of one frame is never squeezed
            n.attrs["axes"].kind = Attribute::Kind::Ints;
            n.attrs["axes"].ints = axes;
        }
    } else {
        // Negative axes count over the output rank: [3, 4] with axes {0, -1} has rank 4 and
        // becomes [1, 3, 4, 1].
        const size_t rank = s.size() + axes.size();
        for (auto& a : axes) a = normAxis(a, rank, n);
        size_t src = 0;
        for (size_t k = 0; k < rank; ++k) {
            if (std::find(axes.begin(), axes.end(), int64_t(k)) != axes.end())
                o.push_back(Dim::fixed(1));
            else
                o.push_back(s.at(src++));
        }
    }
    c.setFact(0, c.F(0).type, o);
}

// The streaming axis keeps its place in memory: the same elements come before it.
std::vector<Stream> streamReshape(StreamContext& c) {
    const Stream x = c.in(0);
    if (x.timed()) {
        const Node& n = c.node;
        const Fact& xf = c.inFact(0);
        const Fact& of = n.facts[0];
        const int to = timeAxis(of, n);
        if (to < 0) fail(n, "the streaming axis disappears in the reshape");
        int64_t before = 1, after = 1;
        // Reads the sizes before the time axis from their offset, which is the whole size of a
        // fixed dimension.
        for (int q = 0; q < x.axis; ++q) before *= xf.shape[size_t(q)].offset;
        for (int q = 0; q < to; ++q) after *= of.shape[size_t(q)].offset;
        // [4, T, 8] to [2, 2, T, 8] keeps 4 elements before T and passes; to [T, 4, 8] it would be
        // 1 and fails. The coef test also refuses [T, 64] to [2T, 32], where one frame would
        // spread over two rows.
        if (before != after || of.shape[size_t(to)].coef != 1)
            fail(n, "the reshape merges the streaming axis with others and moves data across time steps");
    }
    return streamLocal(c, true);
}

}  // namespace

// Squeeze and Unsqueeze only drop or add axes of size 1, so they use streamMoved; Reshape and
// Flatten can merge axes and need the check in streamReshape.
std::vector<Operator> reshapeOperators() {
    return {
        {"Reshape", inferReshape, foldRename, streamReshape, copyKernel, alwaysView},
        {"Flatten", inferFlatten, foldRename, streamReshape, copyKernel, alwaysView},
        {"Squeeze", inferSqueeze<true>, foldRename, streamMoved, copyKernel, alwaysView},
        {"Unsqueeze", inferSqueeze<false>, foldRename, streamMoved, copyKernel, alwaysView},
    };
}

}  // namespace nn
