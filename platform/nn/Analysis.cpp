// Type and shape inference with the streaming symbol S (dims a·S + b) and constant folding: each
// node's operator descriptor gives its outputs' facts and folds what it can; float data whose inputs
// are all known is computed by the operator's kernel.
#include "platform/nn/Dims.h"
#include "platform/nn/GraphData.h"
#include "platform/nn/Operator.h"

#include <algorithm>

namespace nn {

namespace {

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
                infer(n);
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
    std::vector<char> produced_;  // per output of the current node: given a fact
    int64_t foldedElements_ = 0;

    void infer(Node& n) {
        const Operator* op = findOperator(n.op);
        if (!op || !op->infer) fail(n, "operator is not supported");
        produced_.assign(n.facts.size(), 0);
        InferContext c(g_, n, produced_, foldedElements_);
        op->infer(c);
        if (std::find(produced_.begin(), produced_.end(), 0) != produced_.end())
            fail(n, "node declares more outputs than the operator produces");
        const bool folded =
            std::all_of(n.values.begin(), n.values.end(), [](const auto& v) { return v.has_value(); });
        if (!folded && c.allInputsKnown()) fold(*op, c);
    }

    void fold(const Operator& op, InferContext& c) {
        const Node& n = c.node;
        for (const auto& f : n.facts)
            if (!concrete(f)) return;  // a value whose shape depends on S is computed at run time
        if (op.fold && op.fold(c)) return;
        const std::vector<const Value*> ins = c.inputValues();
        if (ins[0] && ins[0]->type != DType::Float32) return;  // integer data outside shape arithmetic stays
        if (!op.kernel) fail(n, "operator is not supported at run time");
        const KernelSetup ks = c.knownSetup();
        auto kernel = op.kernel(ks);
        if (kernel->stateSize() > size_t(kMaxArenaElements) ||
            kernel->scratchSize() > size_t(kMaxArenaElements))
            fail(n,
                 "the operator needs more than " + std::to_string(kMaxArenaElements) + " floats of memory");
        std::vector<std::vector<float>> outBufs;
        std::vector<float*> outPtrs;
        for (const auto& s : ks.outShapes) outBufs.emplace_back(size_t(product(s)));
        for (auto& b : outBufs) outPtrs.push_back(b.data());
        std::vector<const float*> inPtrs;
        for (auto* v : ins) inPtrs.push_back(v && v->type == DType::Float32 ? v->f.data() : nullptr);
        std::vector<float> state(kernel->stateSize()), scratch(kernel->scratchSize());
        kernel->initState(state.data());
        kernel->run(inPtrs.data(), outPtrs.data(), state.data(), scratch.data());
        for (size_t s = 0; s < outBufs.size(); ++s) {
            Value v;
            v.type = DType::Float32;
            v.shape = ks.outShapes[s];
            v.f = std::move(outBufs[s]);
            c.setValue(s, std::move(v));
        }
    }
};

}  // namespace

const Fact& InferContext::F(size_t i) const {
    if (!has(i)) fail(node, "required input " + std::to_string(i) + " is missing");
    return g_.fact(node.inputs[i]);
}

const Value* InferContext::V(size_t i) const {
    if (!has(i)) return nullptr;
    const auto& v = g_.value(node.inputs[i]);
    return v ? &*v : nullptr;
}

const Value& InferContext::need(size_t i, const char* what) const {
    const Value* v = V(i);
    if (!v)
        fail(node,
             std::string(what) + " must be known before running (a constant), but is computed at run time");
    return *v;
}

std::vector<Dim> InferContext::dimsOf(size_t i, const char* what) const {
    const Value& v = need(i, what);
    if (v.type != DType::Int64) fail(node, std::string(what) + " must be an integer tensor");
    return v.i;
}

std::vector<int64_t> InferContext::intsOf(size_t i, const char* what) const {
    std::vector<int64_t> r;
    for (auto x : dimsOf(i, what)) {
        if (!x.isFixed()) fail(node, std::string(what) + " depends on the streaming length");
        r.push_back(x.offset);
    }
    return r;
}

bool InferContext::allInputsKnown() const {
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (has(i) && !V(i)) return false;
    return true;
}

std::vector<const Value*> InferContext::inputValues() const {
    std::vector<const Value*> ins;
    for (size_t i = 0; i < node.inputs.size(); ++i) ins.push_back(V(i));
    return ins;
}

KernelSetup InferContext::knownSetup() const {
    KernelSetup ks;
    ks.node = &node;
    for (auto* v : inputValues()) {
        ks.inShapes.push_back(v ? v->shape : std::vector<int64_t>{});
        ks.known.push_back(v);
    }
    for (const auto& f : node.facts) ks.outShapes.push_back(concreteShape(f.shape, 0));
    return ks;
}

void InferContext::setFact(size_t slot, DType t, std::vector<Dim> shape) {
    if (slot >= node.facts.size()) fail(node, "node declares fewer outputs than the operator produces");
    checkShape(node, shape, t);
    node.facts[slot] = Fact{t, std::move(shape)};
    if (slot < produced_.size()) produced_[slot] = 1;
}

void InferContext::setValue(size_t slot, Value v) {
    if (slot >= node.facts.size()) fail(node, "node declares fewer outputs than the operator produces");
    checkShape(node, factOf(v).shape, v.type);
    // values computed here stay in memory with the graph: bound their sum, not only each one
    folded_ += int64_t(v.f.size() + v.i.size());
    if (folded_ > kMaxArenaElements)
        fail(node, "constants computed from the model hold more than " + std::to_string(kMaxArenaElements) +
                       " elements");
    node.facts[slot] = factOf(v);
    if (slot < produced_.size()) produced_[slot] = 1;
    node.values[slot] = std::move(v);
}

void InferContext::requireInputCount(size_t n) const {
    if (node.inputs.size() != n) fail(node, "operator has " + std::to_string(node.inputs.size()) + " inputs");
}

void InferContext::requireSameTypes(size_t first, size_t last) const {
    for (size_t i = first + 1; i < std::min(last, node.inputs.size()); ++i)
        if (has(first) && has(i) && F(i).type != F(first).type) fail(node, "inputs differ in element type");
}

// Kernels read float inputs only (an integer value reaches them as no data at all).
void InferContext::requireFloatInputs(size_t except) const {
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (i != except && has(i) && F(i).type != DType::Float32)
            fail(node, "input " + std::to_string(i) + " must be a float tensor");
}

void analyseGraph(GraphData& g) { Analyser(g).run(); }

}  // namespace nn
