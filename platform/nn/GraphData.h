// Internal graph representation shared by the reader, the analysis, the streaming
// transformation and the plan builder.
#pragma once

#include "platform/nn/nn.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nn {

// A value known at analysis time: float data, or int64 entries that may depend on S.
struct Value {
    DType type = DType::Float32;
    std::vector<int64_t> shape;  // concrete
    std::vector<float> f;        // Float32
    std::vector<Dim> i;          // Int64 (each entry a·S + b)
    int64_t count() const;
    bool intsFixed() const;
    std::vector<int64_t> fixedInts() const;  // throws if an entry depends on S
};

// One attribute of a node (the subset of ONNX attribute kinds the engine reads).
struct Attribute {
    enum class Kind { Int, Float, String, Ints, Floats, Tensor } kind = Kind::Int;
    int64_t i = 0;
    float f = 0.0f;
    std::string s;
    std::vector<int64_t> ints;
    std::vector<float> floats;
    Value tensor;
};

// Streaming annotations added by the streaming transformation.
struct StreamInfo {
    int64_t stateFrames = 0;  // convolution: input frames kept from earlier runs
    bool recurrent = false;   // recurrence carrying its state between runs
    int64_t skipFrames = 0;   // recurrence: runs before its input's first frame, which leave the state alone
};

// Operators the streaming transformation adds (attribute "frames"); a model may not name them.
inline constexpr const char* kFrameDelayOp =
    "FrameDelay";  // the input of `frames` runs earlier, zeros before
inline constexpr const char* kStartGateOp =
    "StartGate";  // zeros during the first `frames` runs, then the input
// True for the engine's own operators: graph inputs, constants and the two above.
bool isEngineOperator(const std::string& op);

struct Node {
    std::string name;
    std::string op;              // ONNX op type; "Source" for graph inputs, "Const" for constants
    std::vector<Outlet> inputs;  // node == -1 marks an absent optional input
    int outputCount = 1;
    std::vector<std::string> outputNames;
    std::map<std::string, Attribute> attrs;
    std::vector<Fact> facts;                   // per output, after analysis
    std::vector<std::optional<Value>> values;  // per output, when known at analysis time
    StreamInfo stream;
    bool reluAfter = false;  // plan optimisation: a convolution that applies the following Relu itself

    bool hasAttr(const std::string& k) const { return attrs.count(k) != 0; }
    int64_t attrInt(const std::string& k, int64_t def) const;
    float attrFloat(const std::string& k, float def) const;
    std::string attrString(const std::string& k, const std::string& def) const;
    std::vector<int64_t> attrInts(const std::string& k, std::vector<int64_t> def = {}) const;
    std::vector<float> attrFloats(const std::string& k) const;
    std::string label() const;  // "node 'name' (Op)"
};

struct GraphData {
    std::vector<Node> nodes;
    std::vector<int> inputs;  // Source node indices, in input order
    std::vector<Outlet> outputs;
    std::vector<std::string> outputNames;
    int64_t opset = 17;
    bool analysed = false;
    bool streaming = false;
    int64_t outputDelay = 0;  // streaming: run h gives frame h − outputDelay of the whole sequence

    int addNode(Node n);
    const Fact& fact(Outlet o) const { return nodes[size_t(o.node)].facts[size_t(o.slot)]; }
    const std::optional<Value>& value(Outlet o) const { return nodes[size_t(o.node)].values[size_t(o.slot)]; }
    std::vector<int> topoOrder() const;  // nodes reachable from the outputs, inputs first
};

[[noreturn]] void fail(const Node& n, const std::string& what);

// Shape analysis and constant folding (Analysis.cpp).
void analyseGraph(GraphData& g);
// Evaluation of one node on known values (Analysis.cpp); returns false when it cannot.
bool foldNode(const Node& n, const std::vector<const Value*>& in, std::vector<Value>& out);

// Size limits for models that come from outside: far above any real network, low enough that no
// count, offset or byte size built from them can overflow and no allocation can exhaust memory.
inline constexpr int64_t kMaxTensorElements = int64_t(1) << 26;   // elements per tensor
inline constexpr int64_t kMaxArenaElements = int64_t(1) << 28;    // floats per plan (arena + state + scratch)
inline constexpr int64_t kMaxIntegerElements = int64_t(1) << 20;  // per integer (shape or index) tensor
inline constexpr int64_t kMaxDimValue = int64_t(1) << 40;         // |coefficient| and |offset| of a dimension

// Overflow-checked integer arithmetic; throws Error on overflow, a zero divisor or INT64_MIN / -1.
int64_t checkedAdd(int64_t a, int64_t b);
int64_t checkedMul(int64_t a, int64_t b);
int64_t checkedDiv(int64_t a, int64_t b);  // truncating
int64_t checkedMod(int64_t a, int64_t b);  // remainder with the sign of a
int64_t floorDiv(int64_t a, int64_t b);

// Shape helpers.
std::vector<int64_t> concreteShape(const std::vector<Dim>& s, int64_t symbolValue);
// Element count; throws Error for a negative dimension or more than kMaxTensorElements elements.
int64_t product(const std::vector<int64_t>& s);
std::vector<int64_t> stridesOf(const std::vector<int64_t>& s);
int64_t normAxis(int64_t axis, size_t rank, const Node& n);

// Reads an ONNX model (OnnxReader.cpp).
GraphData readOnnx(const void* bytes, size_t size);

}  // namespace nn
