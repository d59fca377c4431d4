// Type and shape inference with the streaming symbol S (dims a·S + b) and constant folding.
#include "platform/nn/GraphData.h"
#include "platform/nn/Kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

namespace nn {

namespace {

// Dimension arithmetic is overflow-checked: the values come from the model file.
Dim add(Dim a, Dim b) { return Dim{checkedAdd(a.coef, b.coef), checkedAdd(a.offset, b.offset)}; }
Dim sub(Dim a, Dim b) { return add(a, Dim{checkedMul(b.coef, -1), checkedMul(b.offset, -1)}); }

Dim mul(Dim a, Dim b, const Node& n) {
    if (a.isFixed()) return Dim{checkedMul(b.coef, a.offset), checkedMul(b.offset, a.offset)};
    if (b.isFixed()) return Dim{checkedMul(a.coef, b.offset), checkedMul(a.offset, b.offset)};
    fail(n, "product of two values that both depend on the streaming length");
}

Dim div(Dim a, Dim b, const Node& n) {
    if (b.isFixed() && b.offset != 0) {
        if (a.isFixed()) return Dim::fixed(floorDiv(a.offset, b.offset));
        if (checkedMod(a.coef, b.offset) == 0 && checkedMod(a.offset, b.offset) == 0)
            return Dim{checkedDiv(a.coef, b.offset), checkedDiv(a.offset, b.offset)};
    } else if (!b.isFixed() && checkedMod(a.coef, b.coef) == 0 &&
               checkedMul(checkedDiv(a.coef, b.coef), b.offset) == a.offset) {
        return Dim::fixed(checkedDiv(a.coef, b.coef));
    }
    fail(n, "division of " + toString(a) + " by " + toString(b) +
                " cannot be expressed on the streaming length");
}

Fact factOf(const Value& v) {
    Fact f;
    f.type = v.type;
    for (auto d : v.shape) f.shape.push_back(Dim::fixed(d));
    return f;
}

// Refuses a shape no real network has before anything is sized from it: a negative or huge
// dimension, or more than kMaxTensorElements elements at the smallest streaming length.
void checkShape(const Node& n, const std::vector<Dim>& shape, DType type) {
    // integer tensors only carry shapes and indices, and are held as a·S + b pairs: a tighter cap
    const int64_t limit = type == DType::Int64 ? kMaxIntegerElements : kMaxTensorElements;
    int64_t count = 1;
    for (auto d : shape) {
        if (d.coef < -kMaxDimValue || d.coef > kMaxDimValue || d.offset < -kMaxDimValue ||
            d.offset > kMaxDimValue)
            fail(n, "dimension " + toString(d) + " is out of range");
        if (d.isFixed() && d.offset < 0) fail(n, "negative dimension " + std::to_string(d.offset));
        const int64_t len = d.isFixed() ? d.offset : std::max<int64_t>(1, d.coef + d.offset);
        if (__builtin_mul_overflow(count, len, &count) || count > limit)
            fail(n, "tensor of shape " + toString(Fact{type, shape}) + " holds more than " +
                        std::to_string(limit) + " elements");
    }
}

int64_t floatRangeCount(const Node& n, float st, float lim, float dl) {
    const double cnt = std::ceil((double(lim) - double(st)) / double(dl));
    if (std::isnan(cnt)) fail(n, "range with a zero or invalid step");
    if (cnt > double(kMaxTensorElements))
        fail(n, "range holds more than " + std::to_string(kMaxTensorElements) + " elements");
    return cnt > 0 ? int64_t(cnt) : 0;
}

bool concrete(const Fact& f) {
    return std::all_of(f.shape.begin(), f.shape.end(), [](const Dim& d) { return d.isFixed(); });
}

std::vector<Dim> broadcast(const std::vector<std::vector<Dim>>& shapes, const Node& n) {
    size_t rank = 0;
    for (const auto& s : shapes) rank = std::max(rank, s.size());
    std::vector<Dim> out(rank, Dim::fixed(1));
    for (const auto& s : shapes) {
        for (size_t k = 0; k < s.size(); ++k) {
            Dim& o = out[rank - s.size() + k];
            const Dim d = s[k];
            if (d == Dim::fixed(1)) continue;
            if (o == Dim::fixed(1))
                o = d;
            else if (!(o == d))
                fail(n, "shapes cannot be broadcast (" + toString(o) + " against " + toString(d) + ")");
        }
    }
    return out;
}

const std::vector<std::string> kUnary = {"Relu",
                                         "Sigmoid",
                                         "Tanh",
                                         "LeakyRelu",
                                         "Sqrt",
                                         "Neg",
                                         "Exp",
                                         "Log",
                                         "Abs",
                                         "Clip",
                                         "Reciprocal",
                                         "Softplus",
                                         "Elu",
                                         "HardSigmoid",
                                         "Erf",
                                         "Softmax",
                                         "BatchNormalization",
                                         "Floor",
                                         "Ceil",
                                         "Sin",
                                         "Cos",
                                         "Not"};
const std::vector<std::string> kBinary = {"Add", "Sub",   "Mul",  "Div",     "Pow",         "Max",
                                          "Min", "Equal", "Less", "Greater", "LessOrEqual", "GreaterOrEqual",
                                          "And", "Or",    "Mod"};

bool in(const std::string& op, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), op) != list.end();
}

class Analyser {
public:
    explicit Analyser(GraphData& g) : g_(g) {}

