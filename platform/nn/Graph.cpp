// The editable graph of the public interface: reading, declaring, analysing, streaming and
// extending a model.
#include "platform/nn/GraphData.h"
#include "platform/nn/Streaming.h"
#include "platform/nn/nn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace nn {

// A coefficient of 1 is left out and a negative offset brings its own minus sign: coefficient 2
// with offset -3 prints 2S-3, coefficient 0 with offset 7 prints 7.
std::string toString(const Dim& d) {
    if (d.coef == 0) return std::to_string(d.offset);
    std::string s = d.coef == 1 ? std::string("S") : std::to_string(d.coef) + "S";
    if (d.offset > 0)
        s += "+" + std::to_string(d.offset);
    else if (d.offset < 0)
        s += std::to_string(d.offset);
    return s;
}

// Every dimension is followed by a comma, so a float shape [1, S+2] prints as 1,S+2,F32 and a
// scalar as F32.
std::string toString(const Fact& f) {
    std::string s;
    for (const auto& d : f.shape) s += toString(d) + ",";
    return s + (f.type == DType::Float32 ? "F32" : "I64");
}

// ---------------------------------------------------------------- Graph

Graph::Graph() : d_(std::make_unique<GraphData>()) {}
// A copy clones the whole GraphData, so editing one graph leaves the other alone. The source is
// dereferenced and must still own its data, which a moved-from graph does not.
Graph::Graph(const Graph& o) : d_(std::make_unique<GraphData>(*o.d_)) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(const Graph& o) {
    d_ = std::make_unique<GraphData>(*o.d_);
    return *this;
}
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;

Graph Graph::fromOnnx(const void* bytes, size_t size) {
    Graph g;
    *g.d_ = readOnnx(bytes, size);
    return g;
}

void Graph::setInputFact(size_t i, const Fact& fact) {
    if (i >= d_->inputs.size()) throw Error("input " + std::to_string(i) + " does not exist");
    if (fact.type != DType::Float32)
        throw Error("input " + std::to_string(i) + ": only float inputs are supported");
    // The new fact replaces whatever the Source node held, and clearing analysed marks the facts
    // derived from the old one as out of date.
    Node& n = d_->nodes[size_t(d_->inputs[i])];
    n.facts = {fact};
    d_->analysed = false;
}

// The names are resolved into a separate list first, so an unknown name throws with the inputs
// unchanged. The given order becomes the input order.
void Graph::setInputNames(const std::vector<std::string>& names) {
    std::vector<int> sel;
    for (const auto& name : names) {
        int found = -1;
        for (size_t k = 0; k < d_->nodes.size(); ++k)
            if (d_->nodes[k].op == "Source" && d_->nodes[k].name == name) found = int(k);
        if (found < 0) throw Error("the graph has no input named '" + name + "'");
        sel.push_back(found);
    }
    d_->inputs = sel;
}

void Graph::setOutputNames(const std::vector<std::string>& names) {
    std::vector<Outlet> sel;
    for (const auto& name : names) {
        Outlet found;
        // Current output names are tried before the nodes' own output names, so a name already
        // given to an output keeps its outlet even if a node uses the same name.
        for (size_t k = 0; k < d_->outputs.size() && found.node < 0; ++k)
            if (d_->outputNames[k] == name) found = d_->outputs[k];
        for (size_t k = 0; k < d_->nodes.size() && found.node < 0; ++k)
            for (size_t s = 0; s < d_->nodes[k].outputNames.size(); ++s)
                if (d_->nodes[k].outputNames[s] == name) found = Outlet{int(k), int(s)};
        if (found.node < 0) throw Error("the graph has no output named '" + name + "'");
        sel.push_back(found);
    }
    d_->outputs = sel;
    d_->outputNames = names;
}

// The type check has to follow the analysis, which fills in the facts it reads.
void Graph::analyse() {
    analyseGraph(*d_);
    for (size_t k = 0; k < d_->outputs.size(); ++k)
        if (d_->fact(d_->outputs[k]).type != DType::Float32)
            throw Error("output '" + d_->outputNames[k] + "' is not a float tensor");
}

// Works on a copy, analysed if need be, so this graph keeps its own form. A graph that is already
// streaming is returned as a plain copy and not transformed twice.
Graph Graph::toStreaming() const {
    if (d_->streaming) return *this;
    GraphData analysed = *d_;
    if (!analysed.analysed) analyseGraph(analysed);
    Graph g;
    *g.d_ = makeStreaming(analysed);
    return g;
}

