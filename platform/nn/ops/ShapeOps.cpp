// Operators of shape arithmetic, folded while the graph is analysed: Constant, Shape and Size of a
// tensor (dimensions a·S + b), ConstantOfShape and Range. None of them runs per frame.
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"

#include <algorithm>
#include <cmath>

namespace nn {

namespace {

// Computes shape arithmetic as known values during inference. Constant, Shape and Size set their
// whole value at once, so they have no folding function. ConstantOfShape and Range go in two
// steps: inference records type and shape, then the fold function fills in the elements. Integers
// are held as Dims, so sizes that depend on S can pass through, while floats have a list of their
// own. foldRange relies on the element limit that inferRange checks, so inference must come first.
void inferConstant(InferContext& c) {
    const Node& n = c.node;
    Value v;
    // The first attribute found in this order decides. The single-number forms leave the shape
    // empty, which makes a scalar; the list forms get one axis.
    if (n.hasAttr("value"))
        v = n.attrs.at("value").tensor;
    else if (n.hasAttr("value_float")) {
        v.type = DType::Float32;
        v.f = {n.attrFloat("value_float", 0)};
    } else if (n.hasAttr("value_floats")) {
        v.type = DType::Float32;
        v.f = n.attrFloats("value_floats");
        v.shape = {int64_t(v.f.size())};
    } else if (n.hasAttr("value_int")) {
        v.type = DType::Int64;
        v.i = {Dim::fixed(n.attrInt("value_int", 0))};
    } else if (n.hasAttr("value_ints")) {
        v.type = DType::Int64;
        for (auto x : n.attrInts("value_ints")) v.i.push_back(Dim::fixed(x));
        v.shape = {int64_t(v.i.size())};
    } else
        fail(n, "constant without a supported value attribute");
    c.setValue(0, std::move(v));
}

void inferShape(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    const int64_t r = int64_t(s.size());
    int64_t b = n.attrInt("start", 0), e = n.attrInt("end", r);
    if (b < 0) b += r;
    if (e < 0) e += r;
    // b is clamped first because it is the lower bound for e; the slice is then never negative and
    // stays within the shape. Rank 4 with start 1 and end -1 gives axes 1 and 2.
    b = std::clamp<int64_t>(b, 0, r), e = std::clamp<int64_t>(e, b, r);
    Value v;
    v.type = DType::Int64;
    v.shape = {e - b};
    // Copies the dimensions as Dims, so one that depends on S stays symbolic in the value.
    v.i.assign(s.begin() + b, s.begin() + e);
    c.setValue(0, std::move(v));
}

void inferSize(InferContext& c) {
    Dim p = Dim::fixed(1);
    // [2, S, 3] gives 6S, and a scalar input gives 1.
    for (auto d : c.F(0).shape) p = mul(p, d, c.node);
    Value v;
    v.type = DType::Int64;
    v.i = {p};
    c.setValue(0, std::move(v));
}

void inferConstantOfShape(InferContext& c) {
    const auto shape = c.dimsOf(0, "the shape of ConstantOfShape");
    DType t = DType::Float32;
    // The output type follows the fill value and is Float32 without one.
    if (c.node.hasAttr("value")) t = c.node.attrs.at("value").tensor.type;
    c.setFact(0, t, shape);
}

bool foldConstantOfShape(InferContext& c) {
    const Node& n = c.node;
    const Value* x = c.V(0);
    // A shape that still depends on S cannot be filled in; false leaves the output with its
    // inferred fact only.
    if (!x->intsFixed()) return false;
    Value v;
    v.shape = x->fixedInts();
    const int64_t cnt = product(v.shape);
    if (n.hasAttr("value")) {
        const Value& fill = n.attrs.at("value").tensor;
        v.type = fill.type;
        // The first element of the attribute's tensor fills the whole output.
        if (fill.type == DType::Float32)
            v.f.assign(size_t(cnt), fill.f.at(0));
        else
            v.i.assign(size_t(cnt), fill.i.at(0));
    } else
        v.f.assign(size_t(cnt), 0.0f);
    c.setValue(0, std::move(v));
    return true;
}

int64_t floatRangeCount(const Node& n, float st, float lim, float dl) {
    const double cnt = std::ceil((double(lim) - double(st)) / double(dl));
    if (std::isnan(cnt)) fail(n, "range with a zero or invalid step");
    // Has to precede the cast below, since converting a double beyond the 64-bit range is
    // undefined. An infinite count also ends here.
    if (cnt > double(kMaxTensorElements))
        fail(n, "range holds more than " + std::to_string(kMaxTensorElements) + " elements");
    return cnt > 0 ? int64_t(cnt) : 0;
}

void inferRange(InferContext& c) {
    const Node& n = c.node;
    const Value* a = c.V(0);
    const Value* b = c.V(1);
    const Value* d = c.V(2);
    if (!a || !b || !d) fail(n, "range bounds must be known before running");
    if (a->type == DType::Int64) {
        const Dim st = a->i.at(0), lim = b->i.at(0);
        const int64_t dl = d->fixedInts().at(0);
        if (!st.isFixed() || !lim.isFixed())
            fail(n, "a range over the streaming length mixes time steps and cannot stream");
        // Must come before the division by dl below.
        if (dl == 0) fail(n, "range step 0");
        // 128-bit: the bounds may be anywhere in the 64-bit range
        const __int128 span = __int128(lim.offset) - st.offset + dl - (dl > 0 ? 1 : -1);
        const __int128 cnt = std::max<__int128>(0, span / dl);
        if (cnt > kMaxTensorElements)
            fail(n, "range holds more than " + std::to_string(kMaxTensorElements) + " elements");
        return c.setFact(0, DType::Int64, {Dim::fixed(int64_t(cnt))});
    }
    c.setFact(0, DType::Float32, {Dim::fixed(floatRangeCount(n, a->f.at(0), b->f.at(0), d->f.at(0)))});
}

bool foldRange(InferContext& c) {
    const Node& n = c.node;
    const auto in = c.inputValues();
    Value v;
    v.type = in[0]->type;
    if (v.type == DType::Int64) {
        const int64_t st = in[0]->fixedInts().at(0), lim = in[1]->fixedInts().at(0),
                      dl = in[2]->fixedInts().at(0);
        // With step 0 the loop below would never end when the start lies above the limit.
        if (dl == 0) fail(n, "range step 0");
        // the count was checked by the shape inference; a step past the 64-bit range ends it
        for (int64_t k = st; dl > 0 ? k < lim : k > lim;) {
            v.i.push_back(Dim::fixed(k));
            // On overflow k has wrapped to the other end of the range and could meet the loop
            // condition again.
            if (__builtin_add_overflow(k, dl, &k)) break;
        }
        v.shape = {int64_t(v.i.size())};
    } else {
        const float st = in[0]->f.at(0), lim = in[1]->f.at(0), dl = in[2]->f.at(0);
        const int64_t cnt = floatRangeCount(n, st, lim, dl);
        // Each element is computed from its index, not from the one before, so rounding errors do
        // not add up.
        for (int64_t k = 0; k < cnt; ++k) v.f.push_back(st + float(k) * dl);
        v.shape = {cnt};
    }
    c.setValue(0, std::move(v));
    return true;
}

}  // namespace

// The fields after folding are left out, so no row names a streaming function or a kernel.
std::vector<Operator> shapeOperators() {
    return {
        {"Constant", inferConstant},
        {"Shape", inferShape},
        {"Size", inferSize},
        {"ConstantOfShape", inferConstantOfShape, foldConstantOfShape},
        {"Range", inferRange, foldRange},
    };
}

}  // namespace nn