    void run() {
        for (auto& n : g_.nodes)
            if (n.op == "Const") n.facts = {factOf(*n.values[0])};
        for (size_t k = 0; k < g_.nodes.size(); ++k) {
            Node& n = g_.nodes[k];
            if (n.op == "Source") {
                if (n.facts.empty()) fail(n, "input has no declared fact");
                checkShape(n, n.facts[0].shape, n.facts[0].type);
                n.values.assign(1, std::nullopt);
                continue;
            }
            if (n.op == "Const") {
                n.facts = {factOf(*n.values[0])};
                continue;
            }
            if (n.outputCount < 1) fail(n, "node has no outputs");
            n.facts.assign(size_t(n.outputCount), Fact{});
            n.values.assign(size_t(n.outputCount), std::nullopt);
            // Every refusal names the node, also those raised by shared helpers (sizes, arithmetic).
            try {
                produced_.assign(n.facts.size(), 0);
                infer(n);
                checkAllProduced(n);
            } catch (const Error& e) {
                if (std::string(e.what()).rfind("node '", 0) == 0) throw;
                fail(n, e.what());
            } catch (const std::logic_error& e) {  // an index the model made invalid (.at(), substr)
                fail(n, std::string("malformed operator: ") + e.what());
            }
        }
        g_.analysed = true;
    }

private:
    GraphData& g_;
    const Node* cur_ = nullptr;
    std::vector<char> produced_;  // per output of the current node: given a fact
    int64_t foldedElements_ = 0;

    bool has(const Node& n, size_t i) const { return i < n.inputs.size() && n.inputs[i].node >= 0; }
    const Fact& F(const Node& n, size_t i) const {
        if (!has(n, i)) fail(n, "required input " + std::to_string(i) + " is missing");
        return g_.fact(n.inputs[i]);
    }
    const Value* V(const Node& n, size_t i) const {
        if (!has(n, i)) return nullptr;
        const auto& v = g_.value(n.inputs[i]);
        return v ? &*v : nullptr;
    }
    const Value& need(const Node& n, size_t i, const char* what) const {
        const Value* v = V(n, i);
        if (!v)
            fail(n, std::string(what) +
                        " must be known before running (a constant), but is computed at run time");
        return *v;
    }
    std::vector<Dim> dimsOf(const Node& n, size_t i, const char* what) const {
        const Value& v = need(n, i, what);
        if (v.type != DType::Int64) fail(n, std::string(what) + " must be an integer tensor");
        return v.i;
    }
    std::vector<int64_t> intsOf(const Node& n, size_t i, const char* what) const {
        const auto d = dimsOf(n, i, what);
        std::vector<int64_t> r;
        for (auto x : d) {
            if (!x.isFixed()) fail(n, std::string(what) + " depends on the streaming length");
            r.push_back(x.offset);
        }
        return r;
    }

    void setFact(Node& n, size_t slot, DType t, std::vector<Dim> shape) {
        if (slot >= n.facts.size()) fail(n, "node declares fewer outputs than the operator produces");
        checkShape(n, shape, t);
        n.facts[slot] = Fact{t, std::move(shape)};
        if (slot < produced_.size()) produced_[slot] = 1;
    }
    void setValue(Node& n, size_t slot, Value v) {
        if (slot >= n.facts.size()) fail(n, "node declares fewer outputs than the operator produces");
        checkShape(n, factOf(v).shape, v.type);
        // values computed here stay in memory with the graph: bound their sum, not only each one
        foldedElements_ += int64_t(v.f.size() + v.i.size());
        if (foldedElements_ > kMaxArenaElements)
            fail(n, "constants computed from the model hold more than " + std::to_string(kMaxArenaElements) +
                        " elements");
        n.facts[slot] = factOf(v);
        if (slot < produced_.size()) produced_[slot] = 1;
        n.values[slot] = std::move(v);
    }

    void checkAllProduced(const Node& n) const {
        if (std::find(produced_.begin(), produced_.end(), 0) != produced_.end())
            fail(n, "node declares more outputs than the operator produces");
    }

    bool allInputsKnown(const Node& n) const {
        for (size_t i = 0; i < n.inputs.size(); ++i)
            if (has(n, i) && !V(n, i)) return false;
        return true;
    }

    void infer(Node& n) {
        cur_ = &n;
        const std::string& op = n.op;
        if (op == "Constant") return constant(n);
        if (op == "Shape") {
            const auto& s = F(n, 0).shape;
            const int64_t r = int64_t(s.size());
            int64_t b = n.attrInt("start", 0), e = n.attrInt("end", r);
            if (b < 0) b += r;
            if (e < 0) e += r;
            b = std::clamp<int64_t>(b, 0, r), e = std::clamp<int64_t>(e, b, r);
            Value v;
            v.type = DType::Int64;
            v.shape = {e - b};
            v.i.assign(s.begin() + b, s.begin() + e);
            return setValue(n, 0, std::move(v));
        }
        if (op == "Size") {
            Dim p = Dim::fixed(1);
            for (auto d : F(n, 0).shape) p = mul(p, d, n);
            Value v;
            v.type = DType::Int64;
            v.i = {p};
            return setValue(n, 0, std::move(v));
        }
        // Facts first, then folding when every input is known.
        inferFacts(n);
        checkAllProduced(n);  // folding fills every output
        if (allInputsKnown(n) && op != "Source") fold(n);
    }

    void constant(Node& n) {
        Value v;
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
        setValue(n, 0, std::move(v));
    }

