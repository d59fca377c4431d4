// Data-movement operators that run as a table of source positions: Transpose, Concat, Split,
// Gather, Expand, Tile and Where with a known condition. On the streaming axis they must leave the
// frames alone.
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"
#include "platform/nn/ops/Positions.h"

#include <algorithm>
#include <climits>

namespace nn {

namespace {

using namespace positions;

// Walks the output in row-major order and sums, for output axis k, the coordinate times the stride
// of the input axis perm[k]. With input {2,3} the strides are {3,1}; under perm {1,0} the output
// coordinate (2,1) reads 2*1 + 1*3 = 5, the last input element. An empty perm reverses the axes,
// and inferTranspose and transposeView have to use the same default.
IndexMap transposePositions(const KernelSetup& s, size_t slot) {
    const auto& x = s.inShapes.at(0);
    const auto xs = stridesOf(x);
    Positions p(s, slot);
    auto perm = s.node->attrInts("perm");
    if (perm.empty())
        for (size_t k = 0; k < x.size(); ++k) perm.push_back(int64_t(x.size() - 1 - k));
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) {
        int64_t off = 0;
        for (size_t k = 0; k < c.size(); ++k)
            off += c[k] * xs[size_t(perm[k] < 0 ? perm[k] + int64_t(x.size()) : perm[k])];
        p.push(off);
    });
    return p.map;
}

// Output coordinates hold the input axes before `axis`, then the axes of the index tensor, then
// the remaining input axes, which is the layout inferGather builds. The indices must be known when
// the positions are built, since each one is resolved to a fixed source offset here.
IndexMap gatherPositions(const KernelSetup& s, size_t slot) {
    const Node& n = *s.node;
    const auto& x = s.inShapes.at(0);
    const auto xs = stridesOf(x);
    Positions p(s, slot);
    const int64_t axis = normAxis(n.attrInt("axis", 0), x.size(), n);
    const auto idx = knownInts(s, 1, "the indices of Gather");
    const size_t ir = s.inShapes.at(1).size();
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) {
        int64_t flat = 0;
        // Flattens the index part of the coordinate in row-major order. A scalar index tensor has
        // rank 0, so the loop is skipped and element 0 is used.
        for (size_t k = 0; k < ir; ++k) flat = flat * s.inShapes[1][k] + c[size_t(axis) + k];
        int64_t j = idx.at(size_t(flat));
        // Negative indices count from the end of the axis. The range check has to follow this
        // adjustment: an index of -1 on an axis of 4 becomes 3, while -5 becomes -1 and fails.
        if (j < 0) j += x[size_t(axis)];
        if (j < 0 || j >= x[size_t(axis)]) fail(n, "gather index out of range");
        int64_t off = 0;
        for (size_t k = 0; k < size_t(axis); ++k) off += c[k] * xs[k];
        off += j * xs[size_t(axis)];
        // Input axes after `axis` sit ir - 1 places further along in the output, because one axis
        // was replaced by ir. For input {4,5,6}, axis 1 and indices {2,3}, the output is {4,2,3,6}
        // and input axis 2 reads coordinate 2 + 2 - 1 = 3.
        for (size_t k = size_t(axis) + 1; k < x.size(); ++k) off += c[k + ir - 1] * xs[k];
        p.push(off);
    });
    return p.map;
}

