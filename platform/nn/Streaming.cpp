// Turns an analysed graph with the time axis S into one that consumes one step of S per run.
// Time-local operators run unchanged at S = 1; causally padded convolutions keep their last input
// frames and forward recurrences their hidden state; anything else that mixes time steps is refused.
#include "platform/nn/Streaming.h"

#include <algorithm>
#include <map>

namespace nn {

namespace {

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

class Streamer {
public:
    explicit Streamer(const GraphData& g) : g_(g), s_(g) {}

    GraphData run() {
        const auto order = g_.topoOrder();
        for (int k : order) consumers(k);
        for (int k : order) check(k);
        for (int k : order) {
            // outputs must be one step per run: S itself, or (for a causal pad feeding convolutions) S + pad
            const Node& n = g_.nodes[size_t(k)];
            for (size_t slot = 0; slot < n.facts.size(); ++slot) {
                if (n.values.size() > slot && n.values[slot]) continue;
                const int ax = timeAxis(n.facts[slot], n);
                if (ax < 0) continue;
                const Dim d = n.facts[slot].shape[size_t(ax)];
                const int64_t allowed = causalPad_.count(k) ? causalPad_[k] : 0;
                if (d.coef != 1)
                    fail(n, "the streaming axis is merged with other axes (" + toString(d) + ")");
                if (d.offset != allowed)
                    fail(n, "the streaming axis has length " + toString(d) +
                                ", so time steps would be shifted or mixed");
            }
        }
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
    GraphData s_;
    std::map<int, int64_t> causalPad_;
    std::map<int, std::vector<int>> users_;

    void consumers(int k) {
        for (auto in : g_.nodes[size_t(k)].inputs)
            if (in.node >= 0) users_[in.node].push_back(k);
    }

    const Fact& inFact(const Node& n, size_t i) const { return g_.fact(n.inputs.at(i)); }
    bool known(const Node& n, size_t i) const {
        return i < n.inputs.size() && n.inputs[i].node >= 0 && g_.value(n.inputs[i]);
    }

    std::vector<int64_t> ints(const Node& n, size_t i) const { return g_.value(n.inputs.at(i))->fixedInts(); }

    void check(int k) {
        const Node& n = g_.nodes[size_t(k)];
        if (n.op == "Source" || n.op == "Const") return;
        bool allKnown = true;
        for (const auto& v : n.values) allKnown = allKnown && v.has_value();
        if (allKnown) return;
        if (n.inputs.empty() || n.inputs[0].node < 0) return;
        const Fact& xf = inFact(n, 0);
        const int ta = timeAxis(xf, n);
        const std::string& op = n.op;
        Node& out = s_.nodes[size_t(k)];
        if (op == "Pad") return pad(k, n, out, ta);
        if (op == "Conv") return conv(k, n, out, ta);
        if (op == "ConvTranspose") {
            if (ta < 0) return;
            if (ta < 2) return;
            const auto& w = g_.value(n.inputs[1])->shape;
            const size_t sp = size_t(ta - 2);
            const int64_t kt = w.at(size_t(ta));
            const auto strides = n.attrInts("strides", std::vector<int64_t>(w.size() - 2, 1));
            const auto pads = n.attrInts("pads", std::vector<int64_t>(2 * (w.size() - 2), 0));
            const auto op2 = n.attrInts("output_padding", std::vector<int64_t>(w.size() - 2, 0));
            if (kt != 1 || strides[sp] != 1 || pads[sp] != 0 || pads[sp + w.size() - 2] != 0 || op2[sp] != 0)
                fail(n, "a transposed convolution over the streaming axis mixes time steps");
            return;
        }
        if (op == "GRU" || op == "LSTM" || op == "RNN") {
            const int seqAxis = n.attrInt("layout", 0) ? 1 : 0;
            if (ta < 0) return;
            if (ta == 2) fail(n, "the streaming axis is the feature axis of the recurrence");
            if (ta != seqAxis) return;  // S on the batch axis: independent sequences
            const std::string dir = n.attrString("direction", "forward");
            if (dir != "forward")
                fail(n, "a " + dir + " recurrence needs future time steps and cannot stream");
            for (size_t i = 5; i <= 6; ++i)
                if (i < n.inputs.size() && n.inputs[i].node >= 0 && !known(n, i))
                    fail(n, "the initial state is computed at run time and cannot stream");
            for (int user : users_[k])
                for (auto in : g_.nodes[size_t(user)].inputs)
                    if (in.node == k && in.slot > 0)
                        fail(n, "the final state of the whole sequence is used, which cannot stream");
            for (auto o : g_.outputs)
                if (o.node == k && o.slot > 0)
                    fail(n, "the final state of the whole sequence is used, which cannot stream");
            out.stream.recurrent = true;
            return;
        }
        if (ta < 0) {
            // inputs other than the first may still carry S (e.g. the right operand of a product)
            for (size_t i = 1; i < n.inputs.size(); ++i)
                if (n.inputs[i].node >= 0 && timeAxis(inFact(n, i), n) >= 0) return otherOperands(n);
            return;
        }
        const size_t rank = xf.shape.size();
        if (op == "Slice") {
            const Fact& of = n.facts[0];
            std::vector<int64_t> axes, steps;
            if (n.hasAttr("starts"))
                axes = n.attrInts("axes");
            else {
                if (known(n, 3)) axes = ints(n, 3);
                if (known(n, 4)) steps = ints(n, 4);
            }
            if (axes.empty())
                for (size_t q = 0; q < (n.hasAttr("starts") ? n.attrInts("starts").size()
                                                            : g_.value(n.inputs[1])->i.size());
                     ++q)
                    axes.push_back(int64_t(q));
            for (size_t q = 0; q < axes.size(); ++q) {
                if (normAxis(axes[q], rank, n) != ta) continue;
                const int64_t step = steps.empty() ? 1 : steps[q];
                if (step != 1 || !(of.shape[size_t(ta)] == xf.shape[size_t(ta)]))
                    fail(n, "a slice over the streaming axis mixes time steps");
            }
            return;
        }
        if (op == "Concat" || op == "Split" || op == "Gather" || op == "Softmax") {
            const int64_t def = op == "Softmax" ? -1 : 0;
            if (normAxis(n.attrInt("axis", def), op == "Concat" ? n.facts[0].shape.size() : rank, n) == ta)
                fail(n, "a " + op + " along the streaming axis mixes time steps");
            return;
        }
        if (op.rfind("Reduce", 0) == 0) {
            std::vector<int64_t> axes = n.attrInts("axes");
            if (axes.empty() && known(n, 1)) axes = ints(n, 1);
            if (axes.empty() || sameAxisSet(axes, ta, rank, n))
                fail(n, "a reduction over the streaming axis mixes time steps");
            return;
        }
        if (op == "Reshape" || op == "Flatten") {
            const Fact& of = n.facts[0];
            const int to = timeAxis(of, n);
            if (to < 0) fail(n, "the streaming axis disappears in the reshape");
            int64_t before = 1, after = 1;
            for (int q = 0; q < ta; ++q) before *= xf.shape[size_t(q)].offset;
            for (int q = 0; q < to; ++q) after *= of.shape[size_t(q)].offset;
            if (before != after || of.shape[size_t(to)].coef != 1)
                fail(n, "the reshape moves data across time steps");
            return;
        }
        if (op == "Tile") {
            if (known(n, 1) && ints(n, 1).at(size_t(ta)) != 1)
                fail(n, "tiling along the streaming axis mixes time steps");
            return;
        }
        if (op == "MatMul") {
            if (ta == int(rank) - 1 && rank > 1)
                fail(n, "a product that sums over the streaming axis mixes time steps");
            return otherOperands(n);
        }
        if (op == "Gemm") {
            if ((n.attrInt("transA", 0) ? 0 : 1) == ta)
                fail(n, "a product that sums over the streaming axis mixes time steps");
            return otherOperands(n);
        }
        if (op == "Einsum") return einsum(n);
    }

    void otherOperands(const Node& n) {
        if (n.op == "MatMul" && n.inputs.size() > 1) {
            const Fact& bf = inFact(n, 1);
            const int tb = timeAxis(bf, n);
            if (tb >= 0 && bf.shape.size() > 1 && tb == int(bf.shape.size()) - 2)
                fail(n, "a product that sums over the streaming axis mixes time steps");
        }
        if (n.op == "Gemm" && n.inputs.size() > 1 && timeAxis(inFact(n, 1), n) >= 0)
            fail(n, "a product with the streaming axis in its right operand is not supported");
        if (n.op == "Einsum") einsum(n);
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
            const int t = timeAxis(inFact(n, i), n);
            if (t >= 0 && outTerm.find(term.at(size_t(t))) == std::string::npos)
                fail(n, "an Einsum that sums over the streaming axis mixes time steps");
        }
    }