    void fold(Node& n) {
        for (const auto& f : n.facts)
            if (!concrete(f)) return;  // a value whose shape depends on S is computed at run time
        std::vector<const Value*> ins;
        for (size_t i = 0; i < n.inputs.size(); ++i) ins.push_back(V(n, i));
        std::vector<Value> outs;
        if (foldNode(n, ins, outs)) {
            for (size_t s = 0; s < outs.size() && s < n.values.size(); ++s)
                setValue(n, s, std::move(outs[s]));
            return;
        }
        const std::string& op = n.op;
        if (op == "Reshape" || op == "Flatten" || op == "Squeeze" || op == "Unsqueeze" || op == "Identity") {
            Value v = *ins[0];
            v.shape = concreteShape(n.facts[0].shape, 0);
            return setValue(n, 0, std::move(v));
        }
        KernelSetup ks;
        ks.node = &n;
        for (auto* v : ins) {
            ks.inShapes.push_back(v ? v->shape : std::vector<int64_t>{});
            ks.known.push_back(v);
        }
        for (const auto& f : n.facts) ks.outShapes.push_back(concreteShape(f.shape, 0));
        if (isMovementOp(op) || op == "Where") {
            for (size_t s = 0; s < n.facts.size(); ++s) {
                const IndexMap m = buildIndexMap(ks, s);
                Value v;
                v.type = n.facts[s].type;
                v.shape = ks.outShapes[s];
                for (size_t k = 0; k < m.index.size(); ++k) {
                    const Value* src = ins[size_t(m.input[k])];
                    const int32_t at = m.index[k];
                    if (at >= 0 && (!src || src->type != v.type)) fail(n, "inputs differ in element type");
                    if (v.type == DType::Float32)
                        v.f.push_back(at < 0 ? m.padValue : src->f[size_t(at)]);
                    else
                        v.i.push_back(at < 0 ? Dim::fixed(int64_t(m.padValue)) : src->i[size_t(at)]);
                }
                setValue(n, s, std::move(v));
            }
            return;
        }
        if (ins[0] && ins[0]->type != DType::Float32) return;  // integer data outside shape arithmetic stays
        auto kernel = makeKernel(ks);
        std::vector<std::vector<float>> outBufs;
        std::vector<float*> outPtrs;
        for (const auto& s : ks.outShapes) outBufs.emplace_back(size_t(product(s)));
        for (auto& b : outBufs) outPtrs.push_back(b.data());
        std::vector<const float*> inPtrs;
        for (auto* v : ins) inPtrs.push_back(v && v->type == DType::Float32 ? v->f.data() : nullptr);
        if (kernel->stateSize() > size_t(kMaxArenaElements) ||
            kernel->scratchSize() > size_t(kMaxArenaElements))
            fail(n,
                 "the operator needs more than " + std::to_string(kMaxArenaElements) + " floats of memory");
        std::vector<float> state(kernel->stateSize()), scratch(kernel->scratchSize());
        kernel->initState(state.data());
        kernel->run(inPtrs.data(), outPtrs.data(), state.data(), scratch.data());
        for (size_t s = 0; s < outBufs.size(); ++s) {
            Value v;
            v.type = DType::Float32;
            v.shape = ks.outShapes[s];
            v.f = std::move(outBufs[s]);
            setValue(n, s, std::move(v));
        }
    }