// Finds the input that owns each output element along the axis, then the offset inside that input.
// Strides are taken per input, as the inputs can differ in length along the axis.
IndexMap concatPositions(const KernelSetup& s, size_t slot) {
    const auto& out = s.outShapes.at(slot);
    Positions p(s, slot);
    const size_t axis = size_t(normAxis(s.node->attrInt("axis", 0), out.size(), *s.node));
    std::vector<int64_t> bounds;
    int64_t acc = 0;
    // bounds[i] is the running end of input i on the axis, so lengths 2 and 3 give {2, 5}.
    for (size_t i = 0; i < s.inShapes.size(); ++i) bounds.push_back(acc += s.inShapes[i][axis]);
    size_t k = 0;
    forEachCoord(out, [&](const std::vector<int64_t>& c) {
        size_t i = 0;
        while (c[axis] >= bounds[i]) ++i;
        // The search stops at the first bound above the coordinate, so an input of length 0 is
        // passed over. With bounds {2, 5}, coordinate 3 selects input 1, and its local coordinate
        // is 3 - (5 - 3) = 1.
        const auto& sh = s.inShapes[i];
        const auto st = stridesOf(sh);
        int64_t off = 0;
        for (size_t a = 0; a < c.size(); ++a)
            off += (a == axis ? c[a] - (bounds[i] - sh[axis]) : c[a]) * st[a];
        // The source input has to be recorded before the position is pushed, because push looks it
        // up to check the offset against the right size.
        p.from(k++, i);
        p.push(off);
    });
    return p.map;
}

// Each output is a window on input 0 that begins where the earlier outputs end. With parts 3, 3
// and 1, slot 2 has base 6 and its only element along the axis is input coordinate 6.
IndexMap splitPositions(const KernelSetup& s, size_t slot) {
    const auto& out = s.outShapes.at(slot);
    const auto xs = stridesOf(s.inShapes.at(0));
    Positions p(s, slot);
    const size_t axis = size_t(normAxis(s.node->attrInt("axis", 0), out.size(), *s.node));
    int64_t base = 0;
    for (size_t o = 0; o < slot; ++o) base += s.outShapes[o][axis];
    forEachCoord(out, [&](const std::vector<int64_t>& c) {
        int64_t off = 0;
        for (size_t a = 0; a < c.size(); ++a) off += (a == axis ? c[a] + base : c[a]) * xs[a];
        p.push(off);
    });
    return p.map;
}

IndexMap expandPositions(const KernelSetup& s, size_t slot) {
    const auto& x = s.inShapes.at(0);
    Positions p(s, slot);
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) { p.push(broadcastIndex(c, x)); });
    return p.map;
}

// The remainder wraps each output coordinate back into the input: on an axis of 3 repeated twice,
// coordinate 4 reads 1. An axis of length 0 leaves no output elements, so the division is not
// reached.
IndexMap tilePositions(const KernelSetup& s, size_t slot) {
    const auto& x = s.inShapes.at(0);
    const auto xs = stridesOf(x);
    Positions p(s, slot);
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) {
        int64_t off = 0;
        for (size_t a = 0; a < c.size(); ++a) off += (c[a] % x[a]) * xs[a];
        p.push(off);
    });
    return p.map;
}

// Chooses between inputs 1 and 2 for each output element, which is possible only because the
// condition is already known. All three inputs are broadcast to the output shape separately.
IndexMap wherePositions(const KernelSetup& s, size_t slot) {
    const Node& n = *s.node;
    Positions p(s, slot);
    const Value* cond = s.known[0];
    if (!cond) fail(n, "a condition computed at run time is not supported");
    // The integers are extracted once, before the walk; a condition of another type is read from
    // its float storage instead.
    const auto cv = cond->type == DType::Int64 ? cond->fixedInts() : std::vector<int64_t>{};
    size_t k = 0;
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) {
        const int64_t ci = broadcastIndex(c, s.inShapes[0]);
        const bool take = cond->type == DType::Int64 ? cv[size_t(ci)] != 0 : cond->f[size_t(ci)] != 0.0f;
        const size_t i = take ? 1 : 2;
        // Set before push, so that the position is checked against the branch taken and not
        // against input 0, the condition.
        p.from(k++, i);
        p.push(broadcastIndex(c, s.inShapes[i]));
    });
    return p.map;
}

// ---- Transpose

