// Small ONNX models written in memory for the engine's tests: graph inputs whose time axis is the
// symbolic dimension "S", nodes in order (named n0, n1, ...), and the last node's outputs as the
// graph's outputs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace nn::test {

inline constexpr int64_t S = -1;  // the streaming dimension in a shape

// One input of a node.
struct Arg {
    enum class Kind { Input, Node, Floats, Ints, Ints32, Bools, None };
    Kind kind = Kind::None;
    int index = 0;  // Input: the graph input; Node: the node (n0 = 0; -1 = the previous one)
    int slot = 0;
    std::vector<int64_t> dims;  // Floats, Ints, Bools: the shape
    std::vector<float> floats;  // Floats: the values; empty for random values in [-1, 1]
    std::vector<int64_t> ints;  // Ints, Ints32, Bools
};

Arg X(int input = 0);                                           // graph input "x", "x1", ...
Arg P(int slot = 0);                                            // output `slot` of the previous node
Arg Out(int node, int slot = 0);                                // output `slot` of node n<node>
Arg W(std::vector<int64_t> dims);                               // random floats of this shape
Arg F(std::vector<float> values, std::vector<int64_t> dims);    // floats of this shape
Arg F(float scalar);                                            // a float scalar
Arg I(std::vector<int64_t> values);                             // a 1-D int64 tensor
Arg I(std::vector<int64_t> values, std::vector<int64_t> dims);  // an int64 tensor ({} for a scalar)
Arg I32(std::vector<int64_t> values);                           // a 1-D int32 tensor
Arg B(std::vector<int64_t> values, std::vector<int64_t> dims);  // a bool tensor
Arg none();                                                     // an absent optional input

struct Attr {
    std::string name;
    std::variant<int64_t, float, std::string, std::vector<int64_t>, std::vector<float>,
                 std::vector<std::string>>
        value;
    Attr(std::string n, int v) : name(std::move(n)), value(int64_t(v)) {}
    Attr(std::string n, int64_t v) : name(std::move(n)), value(v) {}
    Attr(std::string n, double v) : name(std::move(n)), value(float(v)) {}
    Attr(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
    Attr(std::string n, std::initializer_list<int64_t> v)
        : name(std::move(n)), value(std::vector<int64_t>(v)) {}
    Attr(std::string n, std::vector<float> v) : name(std::move(n)), value(std::move(v)) {}
    Attr(std::string n, std::vector<std::string> v) : name(std::move(n)), value(std::move(v)) {}
};

class OnnxModel {
public:
    // Graph input "x" of this shape (S for the streaming dimension), or "x" and "x1".
    explicit OnnxModel(std::vector<int64_t> input, int opset = 17);
    OnnxModel(std::vector<int64_t> input, std::vector<int64_t> input1, int opset = 17);
    OnnxModel& node(const std::string& op, std::vector<Arg> inputs, std::vector<Attr> attrs = {},
                    int outputs = 1);
    // The graph's outputs, node outputs (Out); without this call, every output of the last node.
    OnnxModel& outputs(std::vector<Arg> outputs);

    // The serialised model; random values come from `seed`.
    std::string bytes(unsigned seed) const;
    const std::vector<std::vector<int64_t>>& inputShapes() const { return inputs_; }
    static std::string inputName(size_t i);

private:
    struct NodeSpec {
        std::string op;
        std::vector<Arg> inputs;
        std::vector<Attr> attrs;
        int outputs = 1;
    };
    std::vector<std::vector<int64_t>> inputs_;
    int opset_;
    std::vector<NodeSpec> nodes_;
    std::vector<Arg> outputs_;
};

}  // namespace nn::test
