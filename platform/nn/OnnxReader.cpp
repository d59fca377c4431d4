// Reads an ONNX model (protobuf) into the engine's own graph representation.
#include "platform/nn/GraphData.h"

#include <onnx/onnx_pb.h>

#include <cstring>
#include <unordered_map>

namespace nn {

namespace {

// An unnamed node is called after its operator and its position in the graph: an unnamed Relu at
// index 2 becomes "Relu_2".
std::string nodeName(const onnx::NodeProto& p, size_t index) {
    return p.name().empty() ? p.op_type() + "_" + std::to_string(index) : p.name();
}

// Converts a tensor to a Value: floats go to v.f, while INT64, INT32 and BOOL all widen to Int64
// and go to v.i as fixed Dims. The element count from the shape must match the stored data
// exactly, otherwise this throws. The text in where only prefixes error messages.
Value readTensor(const onnx::TensorProto& t, const std::string& where) {
    if (t.data_location() == onnx::TensorProto::EXTERNAL || t.external_data_size() > 0)
        throw Error(where + ": tensor '" + t.name() + "' uses external data, which is not supported");
    Value v;
    for (auto d : t.dims()) {
        if (d < 0) throw Error(where + ": tensor '" + t.name() + "' has a negative dimension");
        v.shape.push_back(d);
    }
    int64_t n = 0;
    // Rethrown so that the message also says which tensor had the bad shape.
    try {
        n = product(v.shape);  // checked before anything is sized from it
    } catch (const Error& e) {
        throw Error(where + ": tensor '" + t.name() + "': " + e.what());
    }
    const std::string& raw = t.raw_data();
    switch (t.data_type()) {
        case onnx::TensorProto::FLOAT:
            v.type = DType::Float32;
            v.f.resize(size_t(n));
            // A tensor carries its data either as packed bytes in raw_data or in a typed repeated
            // field. A tensor with zero elements has no raw bytes, so it takes the else branch and
            // passes there with a field size of 0.
            if (!raw.empty()) {
                // For shape 2 × 3, n is 6 and raw must hold exactly 24 bytes; this check is what
                // keeps the memcpy inside both buffers.
                if (raw.size() != size_t(n) * 4)
                    throw Error(where + ": tensor '" + t.name() + "' has the wrong data size");
                std::memcpy(v.f.data(), raw.data(), raw.size());
            } else {
                if (t.float_data_size() != n)
                    throw Error(where + ": tensor '" + t.name() + "' has the wrong data size");
                for (int64_t k = 0; k < n; ++k) v.f[size_t(k)] = t.float_data(int(k));
            }
            break;
        case onnx::TensorProto::INT64:
        case onnx::TensorProto::INT32:
        case onnx::TensorProto::BOOL: {
            v.type = DType::Int64;
            // Tested before the resize, so an oversized integer tensor fails without allocating
            // its Dims.
            if (n > kMaxIntegerElements)
                throw Error(where + ": tensor '" + t.name() + "' holds more than " +
                            std::to_string(kMaxIntegerElements) + " integers");
            v.i.resize(size_t(n));
            // Bytes per element in raw_data; the typed fields below don't use it.
            const int width = t.data_type() == onnx::TensorProto::INT64   ? 8
                              : t.data_type() == onnx::TensorProto::INT32 ? 4
                                                                          : 1;
            if (!raw.empty()) {
                if (raw.size() != size_t(n) * size_t(width))
                    throw Error(where + ": tensor '" + t.name() + "' has the wrong data size");
                for (int64_t k = 0; k < n; ++k) {
                    int64_t x = 0;
                    // Elements are copied out with memcpy because the bytes of a string need not
                    // be aligned for wider integers.
                    if (width == 8)
                        std::memcpy(&x, raw.data() + k * 8, 8);
                    else if (width == 4) {
                        // Going through int32_t keeps the sign: four 0xFF bytes become -1, not
                        // 4294967295.
                        int32_t y;
                        std::memcpy(&y, raw.data() + k * 4, 4);
                        x = y;
                    } else
                        x = raw[size_t(k)] != 0;
                    v.i[size_t(k)] = Dim::fixed(x);
                }
            } else if (t.data_type() == onnx::TensorProto::INT64) {
                if (t.int64_data_size() != n)
                    throw Error(where + ": tensor '" + t.name() + "' has the wrong data size");
                for (int64_t k = 0; k < n; ++k) v.i[size_t(k)] = Dim::fixed(t.int64_data(int(k)));
            } else {
                // INT32 and BOOL share the int32_data field, so one branch serves both.
                if (t.int32_data_size() != n)
                    throw Error(where + ": tensor '" + t.name() + "' has the wrong data size");
                for (int64_t k = 0; k < n; ++k) v.i[size_t(k)] = Dim::fixed(t.int32_data(int(k)));
            }
            break;
        }
        default:
            throw Error(where + ": tensor '" + t.name() + "' has element type " +
                        std::to_string(t.data_type()) + "; only float and integer tensors are supported");
    }
    return v;
}

// Copies the one field that matches the declared type and sets kind to say which member of the
// result is valid. Subgraphs and unknown kinds throw.
Attribute readAttribute(const onnx::AttributeProto& a, const std::string& where) {
    Attribute r;
    switch (a.type()) {
        case onnx::AttributeProto::INT:
            r.kind = Attribute::Kind::Int;
            r.i = a.i();
            break;
        case onnx::AttributeProto::FLOAT:
            r.kind = Attribute::Kind::Float;
            r.f = a.f();
            break;
        case onnx::AttributeProto::STRING:
            r.kind = Attribute::Kind::String;
            r.s = a.s();
            break;
        case onnx::AttributeProto::INTS:
            r.kind = Attribute::Kind::Ints;
            r.ints.assign(a.ints().begin(), a.ints().end());
            break;
        case onnx::AttributeProto::FLOATS:
            r.kind = Attribute::Kind::Floats;
            r.floats.assign(a.floats().begin(), a.floats().end());
            break;
        case onnx::AttributeProto::TENSOR:
            r.kind = Attribute::Kind::Tensor;
            r.tensor = readTensor(a.t(), where);
            break;
        case onnx::AttributeProto::STRINGS:
            r.kind = Attribute::Kind::String;
            break;  // only activations use them
        case onnx::AttributeProto::GRAPH:
        case onnx::AttributeProto::GRAPHS:
            throw Error(where + ": attribute '" + a.name() + "' holds a subgraph, which is not supported");
        default: throw Error(where + ": attribute '" + a.name() + "' has an unsupported kind");
    }
    // The list is folded into one comma-separated string, so {"Tanh", "Sigmoid"} is stored as
    // "Tanh,Sigmoid" under Kind::String.
    if (a.type() == onnx::AttributeProto::STRINGS)
        for (const auto& s : a.strings()) r.s += (r.s.empty() ? "" : ",") + s;
    return r;
}

}  // namespace

// Builds the graph in one pass: initializers become Const nodes, the remaining inputs become
// Source nodes, then operators are added in file order and outputs are resolved last. Anything
// unsupported or inconsistent throws Error, so a caller never receives a partial graph.
GraphData readOnnx(const void* bytes, size_t size) {
    onnx::ModelProto model;
    // ParseFromArray takes an int length, so the size is bounded before the cast.
    if (bytes == nullptr || size == 0 || size > size_t(INT32_MAX) || !model.ParseFromArray(bytes, int(size)))
        throw Error("the bytes do not hold an ONNX model");
    if (!model.has_graph()) throw Error("the ONNX model holds no graph");
    GraphData g;
    // Only the default operator domain, written as "" or "ai.onnx", sets the opset; if it is
    // listed more than once, the last entry wins.
    for (const auto& o : model.opset_import())
        if (o.domain().empty() || o.domain() == "ai.onnx") g.opset = o.version();
    const auto& gp = model.graph();

    // Maps a tensor name to the node and output slot that produce it. It is filled as nodes are
    // added, so a lookup finds only earlier producers. This forces the file to list nodes in
    // dependency order and rules out cycles.
    std::unordered_map<std::string, Outlet> byName;
    for (const auto& init : gp.initializer()) {
        Node n;
        n.name = init.name();
        n.op = "Const";
        n.outputNames = {init.name()};
        n.values.emplace_back(readTensor(init, "initializer '" + init.name() + "'"));
        byName[init.name()] = Outlet{g.addNode(std::move(n)), 0};
    }
    for (const auto& in : gp.input()) {
        if (byName.count(in.name())) continue;  // an initializer listed as input keeps its value
        Node n;
        n.name = in.name();
        n.op = "Source";
        n.outputNames = {in.name()};
        Fact f;
        const auto& tt = in.type().tensor_type();
        const int et = tt.elem_type();
        // Protobuf returns 0 for an element type that was not set, and such an input is accepted
        // as float.
        if (et != onnx::TensorProto::FLOAT && et != 0)
            throw Error("input '" + in.name() + "' is not a float tensor (element type " +
                        std::to_string(et) + ")");
        // A dimension without a number, whether named or blank, becomes a symbol; its name is not
        // read.
        for (const auto& d : tt.shape().dim())
            f.shape.push_back(d.has_dim_value() ? Dim::fixed(d.dim_value()) : Dim::symbol());
        n.facts.push_back(f);
        const int idx = g.addNode(std::move(n));
        g.inputs.push_back(idx);
        byName[in.name()] = Outlet{idx, 0};
    }
    int index = 0;
    for (const auto& np : gp.node()) {
        Node n;
        // The index advances for named nodes too, so a generated name reflects the position among
        // all nodes.
        n.name = nodeName(np, size_t(index++));
        n.op = np.op_type();
        const std::string where = "node '" + n.name + "' (" + n.op + ")";
        if (!np.domain().empty() && np.domain() != "ai.onnx")
            throw Error(where + ": operator domain '" + np.domain() + "' is not supported");
        // Applies to operators from the file only; the Const and Source nodes made above do not
        // pass through here.
        if (isEngineOperator(n.op)) throw Error(where + ": operator is not supported");
        for (const auto& a : np.attribute()) n.attrs[a.name()] = readAttribute(a, where);
        for (const auto& iname : np.input()) {
            // An empty name marks an optional input left out. The -1 placeholder keeps later
            // inputs in position: for "x", "", "y", y stays at index 2.
            if (iname.empty()) {
                n.inputs.push_back(Outlet{-1, 0});
                continue;
            }
            auto it = byName.find(iname);
            if (it == byName.end())
                throw Error(where + ": input '" + iname + "' is not produced by any node before it");
            n.inputs.push_back(it->second);
        }
        n.outputCount = np.output_size();
        n.outputNames.assign(np.output().begin(), np.output().end());
        const int idx = g.addNode(std::move(n));
        // Outputs are registered after the inputs were resolved, so a node can't consume its own
        // result. An unnamed output gets no entry but still counts as a slot, so the outputs after
        // it keep their numbers. Names come from np because n has been moved from.
        for (int s = 0; s < np.output_size(); ++s)
            if (!np.output(s).empty()) byName[np.output(s)] = Outlet{idx, s};
    }
    // An output may also refer directly to an input or initializer, since those are in the map
    // too. g.outputs and g.outputNames grow together and share indices.
    for (const auto& out : gp.output()) {
        auto it = byName.find(out.name());
        if (it == byName.end()) throw Error("graph output '" + out.name() + "' is not produced by any node");
        g.outputs.push_back(it->second);
        g.outputNames.push_back(out.name());
    }
    return g;
}

}  // namespace nn
