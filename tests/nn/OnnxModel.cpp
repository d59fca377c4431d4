/*
 * Stores a small ONNX model as plain descriptions and turns it into serialised protobuf bytes. The
 * free functions build node arguments, node() and outputs() only record what they are given, and
 * bytes() does the work: it names tensors, resolves references between nodes and turns constant
 * arguments into initializers. Random constants come from one generator, seeded afresh in bytes()
 * and drawn in node and argument order, so two models with the same sequence of random arguments
 * get the same values from the same seed. Nodes have to be added in execution order, because an
 * argument may refer only to an earlier node.
 */
#include "OnnxModel.h"

#include <onnx/onnx_pb.h>

#include <random>
#include <stdexcept>

namespace nn::test {

namespace {
Arg make(Arg::Kind kind, int index = 0, int slot = 0) {
    Arg a;
    a.kind = kind;
    a.index = index;
    a.slot = slot;
    return a;
}
Arg constant(Arg::Kind kind, std::vector<int64_t> dims, std::vector<float> floats,
             std::vector<int64_t> ints) {
    Arg a = make(kind);
    a.dims = std::move(dims);
    a.floats = std::move(floats);
    a.ints = std::move(ints);
    return a;
}
}  // namespace

Arg X(int input) { return make(Arg::Kind::Input, input); }
// The -1 is resolved only in bytes(), against the node that holds the argument, so P() means a
// different producer in each node.
Arg P(int slot) { return make(Arg::Kind::Node, -1, slot); }
Arg Out(int node, int slot) { return make(Arg::Kind::Node, node, slot); }
// Empty floats are the mark for random values; bytes() draws as many as the shape needs.
Arg W(std::vector<int64_t> dims) { return constant(Arg::Kind::Floats, std::move(dims), {}, {}); }
Arg F(std::vector<float> values, std::vector<int64_t> dims) {
    return constant(Arg::Kind::Floats, std::move(dims), std::move(values), {});
}
// With no dimensions the element count in bytes() stays at 1, so exactly this one value is
// written.
Arg F(float scalar) { return constant(Arg::Kind::Floats, {}, {scalar}, {}); }
Arg I(std::vector<int64_t> values) {
    const int64_t n = int64_t(values.size());
    return constant(Arg::Kind::Ints, {n}, {}, std::move(values));
}
Arg I(std::vector<int64_t> values, std::vector<int64_t> dims) {
    return constant(Arg::Kind::Ints, std::move(dims), {}, std::move(values));
}
Arg I32(std::vector<int64_t> values) {
    const int64_t n = int64_t(values.size());
    return constant(Arg::Kind::Ints32, {n}, {}, std::move(values));
}
Arg B(std::vector<int64_t> values, std::vector<int64_t> dims) {
    return constant(Arg::Kind::Bools, std::move(dims), {}, std::move(values));
}
// Keeps the place of an omitted optional input, so the arguments after it stay at their positions.
Arg none() { return Arg{}; }

std::string OnnxModel::inputName(size_t i) {
    return i == 0 ? "x" : std::string("x").append(std::to_string(i));
}

OnnxModel::OnnxModel(std::vector<int64_t> input, int opset) : inputs_{std::move(input)}, opset_(opset) {}
OnnxModel::OnnxModel(std::vector<int64_t> input, std::vector<int64_t> input1, int opset)
    : inputs_{std::move(input), std::move(input1)}, opset_(opset) {}

// Nothing is checked here; a reference to a later node is reported only when bytes() runs.
OnnxModel& OnnxModel::node(const std::string& op, std::vector<Arg> inputs, std::vector<Attr> attrs,
                           int outputs) {
    nodes_.push_back(NodeSpec{op, std::move(inputs), std::move(attrs), outputs});
    return *this;
}

// Replaces an earlier list. bytes() reads index and slot as they stand, so the entries need
// absolute node numbers, as from Out, not P.
OnnxModel& OnnxModel::outputs(std::vector<Arg> outputs) {
    outputs_ = std::move(outputs);
    return *this;
}

namespace {
// Built with append: gcc 12 warns falsely about "literal" + std::string.
std::string named(char prefix, int64_t number) {
    return std::string(1, prefix).append(std::to_string(number));
}
std::string outputName(int node, int slot) {
    return named('n', node).append("_").append(std::to_string(slot));
}

// std::visit needs a call operator for each alternative of Attr::value. Each one sets the type
// along with the value, because ONNX readers use the type to find the field that holds it.
struct AttrWriter {
    onnx::AttributeProto& a;
    void operator()(int64_t v) const {
        a.set_type(onnx::AttributeProto::INT);
        a.set_i(v);
    }
    void operator()(float v) const {
        a.set_type(onnx::AttributeProto::FLOAT);
        a.set_f(v);
    }
    void operator()(const std::string& v) const {
        a.set_type(onnx::AttributeProto::STRING);
        a.set_s(v);
    }
    void operator()(const std::vector<int64_t>& v) const {
        a.set_type(onnx::AttributeProto::INTS);
        for (auto x : v) a.add_ints(x);
    }
    void operator()(const std::vector<float>& v) const {
        a.set_type(onnx::AttributeProto::FLOATS);
        for (auto x : v) a.add_floats(x);
    }
    void operator()(const std::vector<std::string>& v) const {
        a.set_type(onnx::AttributeProto::STRINGS);
        for (const auto& x : v) a.add_strings(x);
    }
};
}  // namespace

std::string OnnxModel::bytes(unsigned seed) const {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    onnx::ModelProto model;
    model.set_ir_version(8);
    model.add_opset_import()->set_version(opset_);
    auto* graph = model.mutable_graph();
    graph->set_name("test");
    for (size_t i = 0; i < inputs_.size(); ++i) {
        auto* in = graph->add_input();
        in->set_name(inputName(i));
        auto* tt = in->mutable_type()->mutable_tensor_type();
        tt->set_elem_type(onnx::TensorProto::FLOAT);
        for (auto d : inputs_[i]) {
            auto* dim = tt->mutable_shape()->add_dim();
            // A named dimension leaves the length open, while a number would tie the graph to one
            // count of frames.
            if (d == S)
                dim->set_dim_param("S");
            else
                dim->set_dim_value(d);
        }
    }
    // Counts over the whole graph, not per node, so the initializer names c0, c1, ... stay unique.
    int constants = 0;
    for (size_t k = 0; k < nodes_.size(); ++k) {
        const NodeSpec& spec = nodes_[k];
        auto* n = graph->add_node();
        n->set_op_type(spec.op);
        n->set_name(named('n', int64_t(k)));
        for (const Arg& a : spec.inputs) {
            switch (a.kind) {
                case Arg::Kind::None: n->add_input(""); break;
                case Arg::Kind::Input: n->add_input(inputName(size_t(a.index))); break;
                case Arg::Kind::Node: {
                    // In node 3, P() gives 3 - 1 = 2, while Out(1) stays 1.
                    const int from = a.index < 0 ? int(k) + a.index : a.index;
                    // Node 0 has no predecessor, so P() there gives -1 and throws too. ONNX wants
                    // its nodes in topological order.
                    if (from < 0 || from >= int(k)) throw std::logic_error("argument refers to a later node");
                    n->add_input(outputName(from, a.slot));
                    break;
                }
                case Arg::Kind::Floats:
                case Arg::Kind::Ints:
                case Arg::Kind::Ints32:
                case Arg::Kind::Bools: {
                    const std::string name = named('c', constants++);
                    auto* t = graph->add_initializer();
                    t->set_name(name);
                    for (auto d : a.dims) t->add_dims(d);
                    int64_t count = 1;
                    for (auto d : a.dims) count *= d;
                    if (a.kind == Arg::Kind::Floats) {
                        t->set_data_type(onnx::TensorProto::FLOAT);
                        // at() throws if there are fewer values than the shape needs; surplus
                        // values are left out.
                        for (int64_t q = 0; q < count; ++q)
                            t->add_float_data(a.floats.empty() ? dist(rng) : a.floats.at(size_t(q)));
                    } else if (a.kind == Arg::Kind::Ints) {
                        t->set_data_type(onnx::TensorProto::INT64);
                        for (auto v : a.ints) t->add_int64_data(v);
                    } else if (a.kind == Arg::Kind::Ints32) {
                        t->set_data_type(onnx::TensorProto::INT32);
                        for (auto v : a.ints) t->add_int32_data(int32_t(v));
                    } else {
                        // ONNX keeps bool elements in the int32 field; any non-zero value is
                        // stored as 1.
                        t->set_data_type(onnx::TensorProto::BOOL);
                        for (auto v : a.ints) t->add_int32_data(v != 0);
                    }
                    n->add_input(name);
                    break;
                }
            }
        }
        for (int s = 0; s < spec.outputs; ++s) n->add_output(outputName(int(k), s));
        for (const Attr& attr : spec.attrs) {
            auto* a = n->add_attribute();
            a->set_name(attr.name);
            std::visit(AttrWriter{*a}, attr.value);
        }
    }
    std::vector<std::string> outs;
    for (const Arg& a : outputs_) outs.push_back(outputName(a.index, a.slot));
    // The default takes every output of the last node, so the model needs at least one node here.
    if (outs.empty())
        for (int s = 0; s < nodes_.back().outputs; ++s) outs.push_back(outputName(int(nodes_.size()) - 1, s));
    for (const auto& name : outs) {
        auto* out = graph->add_output();
        out->set_name(name);
        // Only the element type is declared for an output, not its shape.
        out->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    }
    std::string bytes;
    model.SerializeToString(&bytes);
    return bytes;
}

}  // namespace nn::test
