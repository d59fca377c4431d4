// Turns an analysed graph with the time axis S into one that consumes one step of S per run.
//
// Every tensor that carries S streams with a delay d: run h holds its frame h − d. Each operator's
// streaming rule (its descriptor) says how its outputs stream: time-local operators keep the delay,
// inputs of different delays first aligned by frame delay lines; a convolution over time keeps its
// last input frames and adds the frames it looks ahead; a recurrence keeps its state; a Pad or a
// Slice of the time axis shifts the delay. Padding at the start of the time axis leaves a negative
// delay: zero frames still to come, which a convolution's initial state or a zero-filled delay line
// supplies. The outputs are delayed alike by D frames, zero before frame 0, and the streaming graph
// reports D. Anything else that mixes time steps is refused with an Error naming the node.
#include "platform/nn/Streaming.h"

#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

namespace nn {

namespace {

// Look-ahead a streaming graph may have, in frames (a model of this family looks ahead a few).
constexpr int64_t kMaxLookaheadFrames = 8;
// Zero frames a graph may pad at the start of the time axis beyond what its kernels reach.
constexpr int64_t kMaxPrerollFrames = 4096;

class Streamer {
public:
    explicit Streamer(const GraphData& g) : g_(g) {}

    GraphData run() {
        const auto order = g_.topoOrder();
        std::vector<char> reachable(g_.nodes.size(), 0);
        for (int k : order) reachable[size_t(k)] = 1;
        for (int k : g_.inputs) reachable[size_t(k)] = 1;
        for (int k : order)
            for (auto in : g_.nodes[size_t(k)].inputs)
                if (in.node >= 0) users_[in.node].push_back(k);
        map_.assign(g_.nodes.size(), -1);
        streams_.resize(g_.nodes.size());
        s_.opset = g_.opset;
        for (size_t k = 0; k < g_.nodes.size(); ++k)
            if (reachable[k]) visit(int(k));
        for (int k : g_.inputs) s_.inputs.push_back(map_[size_t(k)]);
        finishOutputs();

        for (auto& n : s_.nodes) {
            if (n.op == "Source") {
                for (auto& d : n.facts.at(0).shape) d = Dim::fixed(d.at(1));
                continue;
            }
            if (n.op == "Const") continue;
            n.facts.clear();
            n.values.clear();
        }
        s_.streaming = true;
        analyseGraph(s_);
        for (int k : s_.topoOrder())
            for (const auto& f : s_.nodes[size_t(k)].facts)
                for (const auto& d : f.shape)
                    if (!d.isFixed())
                        fail(s_.nodes[size_t(k)], "shape still depends on the streaming length");
        return std::move(s_);
    }

private:
    friend class NodeContext;
    const GraphData& g_;
    GraphData s_;                               // the streaming graph, built in order
    std::vector<int> map_;                      // node of g_ → its node in s_
    std::vector<std::vector<Stream>> streams_;  // per node of g_ and output slot
    std::map<int, std::vector<int>> users_;
    std::map<std::tuple<int, int, int64_t>, Outlet> delays_, gates_;  // helper nodes made so far

    Stream streamOf(Outlet o) const {
        if (o.node < 0) return {};
        const auto& s = streams_[size_t(o.node)];
        return size_t(o.slot) < s.size() ? s[size_t(o.slot)] : Stream{};
    }

    Outlet helper(std::map<std::tuple<int, int, int64_t>, Outlet>& made, const char* op, const char* suffix,
                  Outlet o, int64_t frames) {
        if (frames <= 0) return o;
        const auto key = std::make_tuple(o.node, o.slot, frames);
        if (auto it = made.find(key); it != made.end()) return it->second;
        Node h;
        h.name = s_.nodes[size_t(o.node)].name + suffix + std::to_string(frames);
        h.op = op;
        h.inputs = {o};
        h.attrs["frames"].i = frames;
        const Outlet r{s_.addNode(std::move(h)), 0};
        made[key] = r;
        return r;
    }

    void visit(int k);

    // Every output lags by the same D frames and is zero before frame 0.
    void finishOutputs() {
        int64_t delay = 0;
        for (auto o : g_.outputs)
            if (streamOf(o).timed()) delay = std::max(delay, streamOf(o).delay);
        for (size_t k = 0; k < g_.outputs.size(); ++k) {
            const Outlet o = g_.outputs[k];
            const Stream st = streamOf(o);
            Outlet mapped{map_[size_t(o.node)], o.slot};
            if (st.timed())
                mapped = helper(gates_, kStartGateOp, "_gate",
                                helper(delays_, kFrameDelayOp, "_delay", mapped, delay - st.delay), delay);
            s_.outputs.push_back(mapped);
        }
        s_.outputNames = g_.outputNames;
        s_.outputDelay = delay;
    }
};

class NodeContext : public StreamContext {
public:
    NodeContext(Streamer& s, int k, Node& copy) : StreamContext(s.g_.nodes[size_t(k)], copy), s_(s), k_(k) {}