    void pad(int k, const Node& n, Node& out, int ta) {
        if (ta < 0) return;
        const size_t rank = inFact(n, 0).shape.size();
        std::vector<int64_t> pads = n.hasAttr("pads") ? n.attrInts("pads") : ints(n, 1);
        std::vector<int64_t> axes;
        if (n.inputs.size() > 3 && n.inputs[3].node >= 0)
            axes = ints(n, 3);
        else
            for (size_t q = 0; q < rank; ++q) axes.push_back(int64_t(q));
        const size_t na = axes.size();
        for (size_t q = 0; q < na; ++q) {
            if (normAxis(axes[q], rank, n) != ta) continue;
            const int64_t before = pads[q], after = pads[q + na];
            if (after != 0) fail(n, "padding at the end of the streaming axis is not causal");
            if (before < 0) fail(n, "negative padding on the streaming axis drops time steps");
            if (before == 0) return;
            const std::string mode = n.attrString("mode", "constant");
            float value = n.attrFloat("value", 0.0f);
            if (n.inputs.size() > 2 && n.inputs[2].node >= 0) {
                const auto& v = g_.value(n.inputs[2]);
                if (!v) fail(n, "the pad value is computed at run time");
                value = v->type == DType::Float32 ? v->f.at(0) : float(v->fixedInts().at(0));
            }
            if (mode != "constant" || value != 0.0f)
                fail(n, "padding of the streaming axis must be zeros to stream");
            for (int user : users_[k]) {
                const Node& u = g_.nodes[size_t(user)];
                if (u.op != "Conv" || u.inputs[0].node != k)
                    fail(n, "a causal pad of the streaming axis must feed convolutions only, but feeds " +
                                u.label());
            }
            causalPad_[k] = before;
            pads[q] = 0;
            if (n.hasAttr("pads"))
                out.attrs["pads"].ints = pads;
            else {
                Node c;
                c.name = n.name + "_stream_pads";
                c.op = "Const";
                Value v;
                v.type = DType::Int64;
                v.shape = {int64_t(pads.size())};
                for (auto p : pads) v.i.push_back(Dim::fixed(p));
                c.values.emplace_back(std::move(v));
                const int idx = s_.addNode(std::move(c));
                s_.nodes[size_t(k)].inputs[1] = Outlet{idx, 0};
            }
            return;
        }
    }

