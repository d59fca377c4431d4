// Element-wise operators: unary functions, Clip, Cast, inference batch normalisation, broadcasting
// arithmetic and the comparisons and logic that shape arithmetic folds. Integer values (shapes and
// indices, possibly a·S + b) fold here; float data runs the element-wise kernels. Every one is
// time-local.
#include "platform/nn/kernels/Elementwise.h"
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"

#include <cmath>

namespace nn {

namespace {

// Length handed to the unary and copy kernels, taken from the concrete shape of the first output.
// A node without output shapes gives 0 instead of reading a missing entry.
int64_t outputCount(const KernelSetup& s) { return s.outShapes.empty() ? 0 : product(s.outShapes[0]); }

// ---- unary

// The output is the input's fact; the input must be float unless `anyType`.
template <bool anyType = false>
void inferSame(InferContext& c) {
    const Fact& f = c.F(0);
    // Only the instantiations with anyType set, Identity and Not, let integers through.
    // BatchNormalization reuses this function too, after its own parameter checks.
    if (!anyType && f.type != DType::Float32) fail(c.node, "operator needs a float input");
    c.setFact(0, f.type, f.shape);
}

// An integer value unchanged, negated or inverted element by element.
template <Dim (*F)(Dim, const Node&)>
bool foldIntsUnary(InferContext& c) {
    const Value* x = c.V(0);
    // Returning false leaves the node unfolded. That covers both an input whose value is not known
    // yet and a known float value.
    if (!x || x->type != DType::Int64) return false;
    // Working on a copy keeps the input's shape and type, so only the elements change.
    Value v = *x;
    for (auto& d : v.i) d = F(d, c.node);
    c.setValue(0, std::move(v));
    return true;
}
// Both parts change sign, so S − 3 becomes −S + 3.
Dim negate(Dim d, const Node&) { return Dim{checkedMul(d.coef, -1), checkedMul(d.offset, -1)}; }
Dim absolute(Dim d, const Node& n) {
    // The sign of a length with S in it can depend on S: S − 3 is negative for S = 1 and positive
    // for S = 5, so no single a·S + b is its absolute value.
    if (!d.isFixed()) fail(n, "absolute value of a streaming length");
    return Dim::fixed(d.offset < 0 ? checkedMul(d.offset, -1) : d.offset);
}
Dim logicalNot(Dim d, const Node&) { return Dim::fixed(d.offset == 0); }

template <UnaryOp U>
std::unique_ptr<Kernel> unaryKernel(const KernelSetup& s) {
    return makeUnaryKernel(U, outputCount(s));
}

// Table row for a function whose kernel needs nothing but the element count. Operators with
// attributes or bounds, such as Clip or Elu, have their rows written out with their own kernel
// builders.
template <UnaryOp U>
Operator unary(const char* name, bool (*fold)(InferContext&) = nullptr) {
    return Operator{name, inferSame, fold, nullptr, unaryKernel<U>};
}

// Identity: the same data, of any type.
bool foldCopy(InferContext& c) {
    // Input 0 must have a known value by now, because it is dereferenced at once.
    Value v = *c.V(0);
    // The shape comes from the node's inferred output fact, not from the copied value, so the
    // folded value agrees with what inference recorded.
    v.shape = concreteShape(c.node.facts[0].shape, 0);
    c.setValue(0, std::move(v));
    return true;
}
std::unique_ptr<Kernel> copyKernel(const KernelSetup& s) { return makeCopyKernel(outputCount(s)); }
bool alwaysView(const GraphData&, const Node&) { return true; }

std::unique_ptr<Kernel> clipKernel(const KernelSetup& s) {
    const Node& n = *s.node;
    // A bound that is given nowhere stays infinite and leaves its side open: min = 0 alone clips
    // to [0, ∞).
    float lo = n.attrFloat("min", -INFINITY), hi = n.attrFloat("max", INFINITY);
    // A bound given as an input replaces the attribute of the same meaning. It is read while the
    // kernel is built, so it stays fixed for every run.
    if (s.present(1)) lo = knownFloats(s, 1, "the lower bound").at(0);
    if (s.present(2)) hi = knownFloats(s, 2, "the upper bound").at(0);
    return makeUnaryKernel(UnaryOp::Clip, outputCount(s), lo, hi);
}
std::unique_ptr<Kernel> leakyReluKernel(const KernelSetup& s) {
    return makeUnaryKernel(UnaryOp::LeakyRelu, outputCount(s), s.node->attrFloat("alpha", 0.01f));
}
std::unique_ptr<Kernel> eluKernel(const KernelSetup& s) {
    return makeUnaryKernel(UnaryOp::Elu, outputCount(s), s.node->attrFloat("alpha", 1.0f));
}
// With the default values the result is 0.2·x + 0.5 held within [0, 1]: x = 1 gives 0.7, and from
// x = 2.5 upwards it stays at 1.
std::unique_ptr<Kernel> hardSigmoidKernel(const KernelSetup& s) {
    return makeUnaryKernel(UnaryOp::HardSigmoid, outputCount(s), s.node->attrFloat("alpha", 0.2f),
                           s.node->attrFloat("beta", 0.5f));
}

// ---- Cast

bool castsToFloat(int64_t to) { return to == 1 || to == 10 || to == 11; }

void inferCast(InferContext& c) {
    const int64_t to = c.node.attrInt("to", 1);
    const bool toInt =
        to == 7 || to == 6 || to == 9 || to == 5 || to == 3 || to == 2 || to == 4 || to == 12 || to == 13;
    // A code in neither group is refused here, which lets foldCast treat everything that is not
    // float as integer.
    if (!castsToFloat(to) && !toInt)
        fail(c.node, "cast to element type " + std::to_string(to) + " is not supported");
    c.setFact(0, castsToFloat(to) ? DType::Float32 : DType::Int64, c.F(0).shape);
}

// Converts a known value between the two storage types. Elements move from one list to the other
// and the old list is cleared, so that only the list matching the type holds data.
bool foldCast(InferContext& c) {
    const Node& n = c.node;
    const Value& x = *c.V(0);
    const int64_t to = n.attrInt("to", 1);
    Value v = x;
    if (castsToFloat(to) && x.type == DType::Int64) {
        // Float data has no room for a multiple of S, so each entry must be a plain number. After
        // this check the offset is the whole value.
        if (!x.intsFixed())
            fail(n, "a value computed from the streaming length is used as data, which cannot stream");
        v.type = DType::Float32;
        for (auto d : x.i) v.f.push_back(float(d.offset));
        v.i.clear();
    } else if (!castsToFloat(to) && x.type == DType::Float32) {
        v.type = DType::Int64;
        // Code 9 tests for non-zero, the other integer codes drop the fraction: 0.5 becomes 1 with
        // code 9 and 0 otherwise, and −2.7 becomes −2.
        for (auto f : x.f) v.i.push_back(Dim::fixed(to == 9 ? int64_t(f != 0.0f) : int64_t(f)));
        v.f.clear();
    }
    c.setValue(0, std::move(v));
    return true;
}

std::unique_ptr<Kernel> castKernel(const KernelSetup& s) {
    // facts.at(0) describes the output, so a cast that yields integers gets no kernel and has to
    // be folded away during analysis.
    if (s.node->facts.at(0).type != DType::Float32) fail(*s.node, "operator is not supported at run time");
    return copyKernel(s);
}
// Tests the same output type as castKernel; keep the two conditions in step.
bool castView(const GraphData&, const Node& n) { return n.facts.at(0).type == DType::Float32; }

// ---- batch normalisation (inference form)

void inferBatchNorm(InferContext& c) {
    const auto& x = c.F(0).shape;
    if (x.size() < 2 || !x[1].isFixed()) fail(c.node, "input needs a fixed channel axis");
    // Inputs 1 to 4 are scale, bias, mean and variance, each a vector as long as the channel axis.
    // An absent one is passed over here.
    for (size_t i = 1; i < 5; ++i)
        if (c.has(i) && !(c.F(i).shape == std::vector<Dim>{x[1]}))
            fail(c.node, "batch normalisation parameter " + std::to_string(i) +
                             " does not hold one entry per channel");
    c.requireFloatInputs();
    inferSame(c);
}

// Reduces the normalisation to one multiply and one add per element. (x − mean) / sqrt(var + eps)
// · scale + bias equals a·x + b with the a and b computed below.
std::unique_ptr<Kernel> batchNormKernel(const KernelSetup& s) {
    const Node& n = *s.node;
    const auto scale = knownFloats(s, 1, "the scale"), bias = knownFloats(s, 2, "the bias");
    const auto mean = knownFloats(s, 3, "the mean"), var = knownFloats(s, 4, "the variance");
    const size_t ch = s.inShapes[0].size() > 1 ? size_t(s.inShapes[0][1]) : 0;
    // The loop below indexes all four vectors with one counter, so their lengths must agree first.
    if (scale.size() != ch || bias.size() != ch || mean.size() != ch || var.size() != ch)
        fail(n, "parameters do not match the channel count");
    const float eps = n.attrFloat("epsilon", 1e-5f);
    std::vector<float> a(scale.size()), b(scale.size());
    for (size_t k = 0; k < scale.size(); ++k) {
        // Leaving out eps, scale 2, bias 1, mean 3 and variance 4 give a = 1 and b = −2. An input
        // of 5 then yields 3, the same as (5 − 3) / 2 · 2 + 1.
        a[k] = scale[k] / std::sqrt(var[k] + eps);
        b[k] = bias[k] - mean[k] * a[k];
    }
    const auto& x = s.inShapes[0];
    // Elements that share one channel's a and b within a batch entry: shape {1, 32, 1, 8} gives 8,
    // and a rank 2 input gives 1.
    const int64_t inner = x.size() > 2 ? product(std::vector<int64_t>(x.begin() + 2, x.end())) : 1;
    return makeChannelAffineKernel(std::move(a), std::move(b), x[0], inner);
}

// ---- binary arithmetic, comparisons and logic

// The broadcast of both inputs; comparisons and logic give integers (booleans).
template <bool boolean>
void inferBinary(InferContext& c) {
    c.requireInputCount(2);
    // foldIntsBinary relies on this check, as it looks at the type of the first operand only.
    c.requireSameTypes(0, 2);
    c.setFact(0, boolean ? DType::Int64 : c.F(0).type, broadcast({c.F(0).shape, c.F(1).shape}, c.node));
}

// Element-wise integer arithmetic on values that may depend on S, broadcast.
template <Dim (*F)(Dim, Dim, const Node&)>
bool foldIntsBinary(InferContext& c) {
    const Value* pa = c.V(0);
    // Float operands stay unfolded here and are left to the kernel.
    if (!pa || pa->type != DType::Int64) return false;
    const Value& a = *pa;
    const Value& b = *c.V(1);
    // The concrete shapes are wrapped as fixed Dims so that folding uses the same broadcast rules
    // as inference. The result is fixed as well, which is why its offsets alone give the shape.
    std::vector<Dim> sa, sb;
    for (auto d : a.shape) sa.push_back(Dim::fixed(d));
    for (auto d : b.shape) sb.push_back(Dim::fixed(d));
    Value v;
    v.type = DType::Int64;
    for (auto d : broadcast({sa, sb}, c.node)) v.shape.push_back(d.offset);
    const int64_t cnt = product(v.shape);
    // Maps flat position k of the result to the flat position in operand x, peeling off
    // coordinates from the last axis. For a {2, 3} result, k = 4 is row 1, column 1: an operand of
    // shape {3} is read at 1, and one of shape {2, 1} also at 1, its second row.
    auto idx = [&](const Value& x, int64_t k) {
        int64_t off = 0, stride = 1;
        int64_t rem = k;
        for (size_t ax = v.shape.size(); ax-- > 0;) {
            const int64_t q = rem % v.shape[ax];
            rem /= v.shape[ax];
            // Shapes line up at their last axes. A negative xa means x lacks this leading axis, so
            // the coordinate does not move the position.
            const int64_t xa = int64_t(ax) - int64_t(v.shape.size() - x.shape.size());
            if (xa >= 0) {
                const int64_t dim = x.shape[size_t(xa)];
                // An axis of length 1 is repeated, so its coordinate counts as 0.
                off += (dim == 1 ? 0 : q) * stride;
                stride *= dim;
            }
        }
        return off;
    };
    for (int64_t k = 0; k < cnt; ++k)
        v.i.push_back(F(a.i[size_t(idx(a, k))], b.i[size_t(idx(b, k))], c.node));
    c.setValue(0, std::move(v));
    return true;
}

Dim plus(Dim a, Dim b, const Node&) { return add(a, b); }
Dim minus(Dim a, Dim b, const Node&) { return sub(a, b); }
Dim times(Dim a, Dim b, const Node& n) { return mul(a, b, n); }
Dim quotient(Dim a, Dim b, const Node& n) {
    // Plain numbers are divided directly; div handles operands that contain S.
    if (a.isFixed() && b.isFixed()) return Dim::fixed(checkedDiv(a.offset, b.offset));
    return div(a, b, n);
}

// Comparisons and the like need plain numbers.
template <int64_t (*F)(int64_t, int64_t, const Node&)>
Dim fixedOnly(Dim a, Dim b, const Node& n) {
    if (!a.isFixed() || !b.isFixed()) fail(n, "comparison of values that depend on the streaming length");
    return Dim::fixed(F(a.offset, b.offset, n));
}
int64_t equal(int64_t x, int64_t y, const Node&) { return x == y; }
int64_t less(int64_t x, int64_t y, const Node&) { return x < y; }
int64_t greater(int64_t x, int64_t y, const Node&) { return x > y; }
int64_t maximum(int64_t x, int64_t y, const Node&) { return std::max(x, y); }
int64_t minimum(int64_t x, int64_t y, const Node&) { return std::min(x, y); }
int64_t both(int64_t x, int64_t y, const Node&) { return x && y; }
int64_t either(int64_t x, int64_t y, const Node&) { return x || y; }
// Integer Mod takes the divisor's sign unless fmod is set.
int64_t modulo(int64_t x, int64_t y, const Node& n) {
    const int64_t r = checkedMod(x, y);
    // A remainder of −1 for −7 mod 3 differs in sign from the divisor and becomes −1 + 3 = 2; with
    // fmod set it stays −1. The test for zero keeps 6 mod −3 at 0 instead of −3.
    return n.attrInt("fmod", 0) == 0 && r != 0 && ((r < 0) != (y < 0)) ? r + y : r;
}

template <BinaryOp B>
std::unique_ptr<Kernel> binaryKernel(const KernelSetup& s) {
    // The kernel takes exactly two shapes, so Max or Min with another number of operands is
    // refused.
    if (s.inShapes.size() != 2) fail(*s.node, "only two operands are supported");
    return makeBinaryKernel(B, s.inShapes[0], s.inShapes[1], s.outShapes[0]);
}

// Pairs the float kernel B with the integer fold F. Both must compute the same operation, because
// the operand type decides which one is used.
template <BinaryOp B, Dim (*F)(Dim, Dim, const Node&)>
Operator arithmetic(const char* name) {
    return Operator{name, inferBinary<false>, foldIntsBinary<F>, nullptr, binaryKernel<B>};
}

}  // namespace

// Each row gives the name, inference, folding, streaming rule, kernel builder and view test, in
// that order. Not, Mod, Equal, Less, Greater, And and Or stop after folding and so have no kernel,
// while Pow has a kernel but no integer fold.
std::vector<Operator> elementwiseOperators() {
    return {
        {"Identity", inferSame<true>, foldCopy, streamMoved, copyKernel, alwaysView},
        unary<UnaryOp::Relu>("Relu"),
        unary<UnaryOp::Sigmoid>("Sigmoid"),
        unary<UnaryOp::Tanh>("Tanh"),
        {"LeakyRelu", inferSame, nullptr, nullptr, leakyReluKernel},
        unary<UnaryOp::Sqrt>("Sqrt"),
        unary<UnaryOp::Neg>("Neg", foldIntsUnary<negate>),
        unary<UnaryOp::Exp>("Exp"),
        unary<UnaryOp::Log>("Log"),
        unary<UnaryOp::Abs>("Abs", foldIntsUnary<absolute>),
        {"Clip", inferSame, nullptr, nullptr, clipKernel},
        unary<UnaryOp::Reciprocal>("Reciprocal"),
        unary<UnaryOp::Softplus>("Softplus"),
        {"Elu", inferSame, nullptr, nullptr, eluKernel},
        {"HardSigmoid", inferSame, nullptr, nullptr, hardSigmoidKernel},
        unary<UnaryOp::Erf>("Erf"),
        unary<UnaryOp::Floor>("Floor"),
        unary<UnaryOp::Ceil>("Ceil"),
        unary<UnaryOp::Sin>("Sin"),
        unary<UnaryOp::Cos>("Cos"),
        {"Not", inferSame<true>, foldIntsUnary<logicalNot>},
        {"Cast", inferCast, foldCast, streamMoved, castKernel, castView},
        {"BatchNormalization", inferBatchNorm, nullptr, nullptr, batchNormKernel},
        arithmetic<BinaryOp::Add, plus>("Add"),
        arithmetic<BinaryOp::Sub, minus>("Sub"),
        arithmetic<BinaryOp::Mul, times>("Mul"),
        arithmetic<BinaryOp::Div, quotient>("Div"),
        {"Pow", inferBinary<false>, nullptr, nullptr, binaryKernel<BinaryOp::Pow>},
        arithmetic<BinaryOp::Max, fixedOnly<maximum>>("Max"),
        arithmetic<BinaryOp::Min, fixedOnly<minimum>>("Min"),
        {"Mod", inferBinary<false>, foldIntsBinary<fixedOnly<modulo>>},
        {"Equal", inferBinary<true>, foldIntsBinary<fixedOnly<equal>>},
        {"Less", inferBinary<true>, foldIntsBinary<fixedOnly<less>>},
        {"Greater", inferBinary<true>, foldIntsBinary<fixedOnly<greater>>},
        {"LessOrEqual", inferBinary<true>},
        {"GreaterOrEqual", inferBinary<true>},
        {"And", inferBinary<true>, foldIntsBinary<fixedOnly<both>>},
        {"Or", inferBinary<true>, foldIntsBinary<fixedOnly<either>>},
    };
}

}  // namespace nn