void inferTranspose(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    auto perm = n.attrInts("perm");
    if (perm.empty())
        for (size_t k = 0; k < s.size(); ++k) perm.push_back(int64_t(s.size() - 1 - k));
    if (perm.size() != s.size()) fail(n, "permutation does not match the rank");
    // Equal length, entries in range and no repeats together make perm a true permutation. Without
    // the repeat check, {0,0} would pass for rank 2 while dropping axis 1.
    std::vector<char> seen(s.size(), 0);
    for (auto p : perm) {
        // transposeView converts the entries straight to size_t, where a negative one would turn
        // into a huge index.
        if (p < 0) fail(n, "permutation entry " + std::to_string(p) + " is negative");
        const size_t a = size_t(normAxis(p, s.size(), n));
        if (seen[a]++) fail(n, "permutation repeats an axis");
    }
    std::vector<Dim> o;
    for (auto p : perm) o.push_back(s.at(size_t(normAxis(p, s.size(), n))));
    c.setFact(0, c.F(0).type, o);
}

// At one frame per run many transposes only move axes of size 1: the order of the data stays.
bool transposeView(const GraphData& g, const Node& n) {
    // Axes of size 1 do not affect element order, so only the others must appear in increasing
    // order. Shape {1,1,80} with perm {0,2,1} is a view, as only axis 2 counts; {1,4,80} with the
    // same perm is not, because axis 1 comes after axis 2.
    const auto& in = g.fact(n.inputs.at(0)).shape;
    auto perm = n.attrInts("perm");
    if (perm.empty())
        for (size_t k = 0; k < in.size(); ++k) perm.push_back(int64_t(in.size() - 1 - k));
    int64_t last = -1;
    for (auto p : perm) {
        if (in.at(size_t(p)) == Dim::fixed(1)) continue;
        if (p < last) return false;
        last = p;
    }
    return true;
}

// ---- Concat, Split, Gather: never along the streaming axis

template <bool outputRank>
std::vector<Stream> streamAlongAnotherAxis(StreamContext& c) {
    const Stream x = c.in(0);
    if (x.timed()) {
        // A negative axis counts from the end, so it must be normalised with the right rank before
        // it is compared with the stream axis. Concat uses the output's rank; Split and Gather use
        // that of their input, which for Gather can differ from the output's.
        const size_t rank = outputRank ? c.node.facts[0].shape.size() : c.inFact(0).shape.size();
        if (normAxis(c.node.attrInt("axis", 0), rank, c.node) == x.axis)
            fail(c.node, "a " + c.node.op + " along the streaming axis mixes time steps");
    }
    return streamLocal(c);
}

// Starts from the first input's shape and adds the other lengths along the axis. All other axes
// must be equal, which concatPositions relies on when it uses output coordinates directly as input
// coordinates.
void inferConcat(InferContext& c) {
    const Node& n = c.node;
    c.requireSameTypes(0, n.inputs.size());
    auto o = c.F(0).shape;
    const int64_t axis = normAxis(n.attrInt("axis", 0), o.size(), n);
    for (size_t i = 1; i < n.inputs.size(); ++i) {
        const auto& s = c.F(i).shape;
        if (s.size() != o.size()) fail(n, "inputs have different ranks");
        for (size_t a = 0; a < s.size(); ++a)
            if (int64_t(a) != axis && !(s[a] == o[a]))
                fail(n, "inputs differ outside the concatenation axis");
        o[size_t(axis)] = add(o[size_t(axis)], s[size_t(axis)]);
    }
    c.setFact(0, c.F(0).type, o);
}