    void inferFacts(Node& n) {
        const std::string& op = n.op;
        if (op == "Softmax" && g_.opset < 13 && n.attrInt("axis", 1) != int64_t(F(n, 0).shape.size()) - 1 &&
            n.attrInt("axis", 1) != -1)
            fail(n,
                 "softmax over flattened trailing axes (before opset 13) is supported on the last axis only");
        if (op == "BatchNormalization") checkPerChannel(n, 1, 5, "batch normalisation parameter");
        // folding and the index maps read these inputs by position
        if ((in(op, kBinary) && n.inputs.size() != 2) || (op == "Where" && n.inputs.size() != 3))
            fail(n, "operator has " + std::to_string(n.inputs.size()) + " inputs");
        checkInputTypes(n);
        if (op == kFrameDelayOp || op == kStartGateOp) {
            if (n.attrInt("frames", 0) < 1 || n.attrInt("frames", 0) > kMaxTensorElements)
                fail(n, "frame count out of range");
            return setFact(n, 0, F(n, 0).type, F(n, 0).shape);
        }
        if (op == "Identity" || in(op, kUnary)) {
            const Fact& f = F(n, 0);
            if (op != "Identity" && op != "Not" && f.type != DType::Float32)
                fail(n, "operator needs a float input");
            return setFact(n, 0, f.type, f.shape);
        }
        if (op == "Cast") {
            const int64_t to = n.attrInt("to", 1);
            DType t;
            if (to == 1 || to == 10 || to == 11)
                t = DType::Float32;
            else if (to == 7 || to == 6 || to == 9 || to == 5 || to == 3 || to == 2 || to == 4 || to == 12 ||
                     to == 13)
                t = DType::Int64;
            else
                fail(n, "cast to element type " + std::to_string(to) + " is not supported");
            return setFact(n, 0, t, F(n, 0).shape);
        }
        if (in(op, kBinary) || op == "Where") {
            std::vector<std::vector<Dim>> shapes;
            for (size_t i = 0; i < n.inputs.size(); ++i) shapes.push_back(F(n, i).shape);
            DType t = F(n, 0).type;
            if (op == "Where") t = F(n, 1).type;
            if (op == "Equal" || op == "Less" || op == "Greater" || op == "LessOrEqual" ||
                op == "GreaterOrEqual" || op == "And" || op == "Or")
                t = DType::Int64;
            return setFact(n, 0, t, broadcast(shapes, n));
        }
        if (op == "ConstantOfShape") {
            const auto shape = dimsOf(n, 0, "the shape of ConstantOfShape");
            DType t = DType::Float32;
            if (n.hasAttr("value")) t = n.attrs.at("value").tensor.type;
            return setFact(n, 0, t, shape);
        }
        if (op == "Reshape") return reshape(n);
        if (op == "Flatten") {
            const auto& s = F(n, 0).shape;
            const int64_t axis =
                n.attrInt("axis", 1) < 0 ? n.attrInt("axis", 1) + int64_t(s.size()) : n.attrInt("axis", 1);
            Dim a = Dim::fixed(1), b = Dim::fixed(1);
            for (size_t k = 0; k < s.size(); ++k)
                (int64_t(k) < axis ? a : b) = mul(int64_t(k) < axis ? a : b, s[k], n);
            return setFact(n, 0, F(n, 0).type, {a, b});
        }
        if (op == "Squeeze" || op == "Unsqueeze") return squeeze(n);
        if (op == "Transpose") {
            const auto& s = F(n, 0).shape;
            auto perm = n.attrInts("perm");
            if (perm.empty())
                for (size_t k = 0; k < s.size(); ++k) perm.push_back(int64_t(s.size() - 1 - k));
            if (perm.size() != s.size()) fail(n, "permutation does not match the rank");
            std::vector<char> seen(s.size(), 0);
            for (auto p : perm) {
                if (p < 0) fail(n, "permutation entry " + std::to_string(p) + " is negative");
                const size_t a = size_t(normAxis(p, s.size(), n));
                if (seen[a]++) fail(n, "permutation repeats an axis");
            }
            std::vector<Dim> o;
            for (auto p : perm) o.push_back(s.at(size_t(normAxis(p, s.size(), n))));
            return setFact(n, 0, F(n, 0).type, o);
        }
        if (op == "Concat") {
            auto o = F(n, 0).shape;
            const int64_t axis = normAxis(n.attrInt("axis", 0), o.size(), n);
            for (size_t i = 1; i < n.inputs.size(); ++i) {
                const auto& s = F(n, i).shape;
                if (s.size() != o.size()) fail(n, "inputs have different ranks");
                for (size_t a = 0; a < s.size(); ++a)
                    if (int64_t(a) != axis && !(s[a] == o[a]))
                        fail(n, "inputs differ outside the concatenation axis");
                o[size_t(axis)] = add(o[size_t(axis)], s[size_t(axis)]);
            }
            return setFact(n, 0, F(n, 0).type, o);
        }
        if (op == "Split") return split(n);
        if (op == "Slice") return slice(n);
        if (op == "Gather") {
            const auto& s = F(n, 0).shape;
            const auto& is = F(n, 1).shape;
            const int64_t axis = normAxis(n.attrInt("axis", 0), s.size(), n);
            std::vector<Dim> o(s.begin(), s.begin() + axis);
            o.insert(o.end(), is.begin(), is.end());
            o.insert(o.end(), s.begin() + axis + 1, s.end());
            return setFact(n, 0, F(n, 0).type, o);
        }
        if (op == "Pad") return pad(n);
        if (op == "Expand") {
            const auto target = dimsOf(n, 1, "the shape of Expand");
            return setFact(n, 0, F(n, 0).type, broadcast({F(n, 0).shape, target}, n));
        }
        if (op == "Tile") {
            auto s = F(n, 0).shape;
            const auto reps = intsOf(n, 1, "the repeats of Tile");
            if (reps.size() != s.size()) fail(n, "repeats do not match the rank");
            for (auto r : reps)
                if (r < 0) fail(n, "negative repeat count");
            for (size_t k = 0; k < s.size(); ++k) s[k] = mul(s[k], Dim::fixed(reps[k]), n);
            return setFact(n, 0, F(n, 0).type, s);
        }
        if (op == "Range") {
            const Value* a = V(n, 0);
            const Value* b = V(n, 1);
            const Value* c = V(n, 2);
            if (!a || !b || !c) fail(n, "range bounds must be known before running");
            if (a->type == DType::Int64) {
                const Dim st = a->i.at(0), lim = b->i.at(0);
                const int64_t dl = c->fixedInts().at(0);
                if (!st.isFixed() || !lim.isFixed())
                    fail(n, "a range over the streaming length mixes time steps and cannot stream");
                if (dl == 0) fail(n, "range step 0");
                // 128-bit: the bounds may be anywhere in the 64-bit range
                const __int128 span = __int128(lim.offset) - st.offset + dl - (dl > 0 ? 1 : -1);
                const __int128 cnt = std::max<__int128>(0, span / dl);
                if (cnt > kMaxTensorElements)
                    fail(n, "range holds more than " + std::to_string(kMaxTensorElements) + " elements");
                return setFact(n, 0, DType::Int64, {Dim::fixed(int64_t(cnt))});
            }
            return setFact(n, 0, DType::Float32,
                           {Dim::fixed(floatRangeCount(n, a->f.at(0), b->f.at(0), c->f.at(0)))});
        }
        if (op == "Conv") return conv(n, false);
        if (op == "ConvTranspose") return conv(n, true);
        if (op == "GRU" || op == "LSTM" || op == "RNN") return recurrence(n);
        if (op == "MatMul") return matmul(n);
        if (op == "Gemm") {
            const auto& a = F(n, 0).shape;
            const auto& b = F(n, 1).shape;
            if (a.size() != 2 || b.size() != 2) fail(n, "Gemm needs two matrices");
            if (!((n.attrInt("transA", 0) ? a[0] : a[1]) == (n.attrInt("transB", 0) ? b[1] : b[0])))
                fail(n, "inner dimensions do not match");
            const Dim m = n.attrInt("transA", 0) ? a[1] : a[0];
            const Dim nn = n.attrInt("transB", 0) ? b[0] : b[1];
            return setFact(n, 0, DType::Float32, {m, nn});
        }
        if (op == "Einsum") return einsum(n);
        if (op.rfind("Reduce", 0) == 0) return reduce(n);
        fail(n, "operator is not supported");
    }

