/*
 * Holds the editable graph, compiles it into a plan and executes that plan. A Graph is loaded from
 * ONNX, given input facts and output choices, analysed, and made streaming if its shapes depend on
 * the stream length. Plan works on its own copy: it folds and fuses nodes, then turns what remains
 * into kernels in topological order, with offsets into a shared arena, state and scratch. Runner
 * owns that memory for one stream, and each run copies the inputs in and calls the kernels in
 * order. The plan itself is constant, so several runners can share it while their states stay
 * separate.
 */
#include "platform/nn/nn.h"

#include "platform/nn/GraphData.h"
#include "platform/nn/Kernels.h"
#include "platform/nn/Streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace nn {

// Writes a dimension as coef * S + offset: coefficient 2 with offset -3 gives "2S-3", coefficient
// 1 with offset 4 gives "S+4", and coefficient 0 gives the plain number. A negative offset brings
// its own sign.
std::string toString(const Dim& d) {
    if (d.coef == 0) return std::to_string(d.offset);
    std::string s = d.coef == 1 ? std::string("S") : std::to_string(d.coef) + "S";
    if (d.offset > 0)
        s += "+" + std::to_string(d.offset);
    else if (d.offset < 0)
        s += std::to_string(d.offset);
    return s;
}

// Dimensions come first, each followed by a comma, then the type: a float tensor of 1 by S reads
// "1,S,F32".
std::string toString(const Fact& f) {
    std::string s;
    for (const auto& d : f.shape) s += toString(d) + ",";
    return s + (f.type == DType::Float32 ? "F32" : "I64");
}

// ---------------------------------------------------------------- Graph

