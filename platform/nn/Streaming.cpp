// Turns an analysed graph with the time axis S into one that consumes one step of S per run.
//
// Every tensor that carries S streams with a delay d: run h holds its frame h − d. Time-local
// operators keep the delay (inputs of different delays are first aligned by frame delay lines); a
// convolution over time keeps its last input frames in state and adds the frames it looks ahead; a
// recurrence keeps its state and skips the runs before its first frame; a Pad or a Slice of the time
// axis shifts the delay. Padding at the start of the time axis leaves a negative delay: zero frames
// still to come, which a convolution's initial state or a zero-filled delay line supplies, and where
// such padding follows a delayed tensor, the runs before that tensor's first frame are zeroed. The
// outputs are delayed alike by D frames, zero before frame 0, and the streaming graph reports D.
// Anything else that mixes time steps is refused with an Error naming the node.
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

int timeAxis(const Fact& f, const Node& n) {
    int axis = -1;
    for (size_t k = 0; k < f.shape.size(); ++k) {
        if (f.shape[k].isFixed()) continue;
        if (axis >= 0) fail(n, "more than one axis depends on the streaming length");
        axis = int(k);
    }
    return axis;
}

bool sameAxisSet(const std::vector<int64_t>& axes, int64_t axis, size_t rank, const Node& n) {
    for (auto a : axes)
        if (normAxis(a, rank, n) == axis) return true;
    return false;
}

struct Stream {
    int axis = -1;      // the time axis; -1 for a tensor without one
    int64_t delay = 0;  // run h holds frame h − delay
    bool timed() const { return axis >= 0; }
};