    Stream in(size_t i) const override {
        return i < node.inputs.size() ? s_.streamOf(node.inputs[i]) : Stream{};
    }
    const Fact& inFact(size_t i) const override { return s_.g_.fact(node.inputs.at(i)); }
    const Value* known(size_t i) const override {
        if (i >= node.inputs.size() || node.inputs[i].node < 0) return nullptr;
        const auto& v = s_.g_.value(node.inputs[i]);
        return v ? &*v : nullptr;
    }
    bool laterSlotUsed() const override {
        for (int user : s_.users_[k_])
            for (auto i : s_.g_.nodes[size_t(user)].inputs)
                if (i.node == k_ && i.slot > 0) return true;
        for (auto o : s_.g_.outputs)
            if (o.node == k_ && o.slot > 0) return true;
        return false;
    }
    Outlet delayed(Outlet o, int64_t frames) override {
        return s_.helper(s_.delays_, kFrameDelayOp, "_delay", o, frames);
    }
    Outlet gated(Outlet o, int64_t frames) override {
        return s_.helper(s_.gates_, kStartGateOp, "_gate", o, frames);
    }
    Outlet constant(const std::string& name, const std::vector<Dim>& values) override {
        Node c;
        c.name = name;
        c.op = "Const";
        Value v;
        v.type = DType::Int64;
        v.shape = {int64_t(values.size())};
        v.i = values;
        c.values.emplace_back(std::move(v));
        return Outlet{s_.s_.addNode(std::move(c)), 0};
    }

private:
    Streamer& s_;
    int k_;
};

void Streamer::visit(int k) {
    const Node& n = g_.nodes[size_t(k)];
    Node c = n;
    for (auto& i : c.inputs)
        if (i.node >= 0) i = Outlet{map_[size_t(i.node)], i.slot};
    std::vector<Stream> outs(n.facts.size());
    bool allKnown = !n.values.empty();
    for (const auto& v : n.values) allKnown = allKnown && v.has_value();
    if (n.op == "Source") {
        outs[0] = Stream{timeAxis(n.facts[0], n), 0};
    } else if (n.op != "Const" && !allKnown) {
        const Operator* op = findOperator(n.op);
        if (!op) fail(n, "operator is not supported");
        NodeContext context(*this, k, c);
        outs = op->stream ? op->stream(context) : streamLocal(context);
    }
    for (const auto& s : outs) {
        if (!s.timed()) continue;
        if (s.delay > kMaxLookaheadFrames)
            fail(n, "looks ahead " + std::to_string(s.delay) + " frames on the streaming axis; at most " +
                        std::to_string(kMaxLookaheadFrames) + " are supported");
        if (s.delay < -kMaxPrerollFrames)
            fail(n, "pads more than " + std::to_string(kMaxPrerollFrames) +
                        " frames at the start of the streaming axis");
    }
    map_[size_t(k)] = s_.addNode(std::move(c));
    streams_[size_t(k)] = std::move(outs);
}

}  // namespace

int timeAxis(const Fact& f, const Node& n) {
    int axis = -1;
    for (size_t k = 0; k < f.shape.size(); ++k) {
        if (f.shape[k].isFixed()) continue;
        if (axis >= 0) fail(n, "more than one axis depends on the streaming length");
        axis = int(k);
    }
    return axis;
}

void checkOneStepPerFrame(const Node& n, Dim d) {
    if (d.coef != 1) fail(n, "the streaming axis is merged with other axes (" + toString(d) + ")");
}

std::vector<Stream> streamLocal(StreamContext& c, bool movesOnly) {
    const Node& n = c.node;
    int timedInputs = 0;
    int64_t delay = INT64_MIN;
    for (size_t i = 0; i < n.inputs.size(); ++i)
        if (c.in(i).timed()) {
            ++timedInputs;
            delay = std::max(delay, c.in(i).delay);
        }
    if (timedInputs == 0) delay = 0;
    if (!(timedInputs == 1 && movesOnly)) delay = std::max<int64_t>(delay, 0);
    for (size_t i = 0; i < n.inputs.size(); ++i)
        if (c.in(i).timed() && c.in(i).delay < delay)
            c.out.inputs[i] = c.delayed(c.out.inputs[i], delay - c.in(i).delay);
    std::vector<Stream> outs(n.facts.size());
    for (size_t s = 0; s < n.facts.size(); ++s) {
        const int axis = timeAxis(n.facts[s], n);
        if (axis < 0) {
            if (timedInputs > 0 && !(n.values.size() > s && n.values[s]))
                fail(n, "the streaming axis disappears, so time steps would be mixed");
            continue;
        }
        checkOneStepPerFrame(n, n.facts[s].shape[size_t(axis)]);
        outs[s] = Stream{axis, delay};
    }
    return outs;
}

std::vector<Stream> streamMoved(StreamContext& c) { return streamLocal(c, true); }

GraphData makeStreaming(const GraphData& g) { return Streamer(g).run(); }

}  // namespace nn