size_t Graph::inputCount() const { return d_->inputs.size(); }
size_t Graph::outputCount() const { return d_->outputs.size(); }
std::string Graph::inputName(size_t i) const { return d_->nodes.at(size_t(d_->inputs.at(i))).name; }
std::string Graph::outputName(size_t i) const { return d_->outputNames.at(i); }

Fact Graph::inputFact(size_t i) const {
    const Node& n = d_->nodes.at(size_t(d_->inputs.at(i)));
    return n.facts.empty() ? Fact{} : n.facts[0];
}

Fact Graph::outputFact(size_t i) const {
    const Outlet o = d_->outputs.at(i);
    const Node& n = d_->nodes.at(size_t(o.node));
    if (size_t(o.slot) >= n.facts.size())
        throw Error("output '" + d_->outputNames.at(i) + "' has not been analysed");
    return n.facts[size_t(o.slot)];
}

Outlet Graph::output(size_t i) const { return d_->outputs.at(i); }
int64_t Graph::outputDelay() const { return d_->outputDelay; }

namespace {
// Bounds-checks an outlet supplied by a caller. Slot 0 is accepted even when a node's output count
// is 0.
void checkOutlet(const GraphData& g, Outlet o) {
    if (o.node < 0 || size_t(o.node) >= g.nodes.size() || o.slot < 0 ||
        o.slot >= std::max(1, g.nodes[size_t(o.node)].outputCount))
        throw Error("outlet does not exist");
}
}  // namespace

// Builds a reduction with the axis as an attribute and keepdims set, so the reduced axis stays
// with size 1. The node is appended after its input, which keeps the inputs-first storage order
// that topoOrder relies on.
Outlet Graph::addReduce(const std::string& name, ReduceOp op, Outlet input, int axis) {
    checkOutlet(*d_, input);
    Node n;
    n.name = name;
    n.op = op == ReduceOp::Max ? "ReduceMax" : "ReduceSum";
    n.inputs = {input};
    Attribute axes;
    axes.kind = Attribute::Kind::Ints;
    axes.ints = {axis};
    n.attrs["axes"] = axes;
    Attribute keep;
    keep.i = 1;
    n.attrs["keepdims"] = keep;
    n.outputNames = {name};
    const int idx = d_->addNode(std::move(n));
    if (d_->analysed) analyseGraph(*d_);
    return Outlet{idx, 0};
}

// The element count must equal the product of the shape: [2, 3] needs 6 values and an empty shape
// needs 1.
Outlet Graph::addConst(const std::string& name, Tensor value) {
    if (product(value.shape) != int64_t(value.data.size()))
        throw Error("constant '" + name + "': data does not match its shape");
    Node n;
    n.name = name;
    n.op = "Const";
    n.outputNames = {name};
    Value v;
    v.type = DType::Float32;
    v.shape = std::move(value.shape);
    v.f = std::move(value.data);
    n.values.emplace_back(std::move(v));
    const int idx = d_->addNode(std::move(n));
    if (d_->analysed) analyseGraph(*d_);
    return Outlet{idx, 0};
}

Outlet Graph::addMul(const std::string& name, Outlet a, Outlet b) {
    checkOutlet(*d_, a);
    checkOutlet(*d_, b);
    Node n;
    n.name = name;
    n.op = "Mul";
    n.inputs = {a, b};
    n.outputNames = {name};
    const int idx = d_->addNode(std::move(n));
    if (d_->analysed) analyseGraph(*d_);
    return Outlet{idx, 0};
}

// An outlet without a name of its own takes its node's name. Both lists are replaced together, so
// they keep the same length.
void Graph::setOutputs(const std::vector<Outlet>& outputs) {
    std::vector<std::string> names;
    for (auto o : outputs) {
        checkOutlet(*d_, o);
        const Node& n = d_->nodes[size_t(o.node)];
        names.push_back(size_t(o.slot) < n.outputNames.size() && !n.outputNames[size_t(o.slot)].empty()
                            ? n.outputNames[size_t(o.slot)]
                            : n.name);
    }
    d_->outputs = outputs;
    d_->outputNames = names;
}

// The map yields the names in sorted order. Nodes that no output reaches are counted too.
std::vector<std::pair<std::string, int>> Graph::operatorCounts() const {
    std::map<std::string, int> counts;
    for (const auto& n : d_->nodes)
        if (n.op != "Source" && n.op != "Const") ++counts[n.op];
    return {counts.begin(), counts.end()};
}

}  // namespace nn