void inferSplit(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    const int64_t axis = normAxis(n.attrInt("axis", 0), s.size(), n);
    std::vector<int64_t> parts;
    // The attribute takes precedence over the sizes input; with neither, the axis is divided
    // evenly below.
    if (n.hasAttr("split"))
        parts = n.attrInts("split");
    else if (c.has(1))
        parts = c.intsOf(1, "the split sizes");
    if (n.outputCount < 1) fail(n, "split without outputs");
    if (parts.empty()) {
        if (!s[size_t(axis)].isFixed())
            fail(n, "split of the streaming axis mixes time steps and cannot stream");
        const int64_t cnt = n.outputCount, len = s[size_t(axis)].offset;
        // Rounded up, so the last parts take the shortfall. A length of 7 in 3 parts gives 3, 3,
        // 1; a length of 5 in 4 parts gives 2, 2, 1 and then 0, as the lower limit of 0 replaces 5
        // - 6 = -1.
        const int64_t each = (len + cnt - 1) / cnt;
        for (int64_t k = 0; k < cnt; ++k)
            parts.push_back(std::max<int64_t>(0, std::min(each, len - each * k)));
    }
    if (int64_t(parts.size()) != n.outputCount) fail(n, "split sizes do not match the outputs");
    int64_t total = 0;
    for (auto p : parts) {
        if (p < 0) fail(n, "negative split size");
        total = checkedAdd(total, p);
    }
    // The sum is a fixed length, so explicit sizes also fail on an axis whose length depends on
    // the stream.
    if (!(Dim::fixed(total) == s[size_t(axis)])) fail(n, "split sizes do not add up to the axis length");
    for (size_t k = 0; k < parts.size(); ++k) {
        auto o = s;
        o[size_t(axis)] = Dim::fixed(parts[k]);
        c.setFact(k, c.F(0).type, o);
    }
}

void inferGather(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    const auto& is = c.F(1).shape;
    const int64_t axis = normAxis(n.attrInt("axis", 0), s.size(), n);
    // The indexed axis is replaced by all axes of the index tensor: a scalar index removes the
    // axis and a rank 2 tensor adds one.
    std::vector<Dim> o(s.begin(), s.begin() + axis);
    o.insert(o.end(), is.begin(), is.end());
    o.insert(o.end(), s.begin() + axis + 1, s.end());
    c.setFact(0, c.F(0).type, o);
}

// ---- Expand, Tile, Where

void inferExpand(InferContext& c) {
    // The output is the broadcast of both shapes, not simply the target: a 1 in the target keeps
    // the input's longer axis.
    const auto target = c.dimsOf(1, "the shape of Expand");
    c.setFact(0, c.F(0).type, broadcast({c.F(0).shape, target}, c.node));
}

void inferTile(InferContext& c) {
    auto s = c.F(0).shape;
    const auto reps = c.intsOf(1, "the repeats of Tile");
    if (reps.size() != s.size()) fail(c.node, "repeats do not match the rank");
    for (auto r : reps)
        if (r < 0) fail(c.node, "negative repeat count");
    // The length may be symbolic, so the product is formed on Dim values rather than on plain
    // integers.
    for (size_t k = 0; k < s.size(); ++k) s[k] = mul(s[k], Dim::fixed(reps[k]), c.node);
    c.setFact(0, c.F(0).type, s);
}

std::vector<Stream> streamTile(StreamContext& c) {
    // A repeat count of 1 on the streaming axis leaves the frames as they are, so only other
    // counts are refused. Tiling the remaining axes works within one frame.
    const Stream x = c.in(0);
    if (x.timed() && c.known(1) && c.ints(1).at(size_t(x.axis)) != 1)
        fail(c.node, "tiling along the streaming axis mixes time steps");
    return streamLocal(c);
}

void inferWhere(InferContext& c) {
    c.requireInputCount(3);
    // Only the two branches must share a type. The condition has its own, which is why the output
    // type comes from input 1.
    c.requireSameTypes(1, 3);
    c.setFact(0, c.F(1).type, broadcast({c.F(0).shape, c.F(1).shape, c.F(2).shape}, c.node));
}

}  // namespace

// Each entry ties a position builder to its shape inference. Expand and Where pass no stream rule
// of their own, and only Transpose has a test for leaving the data in place.
std::vector<Operator> movementOperators() {
    return {
        moved<transposePositions>("Transpose", inferTranspose, streamMoved, transposeView),
        moved<concatPositions>("Concat", inferConcat, streamAlongAnotherAxis<true>),
        moved<splitPositions>("Split", inferSplit, streamAlongAnotherAxis<false>),
        moved<gatherPositions>("Gather", inferGather, streamAlongAnotherAxis<false>),
        moved<expandPositions>("Expand", inferExpand),
        moved<tilePositions>("Tile", inferTile, streamTile),
        moved<wherePositions>("Where", inferWhere),
    };
}

}  // namespace nn