Graph::Graph() : d_(std::make_unique<GraphData>()) {}
// Copies the whole graph data, so later edits to one graph do not reach the other.
Graph::Graph(const Graph& o) : d_(std::make_unique<GraphData>(*o.d_)) {}
// A moved-from graph holds no data: it may be assigned to or destroyed, but its other methods
// would dereference null.
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(const Graph& o) {
    // The copy is finished before the old data is released, which also makes self-assignment work.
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

// Replaces the input's declared shape and marks the analysis as stale, since shapes derived from
// the old fact may no longer hold.
void Graph::setInputFact(size_t i, const Fact& fact) {
    if (i >= d_->inputs.size()) throw Error("input " + std::to_string(i) + " does not exist");
    if (fact.type != DType::Float32)
        throw Error("input " + std::to_string(i) + ": only float inputs are supported");
    Node& n = d_->nodes[size_t(d_->inputs[i])];
    n.facts = {fact};
    d_->analysed = false;
}

// Selects and orders the inputs by the names of Source nodes. The selection is replaced only after
// every name has been found, so a failed call leaves the old one in place. A Source left out is
// accepted here, but the plan rejects it if an output still depends on it.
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

// Looks among the current outputs first, then among the named results of all nodes, so an
// intermediate value can become an output. As with the inputs, nothing changes if a name is
// missing.
void Graph::setOutputNames(const std::vector<std::string>& names) {
    std::vector<Outlet> sel;
    for (const auto& name : names) {
        Outlet found;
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

void Graph::analyse() {
    analyseGraph(*d_);
    // Output types are known only after the analysis, so this check has to follow it.
    for (size_t k = 0; k < d_->outputs.size(); ++k)
        if (d_->fact(d_->outputs[k]).type != DType::Float32)
            throw Error("output '" + d_->outputNames[k] + "' is not a float tensor");
}

// Leaves this graph untouched: a missing analysis is done on a copy. A graph that is already
// streaming is returned as a plain copy.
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

// Gives a default Fact when the input has not been declared, whereas outputFact throws when there
// is no analysis to read from.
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
void checkOutlet(const GraphData& g, Outlet o) {
    // A node counts as having at least one output, so slot 0 is accepted even when its output
    // count is 0.
    if (o.node < 0 || size_t(o.node) >= g.nodes.size() || o.slot < 0 ||
        o.slot >= std::max(1, g.nodes[size_t(o.node)].outputCount))
        throw Error("outlet does not exist");
}
}  // namespace

// Appends a reduction over one axis that keeps the axis with size 1. As in the other add methods,
// a graph already analysed is analysed again, so that the new node has its facts at once;
// otherwise that waits for analyse. The node does not become an output until setOutputs or
// setOutputNames selects it.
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

Outlet Graph::addConst(const std::string& name, Tensor value) {
    // The shape's product must match the element count, because consumers size their reads by the
    // shape.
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

// Names each output after its slot, or after its node when the slot has no name. All outlets are
// checked before the selection is replaced.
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

// Counts all nodes in the graph, including those that no output depends on. The map returns the
// operators sorted by name.
std::vector<std::pair<std::string, int>> Graph::operatorCounts() const {
    std::map<std::string, int> counts;
    for (const auto& n : d_->nodes)
        if (n.op != "Source" && n.op != "Const") ++counts[n.op];
    return {counts.begin(), counts.end()};
}

// ---------------------------------------------------------------- Plan

struct Step {
    std::unique_ptr<Kernel> kernel;
    std::vector<int>
        inputs;  // buffer reference per input: >= 0 runner buffer, <= -2 constant (-2 - index), -1 none
    std::vector<int> outputs;  // runner buffer per output
    // Start of this kernel's part of the runner's state vector.
    size_t stateOffset = 0;
};

// Everything a runner needs and never changes: constants, layout and kernels. References to data
// use the numbering described in Step, so no pointer is fixed until a runner has allocated its
// arena.
struct PlanData {
    std::vector<std::vector<float>> constants;
    std::vector<size_t> bufferOffsets;  // into the runner's arena
    size_t arenaSize = 0;
    size_t stateSize = 0;
    size_t scratchSize = 0;
    std::vector<Step> steps;
    std::vector<int> inputBuffers;
    std::vector<int> outputRefs;
    std::vector<std::vector<int64_t>> inputShapes, outputShapes;
    int64_t outputDelay = 0;
};

namespace {

// How many reachable consumers each node has; graph outputs count as two, so they are never fused away.
std::map<int, int> useCounts(const GraphData& g, const std::vector<int>& order) {
    std::map<int, int> uses;
    // Counts edges rather than nodes: a Mul that takes the same value twice adds two uses.
    for (int k : order)
        for (auto in : g.nodes[size_t(k)].inputs)
            if (in.node >= 0) ++uses[in.node];
    for (auto o : g.outputs) uses[o.node] += 2;
    return uses;
}

// Inference batch normalisation after a convolution whose output feeds nothing else is folded into
// the convolution's weights and bias.
void foldBatchNorms(GraphData& g) {
    // The order is taken before any node is added, so the loop visits only the nodes that were
    // there at the start.
    const auto order = g.topoOrder();
    auto uses = useCounts(g, order);
    for (int k : order) {
        Node& bn = g.nodes[size_t(k)];
        if (bn.op != "BatchNormalization" || bn.outputCount != 1 || bn.inputs.size() != 5) continue;
        const int pc = bn.inputs[0].node;
        Node& conv = g.nodes[size_t(pc)];
        // The convolution must have no other reader, since that reader would see the normalised
        // values instead of the raw ones.
        if (conv.op != "Conv" || uses[pc] != 1 || conv.values.at(0).has_value()) continue;
        bool known =
            g.value(conv.inputs[1]).has_value() &&
            (conv.inputs.size() < 3 || conv.inputs[2].node < 0 || g.value(conv.inputs[2]).has_value());
        for (size_t i = 1; i < 5; ++i)
            known = known && bn.inputs[i].node >= 0 && g.value(bn.inputs[i]).has_value();
        if (!known) continue;
        const auto& scale = g.value(bn.inputs[1])->f;
        const auto& shift = g.value(bn.inputs[2])->f;
        const auto& mean = g.value(bn.inputs[3])->f;
        const auto& var = g.value(bn.inputs[4])->f;
        const float eps = bn.attrFloat("epsilon", 1e-5f);
        // Works on a copy of the weights, because another node may read the same constant.
        Value w = *g.value(conv.inputs[1]);
        const size_t outCh = size_t(w.shape.at(0));
        if (scale.size() != outCh) continue;
        Value b;
        b.type = DType::Float32;
        b.shape = {int64_t(outCh)};
        b.f.assign(outCh, 0.0f);
        if (conv.inputs.size() >= 3 && conv.inputs[2].node >= 0) b.f = g.value(conv.inputs[2])->f;
        const size_t per = w.f.size() / outCh;
        for (size_t m = 0; m < outCh; ++m) {
            // Normalising w·x + b gives a * (w·x + b - mean) + shift, so the weights scale by a
            // and the bias becomes (b - mean) * a + shift. Leaving epsilon aside, scale 3,
            // variance 4, mean 1, shift 0.5 and bias 2 give a = 1.5 and a new bias of 2.
            const float a = scale[m] / std::sqrt(var[m] + eps);
            for (size_t q = 0; q < per; ++q) w.f[m * per + q] *= a;
            b.f[m] = (b.f[m] - mean[m]) * a + shift[m];
        }
        // The shape and value are filled in by hand because the analysis is not run again after
        // folding.
        auto addConst = [&](Value v, const std::string& name) {
            Node c;
            c.name = name;
            c.op = "Const";
            Fact f;
            for (auto d : v.shape) f.shape.push_back(Dim::fixed(d));
            c.facts = {f};
            c.values.emplace_back(std::move(v));
            return Outlet{g.addNode(std::move(c)), 0};
        };
        const std::string convName = conv.name;  // addNode may move the nodes
        const Outlet wo = addConst(std::move(w), convName + "_folded_w");
        const Outlet bo = addConst(std::move(b), convName + "_folded_b");
        // Fetched again by index, as the earlier references may no longer be valid after the two
        // additions.
        Node& cv = g.nodes[size_t(pc)];
        // Makes room for the bias when the convolution had none.
        cv.inputs.resize(3);
        cv.inputs[1] = wo;
        cv.inputs[2] = bo;
        Node& bn2 = g.nodes[size_t(k)];
        // The node stays in place with its facts, so its consumers need no rewiring; the plan
        // later treats it as a view of the convolution's output.
        bn2.op = "Identity";
        bn2.inputs = {Outlet{pc, 0}};
    }
}

// A Relu after a convolution (possibly through identities, such as a folded batch normalisation)
// whose output feeds nothing else is applied by the convolution.
void fuseRelus(GraphData& g) {
    const auto order = g.topoOrder();
    auto uses = useCounts(g, order);
    for (int k : order) {
        Node& relu = g.nodes[size_t(k)];
        if (relu.op != "Relu" || relu.values.at(0).has_value()) continue;
        int pc = relu.inputs.at(0).node;
        // Steps back only through identities with a single reader. With a second reader the walk
        // stops there, and the test below then refuses the fusion, since that reader needs the
        // values before the Relu.
        while (g.nodes[size_t(pc)].op == "Identity" && uses[pc] == 1)
            pc = g.nodes[size_t(pc)].inputs.at(0).node;
        Node& conv = g.nodes[size_t(pc)];
        if (conv.op != "Conv" || uses[pc] != 1 || conv.values.at(0).has_value()) continue;
        // A second Relu behind the first reaches the same convolution through the new Identity and
        // sets the flag again, which changes nothing as Relu is idempotent.
        conv.reluAfter = true;
        relu.op = "Identity";
    }
}

// Operators that leave the data's order unchanged at the plan's shapes: their output shares the
// input's buffer. At one frame per run many transposes only move axes of size 1, and the pads that
// fed streaming convolutions are empty.
bool isView(const GraphData& g, const Node& n) {
    if (n.op == "Identity" || n.op == "Reshape" || n.op == "Flatten" || n.op == "Squeeze" ||
        n.op == "Unsqueeze" || (n.op == "Cast" && n.facts.at(0).type == DType::Float32))
        return true;
    if (n.op == "Transpose") {
        const auto& in = g.fact(n.inputs.at(0)).shape;
        auto perm = n.attrInts("perm");
        // Without a perm attribute, Transpose reverses the axes.
        if (perm.empty())
            for (size_t k = 0; k < in.size(); ++k) perm.push_back(int64_t(in.size() - 1 - k));
        int64_t last = -1;
        for (auto p : perm) {
            // Axes of size 1 do not affect the element order, so only the others must stay in
            // ascending order. Shape {1, 40, 1} with perm {0, 2, 1} is a view; {1, 4, 5} with the
            // same perm meets axis 2 before axis 1 and is not.
            if (in.at(size_t(p)) == Dim::fixed(1)) continue;
            if (p < last) return false;
            last = p;
        }
        return true;
    }
    if (n.op == "Slice" && n.facts.at(0).shape == g.fact(n.inputs.at(0)).shape) {
        // keeps every element (as a slice of the streaming axis does at one frame per run), in order
        if (n.inputs.size() < 5 || n.inputs[4].node < 0) return true;
        // An equal shape is not enough: a step of -1 over a whole axis keeps the shape but
        // reverses the data. Steps that are not known count as no view.
        const auto& steps = g.value(n.inputs[4]);
        if (!steps || !steps->intsFixed()) return false;
        const auto s = steps->fixedInts();
        return std::all_of(s.begin(), s.end(), [](int64_t v) { return v == 1; });
    }
    if (n.op == "Pad") {
        if (n.hasAttr("pads")) {
            const auto pads = n.attrInts("pads");
            return std::all_of(pads.begin(), pads.end(), [](int64_t p) { return p == 0; });
        }
        const auto& v = g.value(n.inputs.at(1));
        if (!v || !v->intsFixed()) return false;
        const auto pads = v->fixedInts();
        return std::all_of(pads.begin(), pads.end(), [](int64_t p) { return p == 0; });
    }
    return false;
}

}  // namespace

Plan::Plan(const Graph& graph) : d_(std::make_unique<PlanData>()) {
    // Folding and fusing change this copy, not the caller's graph. Folding runs first because it
    // leaves the identities that fuseRelus looks through.
    GraphData g = graph.data();
    if (!g.analysed) analyseGraph(g);
    foldBatchNorms(g);
    fuseRelus(g);
    PlanData& p = *d_;
    p.outputDelay = g.outputDelay;
    // Maps a node and slot to its reference, in the numbering used by Step.
    std::map<std::pair<int, int>, int> ref;
    auto newBuffer = [&](const Fact& f, const Node& n) {
        for (auto d : f.shape)
            if (!d.isFixed())
                fail(n, "shape depends on the streaming length; make the graph streaming first");
        if (f.type != DType::Float32) fail(n, "an integer value computed at run time is not supported");
        // Each buffer gets a region of its own that is not reused later in the run, so results
        // stay readable until the next run and a kernel's outputs do not overlap its inputs.
        p.bufferOffsets.push_back(p.arenaSize);
        p.arenaSize += size_t(product(concreteShape(f.shape, 0)));
        // Rounds up to a multiple of 16 floats: after a buffer of 20, the next one starts at 32.
        p.arenaSize = (p.arenaSize + 15) & ~size_t(15);  // keep every buffer 64-byte aligned
        return int(p.bufferOffsets.size()) - 1;
    };
    // Input buffers come first, so every later node can refer to them. Their order is the one in
    // which Runner::run expects its pointers.
    for (int k : g.inputs) {
        const Node& n = g.nodes[size_t(k)];
        if (n.facts.empty()) throw Error("input '" + n.name + "' has no declared fact");
        const int b = newBuffer(n.facts[0], n);
        ref[{k, 0}] = b;
        p.inputBuffers.push_back(b);
        p.inputShapes.push_back(concreteShape(n.facts[0].shape, 0));
    }
    // Stores a float constant on first use and remembers its reference, so constants shared by
    // several nodes are kept once; index 0 becomes -2 and index 3 becomes -5. Absent inputs and
    // integer constants give -1, and kernels find the integers through KernelSetup::known instead.
    auto refOf = [&](Outlet o) -> int {
        if (o.node < 0) return -1;
        auto it = ref.find({o.node, o.slot});
        if (it != ref.end()) return it->second;
        const auto& v = g.value(o);
        if (!v) fail(g.nodes[size_t(o.node)], "value is neither computed nor known");
        if (v->type != DType::Float32) return -1;
        p.constants.push_back(v->f);
        const int r = -2 - int(p.constants.size() - 1);
        ref[{o.node, o.slot}] = r;
        return r;
    };
    for (int k : g.topoOrder()) {
        const Node& n = g.nodes[size_t(k)];
        if (n.op == "Source") {
            if (!ref.count({k, 0})) fail(n, "input is used but not selected");
            continue;
        }
        bool allKnown = true;
        for (const auto& v : n.values) allKnown = allKnown && v.has_value();
        // A node whose outputs are all known needs no step; its consumers pick the values up as
        // constants.
        if (allKnown) continue;
        if (n.inputs.size() >= 1 && n.inputs[0].node >= 0 && isView(g, n)) {
            const int in = refOf(n.inputs[0]);
            // Only a runner buffer can be shared. A negative reference names a constant or no
            // float data, so that node goes on to get a kernel and a buffer of its own.
            if (in >= 0) {
                ref[{k, 0}] = in;  // same data, another shape: share the buffer
                continue;
            }
        }
        Step st;
        KernelSetup ks;
        // The node and known pointers lead into the local graph copy, which ends with this
        // constructor, so a kernel must copy whatever it needs later.
        ks.node = &n;
        for (auto in : n.inputs) {
            st.inputs.push_back(refOf(in));
            ks.inShapes.push_back(in.node >= 0 ? concreteShape(g.fact(in).shape, 0) : std::vector<int64_t>{});
            ks.known.push_back(in.node >= 0 && g.value(in) ? &*g.value(in) : nullptr);
        }
        for (size_t s = 0; s < n.facts.size(); ++s) {
            const int b = newBuffer(n.facts[s], n);
            ref[{k, int(s)}] = b;
            st.outputs.push_back(b);
            ks.outShapes.push_back(concreteShape(n.facts[s].shape, 0));
        }
        try {
            st.kernel = makeKernel(ks);
        } catch (const Error& e) {  // size checks in shared helpers do not know the node
            // A message that already names its node is passed on unchanged; others get the node
            // added.
            if (std::string(e.what()).rfind("node '", 0) == 0) throw;
            fail(n, e.what());
        }
        // the runner allocates arena, state and scratch at once: keep their sum bounded
        if (st.kernel->stateSize() > size_t(kMaxArenaElements) ||
            st.kernel->scratchSize() > size_t(kMaxArenaElements) ||
            p.arenaSize + p.stateSize + std::max(p.scratchSize, st.kernel->scratchSize()) +
                    st.kernel->stateSize() >
                size_t(kMaxArenaElements))
            fail(n, "the model needs more than " + std::to_string(kMaxArenaElements) + " floats of memory");
        // States lie one after another in step order: kernels needing 64 and 129 floats get
        // offsets 0 and 64, for a total of 193.
        st.stateOffset = p.stateSize;
        p.stateSize += st.kernel->stateSize();
        // All steps share one scratch area sized for the largest, so nothing in it survives from
        // one kernel to the next.
        p.scratchSize = std::max(p.scratchSize, st.kernel->scratchSize());
        p.steps.push_back(std::move(st));
    }
    for (auto o : g.outputs) {
        // An output may be a computed buffer, an input passed through or a constant. The shape
        // comes from the outlet's own fact, since a view shares data but not shape.
        const int r = refOf(o);
        if (r == -1) throw Error("an output is not a float tensor");
        p.outputRefs.push_back(r);
        p.outputShapes.push_back(concreteShape(g.fact(o).shape, 0));
    }
}

Plan::~Plan() = default;
size_t Plan::inputCount() const { return d_->inputShapes.size(); }
size_t Plan::outputCount() const { return d_->outputShapes.size(); }
const std::vector<int64_t>& Plan::inputShape(size_t i) const { return d_->inputShapes.at(i); }
const std::vector<int64_t>& Plan::outputShape(size_t i) const { return d_->outputShapes.at(i); }
int64_t Plan::outputDelay() const { return d_->outputDelay; }

// ---------------------------------------------------------------- Runner

struct RunnerState {
    std::vector<float> arena, state, scratch;
    // Resolved pointers for each step, in step order. They stay valid because the vectors they
    // point into are not resized after construction.
    std::vector<std::vector<const float*>> ins;
    std::vector<std::vector<float*>> outs;
    std::vector<const float*> outputs;
};

Runner::Runner(std::shared_ptr<const Plan> plan)
    : plan_(std::move(plan)), s_(std::make_unique<RunnerState>()) {
    if (!plan_) throw Error("runner needs a plan");
    const PlanData& p = plan_->data();
    RunnerState& s = *s_;
    s.arena.assign(p.arenaSize + 16, 0.0f);
    s.state.assign(p.stateSize, 0.0f);
    s.scratch.assign(p.scratchSize + 16, 0.0f);
    // Turns a plan reference into an address; -4, for example, is constant 2. Constants are read
    // from the plan itself, which the shared pointer keeps alive.
    auto ptr = [&](int r) -> const float* {
        if (r == -1) return nullptr;
        if (r <= -2) return p.constants[size_t(-2 - r)].data();
        return s.arena.data() + p.bufferOffsets[size_t(r)];
    };
    for (const auto& st : p.steps) {
        std::vector<const float*> in;
        for (int r : st.inputs) in.push_back(ptr(r));
        std::vector<float*> out;
        for (int r : st.outputs) out.push_back(s.arena.data() + p.bufferOffsets[size_t(r)]);
        s.ins.push_back(std::move(in));
        s.outs.push_back(std::move(out));
    }
    for (int r : p.outputRefs) s.outputs.push_back(ptr(r));
    reset();
}

Runner::~Runner() = default;

// Takes one pointer per input, each with as many floats as the input's shape holds. The data is
// copied, so the caller may reuse its memory afterwards. Kernel states carry over to the next run.
void Runner::run(const float* const* inputs) {
    const PlanData& p = plan_->data();
    RunnerState& s = *s_;
    for (size_t i = 0; i < p.inputBuffers.size(); ++i)
        std::memcpy(s.arena.data() + p.bufferOffsets[size_t(p.inputBuffers[i])], inputs[i],
                    size_t(product(p.inputShapes[i])) * sizeof(float));
    for (size_t k = 0; k < p.steps.size(); ++k) {
        const Step& st = p.steps[k];
        st.kernel->run(s.ins[k].data(), s.outs[k].data(), s.state.data() + st.stateOffset, s.scratch.data());
    }
}

// The address stays the same for the runner's lifetime, but the next run overwrites computed
// values, so copy what must be kept.
const float* Runner::output(size_t i) const { return s_->outputs.at(i); }
const std::vector<int64_t>& Runner::outputShape(size_t i) const { return plan_->outputShape(i); }

// Puts each kernel's state back to its start for a new stream. The arena is left alone, so output
// still shows the last run's values until the next one.
void Runner::reset() {
    const PlanData& p = plan_->data();
    for (const auto& st : p.steps) st.kernel->initState(s_->state.data() + st.stateOffset);
}

}  // namespace nn