    void reshape(Node& n) {
        const auto& s = F(n, 0).shape;
        auto t = dimsOf(n, 1, "the target shape of Reshape");
        const bool allowZero = n.attrInt("allowzero", 0) != 0;
        int minus = -1;
        for (size_t k = 0; k < t.size(); ++k) {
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
            if (fixedOut == 0) fail(n, "target shape has a zero dimension beside -1");
            Dim q = others.isFixed() ? total : div(total, others, n);
            if (!others.isFixed() && !q.isFixed()) fail(n, "target shape cannot be resolved");
            q = mul(q, Dim::fixed(fixedIn), n);
            t[size_t(minus)] = div(q, Dim::fixed(fixedOut), n);
        }
        Dim inTotal = Dim::fixed(1), outTotal = Dim::fixed(1);
        int64_t inFixed = 1, outFixed = 1;
        for (auto d : t)
            if (d.isFixed() && d.offset < 0) fail(n, "target shape has a negative dimension");
        for (auto d : s)
            d.isFixed() ? void(inFixed = checkedMul(inFixed, d.offset)) : void(inTotal = mul(inTotal, d, n));
        for (auto d : t)
            d.isFixed() ? void(outFixed = checkedMul(outFixed, d.offset))
                        : void(outTotal = mul(outTotal, d, n));
        if (!(mul(inTotal, Dim::fixed(inFixed), n) == mul(outTotal, Dim::fixed(outFixed), n)))
            fail(n, "target shape holds another number of elements than the input");
        setFact(n, 0, F(n, 0).type, t);
    }

