// One descriptor per operator: how it infers its outputs' facts (and makes its attributes
// explicit), folds known inputs, streams along the time axis, which kernel runs it and whether its
// output can share its input's buffer. The analysis, the streaming transformation and the plan look
// the descriptor up once per node; the descriptors live by family in ops/.
#pragma once

#include "platform/nn/GraphData.h"
#include "platform/nn/kernels/Kernel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nn {

class InferContext;
class StreamContext;

// How a tensor streams: run h holds its frame h − delay along `axis`.
struct Stream {
    int axis = -1;      // the time axis; -1 for a tensor without one
    int64_t delay = 0;  // negative: zero frames of start padding still to come
    bool timed() const { return axis >= 0; }
};

struct Operator {
    const char* name;
    // Required: gives every output its fact (or value) through the context.
    void (*infer)(InferContext&) = nullptr;
    // Computes the outputs of a node whose inputs are all known; false leaves it to the kernel (float
    // data) or unfolded (integer data).
    bool (*fold)(InferContext&) = nullptr;
    // The streams of the outputs, rewriting the node's copy in the streaming graph; null: the outputs
    // read the inputs frame by frame (streamLocal).
    std::vector<Stream> (*stream)(StreamContext&) = nullptr;
    // The kernel for concrete shapes; null: the operator only folds (shape arithmetic).
    std::unique_ptr<Kernel> (*kernel)(const KernelSetup&) = nullptr;
    // True when the output holds the input's data in the same order, so the plan shares the buffer.
    bool (*view)(const GraphData&, const Node&) = nullptr;
};

// The descriptor of an operator type, or null when the engine has none.
const Operator* findOperator(const std::string& op);

// What a descriptor sees of its node during the analysis.
class InferContext {
public:
    InferContext(GraphData& g, Node& n, std::vector<char>& produced, int64_t& foldedElements)
        : node(n), g_(g), produced_(produced), folded_(foldedElements) {}

    Node& node;  // attributes may be made explicit
    int64_t opset() const { return g_.opset; }

    bool has(size_t i) const { return i < node.inputs.size() && node.inputs[i].node >= 0; }
    const Fact& F(size_t i) const;   // fails when the input is absent
    const Value* V(size_t i) const;  // null when absent or computed at run time
    const Value& need(size_t i, const char* what) const;
    std::vector<Dim> dimsOf(size_t i, const char* what) const;      // a known integer tensor
    std::vector<int64_t> intsOf(size_t i, const char* what) const;  // the same, independent of S
    bool allInputsKnown() const;
    std::vector<const Value*> inputValues() const;
    // A kernel's setup for the node's known inputs and its outputs' concrete shapes.
    KernelSetup knownSetup() const;

    void setFact(size_t slot, DType t, std::vector<Dim> shape);
    void setValue(size_t slot, Value v);

    // Refusals shared by several operators.
    void requireInputCount(size_t n) const;
    void requireSameTypes(size_t first, size_t last) const;  // inputs first .. last-1 that are present
    void requireFloatInputs(size_t except = SIZE_MAX) const;

private:
    GraphData& g_;
    std::vector<char>& produced_;
    int64_t& folded_;
};

// Descriptor lists by family (ops/*.cpp).
std::vector<Operator> elementwiseOperators();
std::vector<Operator> reshapeOperators();
std::vector<Operator> movementOperators();
std::vector<Operator> padSliceOperators();
std::vector<Operator> convolutionOperators();
std::vector<Operator> recurrenceOperators();
std::vector<Operator> productOperators();
std::vector<Operator> reductionOperators();
std::vector<Operator> shapeOperators();
std::vector<Operator> frameOperators();

}  // namespace nn