// Operators that only move data: zeros stay zeros, so a pending zero frame passes through them.
bool movesOnly(const std::string& op) {
    return op == "Identity" || op == "Transpose" || op == "Reshape" || op == "Flatten" || op == "Squeeze" ||
           op == "Unsqueeze" || op == "Cast";
}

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
    Stream in(const Node& n, size_t i) const {
        return i < n.inputs.size() ? streamOf(n.inputs[i]) : Stream{};
    }
    bool known(const Node& n, size_t i) const {
        return i < n.inputs.size() && n.inputs[i].node >= 0 && g_.value(n.inputs[i]);
    }
    std::vector<int64_t> ints(const Node& n, size_t i) const { return g_.value(n.inputs.at(i))->fixedInts(); }

    // An outlet of s_ delayed by `frames` runs, zero during the first ones.
    Outlet delayed(Outlet o, int64_t frames) { return helper(delays_, kFrameDelayOp, "_delay", o, frames); }
    // An outlet of s_ that is zero during the first `frames` runs.
    Outlet gated(Outlet o, int64_t frames) { return helper(gates_, kStartGateOp, "_gate", o, frames); }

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

    void visit(int k) {
        const Node& n = g_.nodes[size_t(k)];
        Node c = n;
        for (auto& i : c.inputs)
            if (i.node >= 0) i = Outlet{map_[size_t(i.node)], i.slot};
        std::vector<Stream> outs(n.facts.size());
        bool allKnown = !n.values.empty();
        for (const auto& v : n.values) allKnown = allKnown && v.has_value();
        if (n.op == "Source")
            outs[0] = Stream{timeAxis(n.facts[0], n), 0};
        else if (n.op != "Const" && !allKnown)
            outs = streamNode(n, c);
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

    // Streams of a computed node's outputs; rewrites `c`, the node's copy in s_.
    std::vector<Stream> streamNode(const Node& n, Node& c) {
        const Stream x = in(n, 0);
        const std::string& op = n.op;
        if (x.timed()) {
            const size_t rank = g_.fact(n.inputs[0]).shape.size();
            if (op == "Pad") return {pad(n, c, x)};
            if (op == "Slice") return {slice(n, c, x)};
            if (op == "Conv" && x.axis >= 2) return {conv(n, c, x)};
            if (op == "ConvTranspose" && x.axis >= 2) transposedConv(n, x);
            if ((op == "Conv" || op == "ConvTranspose") && x.axis == 1)
                fail(n, "the streaming axis is the channel axis of the convolution");
            if (op == "GRU" || op == "LSTM" || op == "RNN") {
                const int seqAxis = n.attrInt("layout", 0) ? 1 : 0;
                if (x.axis == 2) fail(n, "the streaming axis is the feature axis of the recurrence");
                if (x.axis == seqAxis) return recurrence(n, c, x);
            }
            if (op == "Concat" || op == "Split" || op == "Gather" || op == "Softmax") {
                const int64_t def = op == "Softmax" ? (g_.opset < 13 ? 1 : -1) : 0;
                if (normAxis(n.attrInt("axis", def), op == "Concat" ? n.facts[0].shape.size() : rank, n) ==
                    x.axis)
                    fail(n, "a " + op + " along the streaming axis mixes time steps");
            }
            if (op.rfind("Reduce", 0) == 0) {
                std::vector<int64_t> axes = n.attrInts("axes");
                if (axes.empty() && known(n, 1)) axes = ints(n, 1);
                const bool noop = axes.empty() && n.attrInt("noop_with_empty_axes", 0) != 0;
                if (!noop && (axes.empty() || sameAxisSet(axes, x.axis, rank, n)))
                    fail(n, "a reduction over the streaming axis mixes time steps");
            }
            if (op == "Reshape" || op == "Flatten") reshape(n, x);
            if (op == "Tile" && known(n, 1) && ints(n, 1).at(size_t(x.axis)) != 1)
                fail(n, "tiling along the streaming axis mixes time steps");
            if (op == "MatMul" && x.axis == int(rank) - 1 && rank > 1)
                fail(n, "a product that sums over the streaming axis mixes time steps");
            if (op == "Gemm" && (n.attrInt("transA", 0) ? 0 : 1) == x.axis)
                fail(n, "a product that sums over the streaming axis mixes time steps");
        }
        if (op == "MatMul" && n.inputs.size() > 1) {
            const Stream b = in(n, 1);
            if (b.timed() && g_.fact(n.inputs[1]).shape.size() > 1 &&
                b.axis == int(g_.fact(n.inputs[1]).shape.size()) - 2)
                fail(n, "a product that sums over the streaming axis mixes time steps");
        }
        if (op == "Gemm" && in(n, 1).timed())
            fail(n, "a product with the streaming axis in its right operand is not supported");
        if (op == "Einsum") einsum(n);
        return local(n, c);
    }

    // A time-local operator: frame h of the output reads frame h of every input. Inputs that lag
    // less than the most delayed one are delayed to it.
    std::vector<Stream> local(const Node& n, Node& c) {
        int timedInputs = 0;
        int64_t delay = INT64_MIN;
        for (size_t i = 0; i < n.inputs.size(); ++i)
            if (in(n, i).timed()) {
                ++timedInputs;
                delay = std::max(delay, in(n, i).delay);
            }
        if (timedInputs == 0) delay = 0;
        if (!(timedInputs == 1 && movesOnly(n.op))) delay = std::max<int64_t>(delay, 0);
        for (size_t i = 0; i < n.inputs.size(); ++i)
            if (in(n, i).timed() && in(n, i).delay < delay)
                c.inputs[i] = delayed(c.inputs[i], delay - in(n, i).delay);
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

    static void checkOneStepPerFrame(const Node& n, Dim d) {
        if (d.coef != 1) fail(n, "the streaming axis is merged with other axes (" + toString(d) + ")");
    }

    Stream pad(const Node& n, Node& c, Stream x) {
        const size_t rank = g_.fact(n.inputs[0]).shape.size();
        if (x.delay < 0) {  // pending zero frames would be padded too: make them real first
            c.inputs[0] = delayed(c.inputs[0], -x.delay);
            x.delay = 0;
        }
        std::vector<int64_t> pads = n.hasAttr("pads") ? n.attrInts("pads") : ints(n, 1);
        std::vector<int64_t> axes;
        if (n.inputs.size() > 3 && n.inputs[3].node >= 0)
            axes = ints(n, 3);
        else
            for (size_t q = 0; q < rank; ++q) axes.push_back(int64_t(q));
        const size_t na = axes.size();
        int64_t start = 0;
        bool touched = false;
        for (size_t q = 0; q < na; ++q) {
            if (normAxis(axes[q], rank, n) != x.axis) continue;
            start = pads[q];
            touched = touched || pads[q] != 0 || pads[q + na] != 0;
            pads[q] = pads[q + na] = 0;  // frames at the end are never reached by a stream
        }
        if (start > 0) {
            const std::string mode = n.attrString("mode", "constant");
            float value = n.attrFloat("value", 0.0f);
            if (n.inputs.size() > 2 && n.inputs[2].node >= 0) {
                const auto& v = g_.value(n.inputs[2]);
                if (!v) fail(n, "the pad value is computed at run time");
                value = v->type == DType::Float32 ? v->f.at(0) : float(v->fixedInts().at(0));
            }
            if (mode != "constant" || value != 0.0f)
                fail(n, "padding at the start of the streaming axis must be zeros to stream");
            if (x.delay > 0)
                c.inputs[0] = gated(c.inputs[0], x.delay);  // runs before frame 0 become the padding
        }
        if (touched) {
            if (n.hasAttr("pads"))
                c.attrs["pads"].ints = pads;
            else
                c.inputs[1] = intConstant(n.name + "_stream_pads", pads);
        }
        checkOneStepPerFrame(n, n.facts[0].shape[size_t(x.axis)]);
        return Stream{x.axis, x.delay - start};
    }

    Stream slice(const Node& n, Node& c, Stream x) {
        const size_t rank = g_.fact(n.inputs[0]).shape.size();
        const bool attrForm = n.hasAttr("starts");
        std::vector<Dim> starts, ends;
        std::vector<int64_t> axes, steps;
        if (attrForm) {
            for (auto v : n.attrInts("starts")) starts.push_back(Dim::fixed(v));
            for (auto v : n.attrInts("ends")) ends.push_back(Dim::fixed(v));
            axes = n.attrInts("axes");
        } else {
            starts = g_.value(n.inputs[1])->i;
            ends = g_.value(n.inputs[2])->i;
            if (known(n, 3)) axes = ints(n, 3);
            if (known(n, 4)) steps = ints(n, 4);
        }
        if (axes.empty())
            for (size_t q = 0; q < starts.size(); ++q) axes.push_back(int64_t(q));
        int64_t dropped = 0;
        for (size_t q = 0; q < axes.size(); ++q) {
            if (normAxis(axes[q], rank, n) != x.axis) continue;
            const int64_t step = steps.empty() ? 1 : steps[q];
            const Dim out = n.facts[0].shape[size_t(x.axis)];
            if (step != 1 || !starts[q].isFixed() || starts[q].offset < 0 || out.coef != 1)
                fail(n, "a slice over the streaming axis mixes time steps");
            dropped = std::min(starts[q].offset, kMaxTensorElements);
            starts[q] = Dim::fixed(0);
            ends[q] = Dim::fixed(INT64_MAX);
        }
        if (attrForm) {
            std::vector<int64_t> s, e;
            for (size_t q = 0; q < starts.size(); ++q) {
                s.push_back(starts[q].offset);
                e.push_back(ends[q].offset);
            }
            c.attrs["starts"].ints = s;
            c.attrs["ends"].ints = e;
        } else {
            c.inputs[1] = dimConstant(n.name + "_stream_starts", starts);
            c.inputs[2] = dimConstant(n.name + "_stream_ends", ends);
        }
        return Stream{x.axis, x.delay + dropped};
    }

    Stream conv(const Node& n, Node& c, Stream x) {
        const auto& w = g_.value(n.inputs[1])->shape;
        const size_t sp = w.size() - 2;
        auto kernel = n.attrInts("kernel_shape");
        if (kernel.empty()) kernel.assign(w.begin() + 2, w.end());
        const auto dil = n.attrInts("dilations", std::vector<int64_t>(sp, 1));
        auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));  // explicit after the analysis
        const size_t q = size_t(x.axis - 2);
        const int64_t reach = (kernel[q] - 1) * dil[q];
        if (reach > 0 && q != 0)
            fail(n, "a time kernel wider than 1 is supported on the first spatial axis only");
        const int64_t start = pads[q];
        Outlet input = c.inputs[0];
        if (start > 0 && x.delay > 0)
            input = gated(input, x.delay);  // runs before frame 0 become the padding
        // run h sees padded frame h − x.delay + start; the kernel's state holds `reach` earlier frames
        int64_t padded = x.delay - start;
        if (padded < -reach) {
            input = delayed(input, -reach - padded);
            padded = -reach;
        }
        c.inputs[0] = input;
        c.stream.stateFrames = reach;
        pads[q] = pads[q + sp] = 0;
        c.attrs["pads"].kind = Attribute::Kind::Ints;
        c.attrs["pads"].ints = pads;
        checkOneStepPerFrame(n, n.facts[0].shape[size_t(x.axis)]);
        return Stream{x.axis, padded + reach};
    }

    void transposedConv(const Node& n, Stream x) {
        const auto& w = g_.value(n.inputs[1])->shape;
        const size_t sp = w.size() - 2;
        const size_t q = size_t(x.axis - 2);
        const auto strides = n.attrInts("strides", std::vector<int64_t>(sp, 1));
        const auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));
        const auto outPad = n.attrInts("output_padding", std::vector<int64_t>(sp, 0));
        if (w.at(size_t(x.axis)) != 1 || strides[q] != 1 || pads[q] != 0 || pads[q + sp] != 0 ||
            outPad[q] != 0)
            fail(n, "a transposed convolution over the streaming axis mixes time steps");
    }

    std::vector<Stream> recurrence(const Node& n, Node& c, Stream x) {
        const std::string dir = n.attrString("direction", "forward");
        if (dir != "forward") fail(n, "a " + dir + " recurrence needs future time steps and cannot stream");
        for (size_t i = 5; i <= 6; ++i)
            if (i < n.inputs.size() && n.inputs[i].node >= 0 && !known(n, i))
                fail(n, "the initial state is computed at run time and cannot stream");
        const int k = int(&n - g_.nodes.data());
        for (int user : users_[k])
            for (auto i : g_.nodes[size_t(user)].inputs)
                if (i.node == k && i.slot > 0)
                    fail(n, "the final state of the whole sequence is used, which cannot stream");
        for (auto o : g_.outputs)
            if (o.node == k && o.slot > 0)
                fail(n, "the final state of the whole sequence is used, which cannot stream");
        for (size_t i = 1; i < n.inputs.size(); ++i)
            if (in(n, i).timed()) fail(n, "weights that change over time cannot stream");
        int64_t delay = x.delay;
        if (delay < 0) {
            c.inputs[0] = delayed(c.inputs[0], -delay);
            delay = 0;
        }
        c.stream.recurrent = true;
        c.stream.skipFrames = delay;  // the runs before frame 0 leave the state as it starts
        std::vector<Stream> outs(n.facts.size());
        outs[0] = Stream{timeAxis(n.facts[0], n), delay};
        return outs;
    }

    void reshape(const Node& n, Stream x) {
        const Fact& xf = g_.fact(n.inputs[0]);
        const Fact& of = n.facts[0];
        const int to = timeAxis(of, n);
        if (to < 0) fail(n, "the streaming axis disappears in the reshape");
        int64_t before = 1, after = 1;
        for (int q = 0; q < x.axis; ++q) before *= xf.shape[size_t(q)].offset;
        for (int q = 0; q < to; ++q) after *= of.shape[size_t(q)].offset;
        if (before != after || of.shape[size_t(to)].coef != 1)
            fail(n, "the reshape merges the streaming axis with others and moves data across time steps");
    }

    void einsum(const Node& n) {
        const std::string eq = n.attrString("equation", "");
        const auto arrow = eq.find("->");
        const std::string outTerm = eq.substr(arrow + 2);
        size_t start = 0;
        for (size_t i = 0; i < n.inputs.size(); ++i) {
            const auto end = eq.find_first_of(",-", start);
            const std::string term = eq.substr(start, end - start);
            start = end + 1;
            const Stream t = in(n, i);
            if (t.timed() && outTerm.find(term.at(size_t(t.axis))) == std::string::npos)
                fail(n, "an Einsum that sums over the streaming axis mixes time steps");
        }
    }

    Outlet intConstant(const std::string& name, const std::vector<int64_t>& values) {
        std::vector<Dim> dims;
        for (auto v : values) dims.push_back(Dim::fixed(v));
        return dimConstant(name, dims);
    }
    Outlet dimConstant(const std::string& name, const std::vector<Dim>& values) {
        Node c;
        c.name = name;
        c.op = "Const";
        Value v;
        v.type = DType::Int64;
        v.shape = {int64_t(values.size())};
        v.i = values;
        c.values.emplace_back(std::move(v));
        return Outlet{s_.addNode(std::move(c)), 0};
    }

    // Every output lags by the same D frames and is zero before frame 0.
    void finishOutputs() {
        int64_t delay = 0;
        for (auto o : g_.outputs)
            if (streamOf(o).timed()) delay = std::max(delay, streamOf(o).delay);
        for (size_t k = 0; k < g_.outputs.size(); ++k) {
            const Outlet o = g_.outputs[k];
            const Stream st = streamOf(o);
            Outlet mappedOut{map_[size_t(o.node)], o.slot};
            if (st.timed()) mappedOut = gated(delayed(mappedOut, delay - st.delay), delay);
            s_.outputs.push_back(mappedOut);
        }
        s_.outputNames = g_.outputNames;
        s_.outputDelay = delay;
    }
};

}  // namespace

GraphData makeStreaming(const GraphData& g) { return Streamer(g).run(); }

}  // namespace nn