    void squeeze(Node& n) {
        const auto& s = F(n, 0).shape;
        std::vector<int64_t> axes;
        if (n.hasAttr("axes"))
            axes = n.attrInts("axes");
        else if (has(n, 1))
            axes = intsOf(n, 1, "the axes");
        std::vector<Dim> o;
        if (n.op == "Squeeze") {
            for (auto& a : axes) a = normAxis(a, s.size(), n);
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
        setFact(n, 0, F(n, 0).type, o);
    }

    void split(Node& n) {
        const auto& s = F(n, 0).shape;
        const int64_t axis = normAxis(n.attrInt("axis", 0), s.size(), n);
        std::vector<int64_t> parts;
        if (n.hasAttr("split"))
            parts = n.attrInts("split");
        else if (has(n, 1))
            parts = intsOf(n, 1, "the split sizes");
        if (n.outputCount < 1) fail(n, "split without outputs");
        if (parts.empty()) {
            if (!s[size_t(axis)].isFixed())
                fail(n, "split of the streaming axis mixes time steps and cannot stream");
            const int64_t cnt = n.outputCount, len = s[size_t(axis)].offset;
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
        if (!(Dim::fixed(total) == s[size_t(axis)])) fail(n, "split sizes do not add up to the axis length");
        for (size_t k = 0; k < parts.size(); ++k) {
            auto o = s;
            o[size_t(axis)] = Dim::fixed(parts[k]);
            setFact(n, k, F(n, 0).type, o);
        }
    }

    void slice(Node& n) {
        const auto& s = F(n, 0).shape;
        std::vector<Dim> starts, ends;
        std::vector<int64_t> axes, steps;
        if (g_.opset < 10 || n.hasAttr("starts")) {
            for (auto x : n.attrInts("starts")) starts.push_back(Dim::fixed(x));
            for (auto x : n.attrInts("ends")) ends.push_back(Dim::fixed(x));
            axes = n.attrInts("axes");
        } else {
            starts = dimsOf(n, 1, "the starts of Slice");
            ends = dimsOf(n, 2, "the ends of Slice");
            if (has(n, 3)) axes = intsOf(n, 3, "the axes of Slice");
            if (has(n, 4)) steps = intsOf(n, 4, "the steps of Slice");
        }
        if (axes.empty())
            for (size_t k = 0; k < starts.size(); ++k) axes.push_back(int64_t(k));
        if (steps.empty()) steps.assign(starts.size(), 1);
        if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
            fail(n, "starts, ends, axes and steps differ in length");
        auto o = s;
        for (size_t k = 0; k < axes.size(); ++k) {
            const size_t ax = size_t(normAxis(axes[k], s.size(), n));
            const Dim d = s[ax];
            const int64_t step = steps[k];
            if (step == 0) fail(n, "slice step 0");
            if (d.isFixed() && starts[k].isFixed() && ends[k].isFixed()) {
                const int64_t len = d.offset;
                auto clampIdx = [&](int64_t v, bool isEnd) {
                    if (v < 0) v += len;
                    if (step > 0) return std::clamp<int64_t>(v, 0, len);
                    return isEnd ? std::clamp<int64_t>(v, -1, len - 1) : std::clamp<int64_t>(v, 0, len - 1);
                };
                const int64_t b = clampIdx(starts[k].offset, false), e = clampIdx(ends[k].offset, true);
                // 128-bit: a step near the ends of the 64-bit range must not overflow
                const __int128 st = step;
                const __int128 cnt = st > 0 ? std::max<__int128>(0, (__int128(e) - b + st - 1) / st)
                                            : std::max<__int128>(0, (__int128(b) - e - st - 1) / -st);
                o[ax] = Dim::fixed(int64_t(cnt));
                continue;
            }
            // Symbolic length: only unit steps with bounds relative to the start or the end.
            auto resolve = [&](Dim v) -> Dim {
                if (!v.isFixed()) return v;
                // no tensor holds more than kMaxTensorElements steps of S: bounds beyond clamp to its ends
                if (v.offset >= kMaxTensorElements) return step > 0 ? d : add(d, Dim::fixed(-1));
                if (v.offset <= -kMaxTensorElements) return Dim::fixed(step > 0 ? 0 : -1);
                if (v.offset < 0) return add(d, v);
                return v;
            };
            Dim b = resolve(starts[k]), e = resolve(ends[k]);
            if (step == 1)
                o[ax] = sub(e, b);
            else if (step == -1)
                o[ax] = sub(b, e);
            else
                fail(n, "slice with step " + std::to_string(step) + " over the streaming axis cannot stream");
        }
        setFact(n, 0, F(n, 0).type, o);
    }

    void pad(Node& n) {
        auto s = F(n, 0).shape;
        std::vector<int64_t> pads;
        if (n.hasAttr("pads"))
            pads = n.attrInts("pads");
        else
            pads = intsOf(n, 1, "the pad amounts");
        std::vector<int64_t> axes;
        if (has(n, 3))
            axes = intsOf(n, 3, "the axes of Pad");
        else
            for (size_t k = 0; k < s.size(); ++k) axes.push_back(int64_t(k));
        if (pads.size() != 2 * axes.size()) fail(n, "pad amounts do not match the rank");
        for (size_t k = 0; k < axes.size(); ++k) {
            const size_t ax = size_t(normAxis(axes[k], s.size(), n));
            s[ax] = add(s[ax], Dim::fixed(checkedAdd(pads[k], pads[k + axes.size()])));
        }
        setFact(n, 0, F(n, 0).type, s);
    }

    // Every length and count the kernels index or divide by, checked once here so that the streaming
    // transformation and the kernels can rely on them.
    static void checkConvAttributes(const Node& n, bool transposed, const std::vector<Dim>& x,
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
            if (v < lo || v > kMaxTensorElements)
                fail(n, what + " " + std::to_string(v) + " is out of range");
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
            fail(n, "the convolution window holds more than " + std::to_string(kMaxTensorElements) +
                        " elements");
    }

    // Kernels read float inputs only (an integer value reaches them as no data at all): the data
    // inputs of arithmetic must agree in type, and products and recurrences take floats.
    void checkInputTypes(const Node& n) const {
        const std::string& op = n.op;
        auto same = [&](size_t first, size_t last) {
            for (size_t i = first + 1; i < std::min(last, n.inputs.size()); ++i)
                if (has(n, first) && has(n, i) && F(n, i).type != F(n, first).type)
                    fail(n, "inputs differ in element type");
        };
        if (in(op, kBinary) || op == "Concat") same(0, n.inputs.size());
        if (op == "Where") same(1, 3);
        const bool recurrence = op == "GRU" || op == "LSTM" || op == "RNN";
        const bool floatsOnly = recurrence || op == "MatMul" || op == "Gemm" || op == "Conv" ||
                                op == "ConvTranspose" || op == "Einsum" || op == "BatchNormalization";
        for (size_t i = 0; floatsOnly && i < n.inputs.size(); ++i)
            if (has(n, i) && !(recurrence && i == 4) &&
                F(n, i).type != DType::Float32)  // 4: sequence lengths
                fail(n, "input " + std::to_string(i) + " must be a float tensor");
    }

    // Inputs first..last-1 (when present) hold one entry per channel of input 0.
    void checkPerChannel(const Node& n, size_t first, size_t last, const std::string& what) const {
        const auto& x = F(n, 0).shape;
        if (x.size() < 2 || !x[1].isFixed()) fail(n, "input needs a fixed channel axis");
        for (size_t i = first; i < last; ++i)
            if (has(n, i) && !(F(n, i).shape == std::vector<Dim>{x[1]}))
                fail(n, what + " " + std::to_string(i) + " does not hold one entry per channel");
    }

    // Padding is made explicit here (auto_pad and a transposed convolution's output_shape become
    // pads), so the streaming transformation and the kernels read one form.
    void conv(Node& n, bool transposed) {
        const auto& x = F(n, 0).shape;
        const Value& w = need(n, 1, "the weights");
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
        if (has(n, 2) && !(F(n, 2).shape == std::vector<Dim>{o[1]}))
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
            if (!in.isFixed() && strides[k] != 1)
                fail(n, "a stride over the streaming axis mixes time steps");
            const Dim full = add(mul(add(in, Dim::fixed(-1)), Dim::fixed(strides[k]), n),
                                 Dim::fixed(checkedAdd(outPad[k], ext + 1)));
            if (!outShape.empty() || same) {
                const Dim target = !outShape.empty() ? Dim::fixed(outShape[outShape.size() - sp + k])
                                                     : mul(in, Dim::fixed(strides[k]), n);
                const Dim total = sub(full, target);
                if (!total.isFixed()) fail(n, "output_shape fixes the length of the streaming axis");
                if (total.offset < 0)
                    fail(n, "output_shape is longer than the transposed convolution's output");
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
        setFact(n, 0, DType::Float32, o);
    }

    void recurrence(Node& n) {
        const auto& x = F(n, 0).shape;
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
            setFact(n, 0, DType::Float32,
                    batchFirst ? std::vector<Dim>{b, t, d, h} : std::vector<Dim>{t, d, b, h});
        for (int s = 1; s < n.outputCount; ++s)
            setFact(n, size_t(s), DType::Float32,
                    batchFirst ? std::vector<Dim>{b, d, h} : std::vector<Dim>{d, b, h});
    }

    void matmul(Node& n) {
        auto a = F(n, 0).shape, b = F(n, 1).shape;
        const bool a1 = a.size() == 1, b1 = b.size() == 1;
        if (a.empty() || b.empty()) fail(n, "operands must have rank 1 or more");
        if (a1) a.insert(a.begin(), Dim::fixed(1));
        if (b1) b.push_back(Dim::fixed(1));
        if (!(a.back() == b[b.size() - 2])) fail(n, "inner dimensions do not match");
        std::vector<Dim> ba(a.begin(), a.end() - 2), bb(b.begin(), b.end() - 2);
        auto o = broadcast({ba, bb}, n);
        if (!a1) o.push_back(a[a.size() - 2]);
        if (!b1) o.push_back(b.back());
        setFact(n, 0, DType::Float32, o);
    }

    void einsum(Node& n) {
        std::string eq = n.attrString("equation", "");
        eq.erase(std::remove(eq.begin(), eq.end(), ' '), eq.end());
        const auto arrow = eq.find("->");
        if (arrow == std::string::npos) fail(n, "einsum equation without an explicit output");
        std::vector<std::string> terms;
        size_t p = 0;
        const std::string lhs = eq.substr(0, arrow);
        while (true) {
            const auto c = lhs.find(',', p);
            terms.push_back(lhs.substr(p, c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        std::string out = eq.substr(arrow + 2);
        if (terms.size() != n.inputs.size()) fail(n, "einsum terms do not match the inputs");
        // Expand "..." into upper-case letters of the broadcast leading axes.
        size_t ell = 0;
        for (size_t i = 0; i < terms.size(); ++i) {
            const auto e = terms[i].find("...");
            if (e == std::string::npos) continue;
            if (terms[i].size() - 3 > F(n, i).shape.size())
                fail(n, "einsum term '" + terms[i] + "' does not match the input rank");
            ell = std::max(ell, F(n, i).shape.size() - (terms[i].size() - 3));
        }
        if (ell > 26) fail(n, "einsum broadcasts too many axes");
        std::string ellLetters;
        for (size_t k = 0; k < ell; ++k) ellLetters += char('A' + k);
        auto expand = [&](std::string t, size_t rank) {
            const auto e = t.find("...");
            if (e == std::string::npos) return t;
            const size_t here = rank - (t.size() - 3);
            return t.substr(0, e) + ellLetters.substr(ell - here) + t.substr(e + 3);
        };
        std::map<char, Dim> sizes;
        for (size_t i = 0; i < terms.size(); ++i) {
            terms[i] = expand(terms[i], F(n, i).shape.size());
            const auto& s = F(n, i).shape;
            if (terms[i].size() != s.size())
                fail(n, "einsum term '" + terms[i] + "' does not match the input rank");
            for (size_t k = 0; k < s.size(); ++k) {
                auto it = sizes.find(terms[i][k]);
                if (it == sizes.end() || it->second == Dim::fixed(1))
                    sizes[terms[i][k]] = s[k];
                else if (!(s[k] == Dim::fixed(1)) && !(it->second == s[k]))
                    fail(n, "einsum sizes disagree");
            }
        }
        out = expand(out, ell + (out.size() - (out.find("...") != std::string::npos ? 3 : 0)));
        std::vector<Dim> o;
        for (char c : out) {
            if (!sizes.count(c)) fail(n, "einsum output letter not in the inputs");
            o.push_back(sizes[c]);
        }
        // Store the expanded equation for the kernel.
        std::string full;
        for (size_t i = 0; i < terms.size(); ++i) full += (i ? "," : "") + terms[i];
        n.attrs["equation"].s = full + "->" + out;
        setFact(n, 0, DType::Float32, o);
    }

    void reduce(Node& n) {
        const auto& s = F(n, 0).shape;
        std::vector<int64_t> axes = n.attrInts("axes");
        if (axes.empty() && has(n, 1)) axes = intsOf(n, 1, "the reduction axes");
        const bool keep = n.attrInt("keepdims", 1) != 0;
        if (axes.empty() && n.attrInt("noop_with_empty_axes", 0)) return setFact(n, 0, F(n, 0).type, s);
        if (axes.empty())
            for (size_t k = 0; k < s.size(); ++k) axes.push_back(int64_t(k));
        for (auto& a : axes) a = normAxis(a, s.size(), n);
        std::vector<Dim> o;
        for (size_t k = 0; k < s.size(); ++k) {
            if (std::find(axes.begin(), axes.end(), int64_t(k)) != axes.end()) {
                if (keep) o.push_back(Dim::fixed(1));
            } else
                o.push_back(s[k]);
        }
        setFact(n, 0, F(n, 0).type, o);
    }
};

// Element-wise integer arithmetic on values that may depend on S.
bool foldInts(const Node& n, const std::vector<const Value*>& in, std::vector<Value>& out) {
    const std::string& op = n.op;
    auto bcast = [&](const std::function<Dim(Dim, Dim)>& f) {
        const Value& a = *in[0];
        const Value& b = *in[1];
        std::vector<std::vector<Dim>> sh;
        std::vector<Dim> sa, sb;
        for (auto d : a.shape) sa.push_back(Dim::fixed(d));
        for (auto d : b.shape) sb.push_back(Dim::fixed(d));
        const auto os = broadcast({sa, sb}, n);
        Value v;
        v.type = DType::Int64;
        for (auto d : os) v.shape.push_back(d.offset);
        const int64_t cnt = product(v.shape);
        auto idx = [&](const Value& x, int64_t k) {
            int64_t off = 0, mulf = 1;
            int64_t rem = k;
            for (size_t ax = v.shape.size(); ax-- > 0;) {
                const int64_t c = rem % v.shape[ax];
                rem /= v.shape[ax];
                const int64_t xa = int64_t(ax) - int64_t(v.shape.size() - x.shape.size());
                if (xa >= 0) {
                    const int64_t dim = x.shape[size_t(xa)];
                    off += (dim == 1 ? 0 : c) * mulf;
                    mulf *= dim;
                }
            }
            return off;
        };
        for (int64_t k = 0; k < cnt; ++k) v.i.push_back(f(a.i[size_t(idx(a, k))], b.i[size_t(idx(b, k))]));
        out = {v};
        return true;
    };
    auto fixedOr = [&](Dim a, Dim b, const std::function<int64_t(int64_t, int64_t)>& f) {
        if (!a.isFixed() || !b.isFixed()) fail(n, "comparison of values that depend on the streaming length");
        return Dim::fixed(f(a.offset, b.offset));
    };
    if (op == "Add") return bcast([](Dim a, Dim b) { return add(a, b); });
    if (op == "Sub") return bcast([](Dim a, Dim b) { return sub(a, b); });
    if (op == "Mul") return bcast([&](Dim a, Dim b) { return mul(a, b, n); });
    if (op == "Div")
        return bcast([&](Dim a, Dim b) {
            if (a.isFixed() && b.isFixed()) return Dim::fixed(checkedDiv(a.offset, b.offset));
            return div(a, b, n);
        });
    if (op == "Equal")
        return bcast([&](Dim a, Dim b) {
            return fixedOr(a, b, [](int64_t x, int64_t y) { return int64_t(x == y); });
        });
    if (op == "Less")
        return bcast(
            [&](Dim a, Dim b) { return fixedOr(a, b, [](int64_t x, int64_t y) { return int64_t(x < y); }); });
    if (op == "Greater")
        return bcast(
            [&](Dim a, Dim b) { return fixedOr(a, b, [](int64_t x, int64_t y) { return int64_t(x > y); }); });
    if (op == "Max")
        return bcast(
            [&](Dim a, Dim b) { return fixedOr(a, b, [](int64_t x, int64_t y) { return std::max(x, y); }); });
    if (op == "Min")
        return bcast(
            [&](Dim a, Dim b) { return fixedOr(a, b, [](int64_t x, int64_t y) { return std::min(x, y); }); });
    if (op == "Mod") {
        const bool fmod =
            n.attrInt("fmod", 0) != 0;  // integer Mod takes the divisor's sign unless fmod is set
        return bcast([&](Dim a, Dim b) {
            return fixedOr(a, b, [&](int64_t x, int64_t y) {
                const int64_t r = checkedMod(x, y);
                return !fmod && r != 0 && ((r < 0) != (y < 0)) ? r + y : r;
            });
        });
    }
    if (op == "And")
        return bcast([&](Dim a, Dim b) {
            return fixedOr(a, b, [](int64_t x, int64_t y) { return int64_t(x && y); });
        });
    if (op == "Or")
        return bcast([&](Dim a, Dim b) {
            return fixedOr(a, b, [](int64_t x, int64_t y) { return int64_t(x || y); });
        });
    if (op == "Neg" || op == "Abs" || op == "Not" || op == "Identity") {
        Value v = *in[0];
        for (auto& d : v.i) {
            if (op == "Neg")
                d = Dim{checkedMul(d.coef, -1), checkedMul(d.offset, -1)};
            else if (op == "Abs") {
                if (!d.isFixed()) fail(n, "absolute value of a streaming length");
                d.offset = d.offset < 0 ? checkedMul(d.offset, -1) : d.offset;
            } else if (op == "Not")
                d = Dim::fixed(d.offset == 0);
        }
        out = {v};
        return true;
    }
    return false;
}

}  // namespace

bool foldNode(const Node& n, const std::vector<const Value*>& in, std::vector<Value>& out) {
    const std::string& op = n.op;
    out.clear();
    const Value* x = in.empty() ? nullptr : in[0];
    // Values that still depend on S are folded only by integer operators.
    if (op == "ConstantOfShape") {
        if (!x->intsFixed()) return false;
        Value v;
        v.shape = x->fixedInts();
        const int64_t cnt = product(v.shape);
        if (n.hasAttr("value")) {
            const Value& fill = n.attrs.at("value").tensor;
            v.type = fill.type;
            if (fill.type == DType::Float32)
                v.f.assign(size_t(cnt), fill.f.at(0));
            else
                v.i.assign(size_t(cnt), fill.i.at(0));
        } else
            v.f.assign(size_t(cnt), 0.0f);
        out = {v};
        return true;
    }
    if (op == "Cast") {
        const int64_t to = n.attrInt("to", 1);
        Value v = *x;
        const bool toFloat = to == 1 || to == 10 || to == 11;
        if (toFloat && x->type == DType::Int64) {
            if (!x->intsFixed())
                fail(n, "a value computed from the streaming length is used as data, which cannot stream");
            v.type = DType::Float32;
            for (auto d : x->i) v.f.push_back(float(d.offset));
            v.i.clear();
        } else if (!toFloat && x->type == DType::Float32) {
            v.type = DType::Int64;
            for (auto f : x->f) v.i.push_back(Dim::fixed(to == 9 ? int64_t(f != 0.0f) : int64_t(f)));
            v.f.clear();
        }
        out = {v};
        return true;
    }
    if (op == "Range") {
        Value v;
        v.type = in[0]->type;
        if (v.type == DType::Int64) {
            const int64_t st = in[0]->fixedInts().at(0), lim = in[1]->fixedInts().at(0),
                          dl = in[2]->fixedInts().at(0);
            if (dl == 0) fail(n, "range step 0");
            // the count was checked by the shape inference; a step past the 64-bit range ends it
            for (int64_t k = st; dl > 0 ? k < lim : k > lim;) {
                v.i.push_back(Dim::fixed(k));
                if (__builtin_add_overflow(k, dl, &k)) break;
            }
            v.shape = {int64_t(v.i.size())};
        } else {
            const float st = in[0]->f.at(0), lim = in[1]->f.at(0), dl = in[2]->f.at(0);
            const int64_t cnt = floatRangeCount(n, st, lim, dl);
            for (int64_t k = 0; k < cnt; ++k) v.f.push_back(st + float(k) * dl);
            v.shape = {cnt};
        }
        out = {v};
        return true;
    }
    if (x && x->type == DType::Int64 && op != "Where" && !isMovementOp(op)) return foldInts(n, in, out);
    return false;
}

void analyseGraph(GraphData& g) { Analyser(g).run(); }

}  // namespace nn
