// Shared by the data-movement operators: one output's source positions (checked against the
// inputs' sizes) and, from a function that builds them, the operator's kernel and its fold.
#pragma once

#include "platform/nn/Operator.h"
#include "platform/nn/kernels/Movement.h"

#include <climits>

namespace nn::positions {

// An absent optional input gives an empty list, which callers replace with their defaults. An
// input that is present but unknown, or not an integer tensor, is an error, so it cannot be
// mistaken for an absent one.
inline std::vector<int64_t> knownInts(const KernelSetup& s, size_t i, const char* what) {
    if (!s.present(i)) return {};
    const Value* v = s.known[i];
    if (!v || v->type != DType::Int64) fail(*s.node, std::string(what) + " must be a known integer tensor");
    return v->fixedInts();
}

// Index of the broadcast source element for output coordinate `coord`.
inline int64_t broadcastIndex(const std::vector<int64_t>& coord, const std::vector<int64_t>& src) {
    const auto st = stridesOf(src);
    int64_t off = 0;
    // Shapes are aligned at their last axes, and a source axis of size 1 contributes nothing.
    // Coordinate (1,2,3) into source {3,1} skips the leading 1, takes 2 from the next axis and
    // ignores the 3, giving offset 2. The source rank must not exceed the coordinate's.
    const size_t lead = coord.size() - src.size();
    for (size_t k = 0; k < src.size(); ++k) off += (src[k] == 1 ? 0 : coord[lead + k]) * st[k];
    return off;
}

// Calls f in row-major order with the last axis changing fastest, the order in which positions are
// stored. The same vector is reused for each call, so f must not keep a reference to it. An axis
// of size 0 gives no calls.
template <typename F>
inline void forEachCoord(const std::vector<int64_t>& shape, F f) {
    const int64_t cnt = product(shape);
    std::vector<int64_t> c(shape.size(), 0);
    for (int64_t k = 0; k < cnt; ++k) {
        f(c);
        // Works like an odometer: an axis that reaches its size returns to 0 and carries into the
        // one before it.
        for (size_t ax = shape.size(); ax-- > 0;) {
            if (++c[ax] < shape[ax]) break;
            c[ax] = 0;
        }
    }
}

// Collects one output's positions, each checked against its input's size.
class Positions {
public:
    // Keeps a reference to the setup, which must outlive this object. Absent inputs get size 0, so
    // a position pointing into one is rejected. Size errors are reported again with the node
    // attached.
    Positions(const KernelSetup& s, size_t slot) : s_(s) {
        int64_t cnt = 0;
        try {
            cnt = product(s.outShapes.at(slot));
            for (size_t i = 0; i < s.inShapes.size(); ++i)
                sources_.push_back(s.present(i) ? product(s.inShapes[i]) : 0);
        } catch (const Error& e) {
            fail(*s.node, e.what());
        }
        static_assert(kMaxTensorElements <= INT32_MAX, "positions are stored as 32-bit integers");
        map.index.reserve(size_t(cnt));
        // Elements come from input 0 unless `from` says otherwise.
        map.input.assign(size_t(cnt), 0);
    }
    void push(int64_t idx) {
        const size_t i = size_t(map.input[map.index.size()]);
        // -1 marks an element without a source, to be filled with the pad value.
        if (idx < -1 || (idx >= 0 && (i >= sources_.size() || idx >= sources_[i])))
            fail(*s_.node, "a source position falls outside its input");
        map.index.push_back(int32_t(idx));
    }
    void from(size_t k, size_t input) { map.input[k] = int16_t(input); }
    IndexMap map;

private:
    const KernelSetup& s_;
    std::vector<int64_t> sources_;
};

using PositionsOf = IndexMap (*)(const KernelSetup&, size_t slot);

// The kernel and the fold of an operator moved by `Positions`.
template <PositionsOf Positions>
inline std::unique_ptr<Kernel> movementKernel(const KernelSetup& s) {
    // Builds one map for each output, in slot order.
    std::vector<IndexMap> maps;
    for (size_t k = 0; k < s.outShapes.size(); ++k) maps.push_back(Positions(s, k));
    return makeMovementKernel(std::move(maps));
}

// Computes the outputs during inference from the same position maps that the kernel uses, so
// folding and running pick the same elements. Integer elements are copied as Dim values, which
// lets symbolic lengths pass through.
template <PositionsOf Positions>
inline bool foldMovement(InferContext& c) {
    const Node& n = c.node;
    const auto ins = c.inputValues();
    const KernelSetup ks = c.knownSetup();
    for (size_t s = 0; s < n.facts.size(); ++s) {
        const IndexMap m = Positions(ks, s);
        Value v;
        v.type = n.facts[s].type;
        v.shape = ks.outShapes[s];
        for (size_t k = 0; k < m.index.size(); ++k) {
            const Value* src = ins[size_t(m.input[k])];
            const int32_t at = m.index[k];
            // Only elements that have a source need one of the right type; padding is made from
            // padValue.
            if (at >= 0 && (!src || src->type != v.type)) fail(n, "inputs differ in element type");
            if (v.type == DType::Float32)
                v.f.push_back(at < 0 ? m.padValue : src->f[size_t(at)]);
            else
                v.i.push_back(at < 0 ? Dim::fixed(int64_t(m.padValue)) : src->i[size_t(at)]);
        }
        c.setValue(s, std::move(v));
    }
    return true;
}

// Generates the fold and the kernel from one position builder. The stream rule and the view test
// are optional and stay null when left out.
template <PositionsOf P>
Operator moved(const char* name, void (*infer)(InferContext&),
               std::vector<Stream> (*stream)(StreamContext&) = nullptr,
               bool (*view)(const GraphData&, const Node&) = nullptr) {
    return Operator{name, infer, foldMovement<P>, stream, movementKernel<P>, view};
}

}  // namespace nn::positions