    void conv(int k, const Node& n, Node& out, int ta) {
        (void)k;
        if (ta < 0) return;
        const auto& w = g_.value(n.inputs[1])->shape;
        const size_t sp = w.size() - 2;
        auto kernel = n.attrInts("kernel_shape");
        if (kernel.empty()) kernel.assign(w.begin() + 2, w.end());
        const auto strides = n.attrInts("strides", std::vector<int64_t>(sp, 1));
        const auto dil = n.attrInts("dilations", std::vector<int64_t>(sp, 1));
        auto pads = n.attrInts("pads", std::vector<int64_t>(2 * sp, 0));
        if (ta < 2) fail(n, "the streaming axis is a batch or channel axis of the convolution");
        const size_t q = size_t(ta - 2);
        const int64_t reach = (kernel[q] - 1) * dil[q];
        const std::string autoPad = n.attrString("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID" && reach > 0)
            fail(n, "automatic padding of the streaming axis is not causal");
        if (strides[q] != 1) fail(n, "a stride over the streaming axis mixes time steps");
        if (autoPad == "NOTSET" && pads[q + sp] != 0)
            fail(n, "padding at the end of the streaming axis is not causal");
        const int producer = n.inputs[0].node;
        const int64_t before =
            (autoPad == "NOTSET" ? pads[q] : 0) + (causalPad_.count(producer) ? causalPad_[producer] : 0);
        if (before != reach)
            fail(n, "a time kernel reaching " + std::to_string(reach) +
                        " frames back needs as many causal padding frames, has " + std::to_string(before));
        if (reach == 0) return;
        if (q != 0) fail(n, "a time kernel wider than 1 is supported on the first spatial axis only");
        out.stream.stateFrames = reach;
        if (autoPad == "NOTSET") {
            pads[q] = 0;
            out.attrs["pads"].kind = Attribute::Kind::Ints;
            out.attrs["pads"].ints = pads;
        }
    }
};

}  // namespace

GraphData makeStreaming(const GraphData& g) { return Streamer(g).run(); }

}  // namespace nn
