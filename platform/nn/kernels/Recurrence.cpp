// GRU, LSTM and RNN cells over one step per run (or a whole sequence when folding constants).
#include "platform/nn/kernels/Recurrence.h"

#include "platform/nn/kernels/Activations.h"
#include "platform/nn/kernels/MatVec.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace nn {

namespace {

// The constructor checks the node and packs its known weights once; run then advances the state in
// place, one time step and one batch entry at a time. The state holds batch × hidden values of h,
// the same number again of c for an LSTM, and one skip counter when the node asks for skipped
// runs. Nothing in the object changes after construction, so one kernel can serve several states,
// as runPair does with two lanes.
class RecurrentKernel : public Kernel {
public:
    RecurrentKernel(const KernelSetup& s, Cell cell, bool streaming)
        : cell_(cell), streaming_(streaming), skip_(s.node->stream.skipFrames) {
        const Node& n = *s.node;
        if (n.attrString("direction", "forward") != "forward")
            fail(n, "only forward recurrences are supported (a backward pass needs the future)");
        if (s.present(4)) fail(n, "sequence lengths are not supported");
        if (n.hasAttr("clip")) {
            clip_ = n.attrFloat("clip", 0.0f);
            if (!(clip_ > 0.0f) || !std::isfinite(clip_)) fail(n, "clip must be a positive number");
        }
        coupled_ = cell == Cell::LSTM && n.attrInt("input_forget", 0) != 0;
        const std::string acts = n.attrString("activations", "");
        const std::string def = cell == Cell::GRU    ? "Sigmoid,Tanh"
                                : cell == Cell::LSTM ? "Sigmoid,Tanh,Tanh"
                                                     : "Tanh";
        // An explicit list passes only when it spells the cell's default exactly, because the step
        // functions below have their activations written in.
        if (!acts.empty() && acts != def) fail(n, "activations '" + acts + "' are not supported");
        // Number of blocks of hidden_ rows stacked in the weights. The GRU's order is update,
        // reset, candidate; the LSTM's is input, output, forget, cell. An LSTM with 64 hidden
        // units therefore has 256 rows.
        gates_ = cell == Cell::GRU ? 3 : cell == Cell::LSTM ? 4 : 1;
        hidden_ = n.attrInt("hidden_size", 0);
        outputs_ = n.outputCount;
        batchFirst_ = n.attrInt("layout", 0) != 0;
        const auto& x = s.inShapes[0];
        steps_ = batchFirst_ ? x[1] : x[0];
        batch_ = batchFirst_ ? x[0] : x[1];
        input_ = x[2];
        lbr_ = n.attrInt("linear_before_reset", 0) != 0;
        const auto w = knownFloats(s, 1, "the input weights");
        const auto r = knownFloats(s, 2, "the recurrent weights");
        const int64_t gh = gates_ * hidden_;
        // This must come before the packing, which receives a bare pointer and the dimensions and
        // so cannot tell that the data is too short.
        if (int64_t(w.size()) != gh * input_ || int64_t(r.size()) != gh * hidden_)
            fail(n, "weight sizes do not match");
        w_ = PackedMatrix(w.data(), int(gh), int(input_));
        if (cell == Cell::GRU && !lbr_) {
            // the candidate's recurrent product waits for the reset gate: a matrix of its own
            r_ = PackedMatrix(r.data(), int(2 * hidden_), int(hidden_));
            // Skips the update and reset blocks, 2 * hidden_ rows of hidden_ weights each: with 4
            // hidden units the candidate's block starts at value 32.
            rCand_ = PackedMatrix(r.data() + 2 * hidden_ * hidden_, int(hidden_), int(hidden_));
        } else {
            // Here every block multiplies the same h, so a single product covers them all.
            r_ = PackedMatrix(r.data(), int(gh), int(hidden_));
        }
        // Zero biases stand in for an absent input, so the products can be given a bias pointer in
        // either case.
        wb_.assign(size_t(gh), 0.0f);
        rb_.assign(size_t(gh), 0.0f);
        if (s.present(3)) {
            const auto b = knownFloats(s, 3, "the biases");
            // The first half belongs to the input product and the second half to the recurrent
            // one, in the same block order as the weights.
            if (int64_t(b.size()) != 2 * gh) fail(n, "bias size does not match");
            std::copy(b.begin(), b.begin() + gh, wb_.begin());
            std::copy(b.begin() + gh, b.begin() + 2 * gh, rb_.begin());
        }
        // Three blocks of hidden_ values, for the input, output and forget gates. An empty vector
        // means no peepholes.
        if (cell == Cell::LSTM && s.present(7)) peep_ = knownFloats(s, 7, "the peephole weights");
        if (!peep_.empty() && int64_t(peep_.size()) != 3 * hidden_) fail(n, "peephole size does not match");
        const size_t hSize = size_t(batch_ * hidden_);
        init_.assign(hSize * (cell == Cell::LSTM ? 2 : 1), 0.0f);
        // Input 5 is the initial h and input 6 the initial c. With one batch entry and 4 hidden
        // units they fill init_ at 0 to 3 and 4 to 7. A value known only at run time is accepted
        // for whole sequences alone, since a streaming state starts from initState, which sees no
        // inputs.
        for (size_t i = 5; i <= 6; ++i) {
            if (!s.present(i) || (i == 6 && cell != Cell::LSTM)) continue;
            if (s.known[i] && s.known[i]->f.size() != hSize) fail(n, "initial state size does not match");
            if (s.known[i])
                std::copy(s.known[i]->f.begin(), s.known[i]->f.end(), init_.begin() + (i - 5) * hSize);
            else if (streaming)
                fail(n, "an initial state computed at run time cannot stream");
            else if (product(s.inShapes[i]) != int64_t(hSize))
                fail(n, "initial state size does not match");
            else
                runtimeInit_ = true;
        }
    }
    // the hidden (and cell) state, then a count of the runs skipped so far
    size_t stateSize() const override { return init_.size() + (skip_ > 0 ? 1 : 0); }
    void initState(float* st) const override {
        std::copy(init_.begin(), init_.end(), st);
        // The counter sits right behind the initial values; clearing it makes a restarted stream
        // skip its first runs again.
        if (skip_ > 0) st[init_.size()] = 0.0f;
    }
    // gx and gr take gates_ * hidden_ floats each, and tmp takes 2 * hidden_ for the GRU's two
    // gates. A GRU with 64 hidden units asks for 384 + 128 + 16 = 528.
    size_t scratchSize() const override { return size_t(2 * gates_ * hidden_ + 2 * hidden_ + 16); }
    void run(const float* const* in, float* const* out, float* state, float* scratch) const override {
        const size_t hSize = size_t(batch_ * hidden_);
        // With skip_ at 2, the first two runs find 0 and 1 in the counter and return early; the
        // third finds 2 and computes.
        if (skip_ > 0 && state[init_.size()] < float(skip_)) {
            // a run before the input's first frame: the state stays as it starts
            state[init_.size()] += 1.0f;
            if (outputs_ > 0 && out[0]) std::fill(out[0], out[0] + steps_ * batch_ * hidden_, 0.0f);
            return;
        }
        // A whole-sequence run begins from the initial state each time, so nothing carries over
        // from the previous run.
        if (!streaming_) {
            initState(state);
            if (runtimeInit_) {
                if (in[5]) std::copy(in[5], in[5] + hSize, state);
                if (cell_ == Cell::LSTM && in[6]) std::copy(in[6], in[6] + hSize, state + hSize);
            }
        }
        const int64_t H = hidden_, G = gates_ * hidden_;
        float* gx = scratch;
        float* gr = scratch + G;
        float* tmp = scratch + 2 * G;
        for (int64_t t = 0; t < steps_; ++t)
            for (int64_t b = 0; b < batch_; ++b) {
                // Picks one row of input_ values. With 5 steps, 2 batch entries, t = 3 and b = 1,
                // it is row 1 * 5 + 3 = 8 when the batch comes first and row 3 * 2 + 1 = 7
                // otherwise.
                const float* x = in[0] + (batchFirst_ ? (b * steps_ + t) : (t * batch_ + b)) * input_;
                float* h = state + b * H;
                float* c = cell_ == Cell::LSTM ? state + hSize + size_t(b * H) : nullptr;
                w_.apply(x, gx, wb_.data());
                if (cell_ == Cell::GRU)
                    gru(h, gx, gr, tmp);
                else if (cell_ == Cell::LSTM)
                    lstm(h, c, gx, gr);
                else {
                    // The whole product is taken from the old h before the loop starts overwriting
                    // it.
                    r_.apply(h, gr, rb_.data());
                    for (int64_t k = 0; k < H; ++k) h[k] = std::tanh(clip(gx[k] + gr[k]));
                }
                if (outputs_ > 0 && out[0]) {
                    float* y = out[0] + (batchFirst_ ? (b * steps_ + t) : (t * batch_ + b)) * H;
                    std::copy(h, h + H, y);
                }
            }
        if (outputs_ > 1 && out[1]) std::copy(state, state + hSize, out[1]);
        if (cell_ == Cell::LSTM && outputs_ > 2 && out[2])
            std::copy(state + hSize, state + 2 * hSize, out[2]);
    }

private:
    static float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
    // The clip bounds every activation's input; without one, values pass unchanged.
    float clip(float v) const { return clip_ > 0.0f ? std::clamp(v, -clip_, clip_) : v; }
    void clip(float* v, Eigen::Index n) const {
        if (clip_ > 0.0f)
            Eigen::Map<Eigen::ArrayXf>(v, n) = Eigen::Map<Eigen::ArrayXf>(v, n).max(-clip_).min(clip_);
    }
    // One GRU step in parts, so that two streams can share the products: the recurrent product,
    // the update and reset gates, the candidate's own product (its recurrent input waits for the
    // reset gate unless the reset applies after the product) and the new state.
    // gr: recurrent products with their biases; tmp: [z | r]
    void gruGates(const float* h, const float* gx, float* gr, float* tmp) const {
        using A = Eigen::Map<Eigen::ArrayXf>;
        using CA = Eigen::Map<const Eigen::ArrayXf>;
        const Eigen::Index H = hidden_;
        // Update and reset gates are computed together, as their blocks are adjacent in both
        // products.
        A(tmp, 2 * H) = CA(gx, 2 * H) + CA(gr, 2 * H);
        clip(tmp, 2 * H);
        sigmoidInto(tmp, tmp, size_t(2 * H));
        const A r(tmp + H, H);
        // With the reset after the product, r scales the finished recurrent term, bias included,
        // and the input term is added here. Otherwise r scales h itself and the caller still has
        // to run the candidate's product.
        if (lbr_)
            A(gr + 2 * H, H) = CA(gx + 2 * H, H) + r * CA(gr + 2 * H, H);
        else
            A(gr, H) = r * CA(h, H);  // the first block of gr is free now: r ⊙ h for the candidate
    }
    void gruState(float* h, const float* gx, float* gr, const float* tmp) const {
        using A = Eigen::Map<Eigen::ArrayXf>;
        using CA = Eigen::Map<const Eigen::ArrayXf>;
        const Eigen::Index H = hidden_;
        A cand(gr + 2 * H, H);  // the recurrent products' third block
        // In the other mode gruGates has already added the input term; adding it again would count
        // it twice.
        if (!lbr_) cand = CA(gx + 2 * H, H) + cand;
        clip(gr + 2 * H, H);
        tanhInto(gr + 2 * H, gr + 2 * H, size_t(H));
        const CA z(tmp, H);
        A hv(h, H);
        // The update gate weighs the old state: z = 0.75, a candidate of 1 and an old value of 0
        // give 0.25. The expression works element by element, so h may stand on both sides.
        hv = (1.0f - z) * cand + z * hv;
    }
    void gru(float* h, const float* gx, float* gr, float* tmp) const {
        const float* rb = rb_.data();
        r_.apply(h, gr, rb);
        gruGates(h, gx, gr, tmp);
        // Reads r ⊙ h from the first block of gr and writes the third, so input and result do not
        // overlap. The bias offset skips the two gate blocks.
        if (!lbr_) rCand_.apply(gr, gr + 2 * hidden_, rb + 2 * hidden_);
        gruState(h, gx, gr, tmp);
    }
    // Two streams' GRU steps with every product's weights read once.
    void gruPair(float* ha, const float* gxa, float* gra, float* tmpa, float* hb, const float* gxb,
                 float* grb, float* tmpb) const {
        const float* rb = rb_.data();
        r_.applyPair(ha, hb, gra, grb, rb);
        gruGates(ha, gxa, gra, tmpa);
        gruGates(hb, gxb, grb, tmpb);
        if (!lbr_) rCand_.applyPair(gra, grb, gra + 2 * hidden_, grb + 2 * hidden_, rb + 2 * hidden_);
        gruState(ha, gxa, gra, tmpa);
        gruState(hb, gxb, grb, tmpb);
    }
    void runPair(const Lane& a, const Lane& b) const override {
        // The fast path neither advances the skip counter nor writes the zero output, so one lane
        // still skipping sends both to the general path.
        const bool skipping =
            skip_ > 0 && (a.state[init_.size()] < float(skip_) || b.state[init_.size()] < float(skip_));
        if (cell_ != Cell::GRU || !streaming_ || steps_ != 1 || batch_ != 1 || skipping)
            return Kernel::runPair(a, b);
        const int64_t H = hidden_, G = gates_ * hidden_;
        float* gxa = a.scratch;
        float* gxb = b.scratch;
        w_.applyPair(a.in[0], b.in[0], gxa, gxb, wb_.data());
        // Each lane's scratch is divided as in run: gx, then gr, then the gates.
        gruPair(a.state, gxa, gxa + G, gxa + 2 * G, b.state, gxb, gxb + G, gxb + 2 * G);
        for (const Lane* l : {&a, &b}) {
            if (outputs_ > 0 && l->out[0]) std::copy(l->state, l->state + H, l->out[0]);
            if (outputs_ > 1 && l->out[1]) std::copy(l->state, l->state + H, l->out[1]);
        }
    }
    void lstm(float* h, float* c, const float* gx, float* gr) const {
        const int64_t H = hidden_;
        // All gates use the h of the previous step, so this product must be complete before the
        // loop replaces h[k].
        r_.apply(h, gr, rb_.data());
        const float* pi = peep_.empty() ? nullptr : peep_.data();
        for (int64_t k = 0; k < H; ++k) {
            const float ig = sigmoid(clip(gx[k] + gr[k] + (pi ? pi[k] * c[k] : 0.0f)));
            // coupled gates: the forget gate is what the input gate leaves
            const float fg =
                coupled_ ? 1.0f - ig
                         : sigmoid(clip(gx[2 * H + k] + gr[2 * H + k] + (pi ? pi[2 * H + k] * c[k] : 0.0f)));
            const float cc = std::tanh(clip(gx[3 * H + k] + gr[3 * H + k]));
            c[k] = fg * c[k] + ig * cc;
            // The output gate's peephole looks at the cell value just updated, while the input and
            // forget gates above saw the old one. Moving this line before the update would change
            // the result.
            const float og = sigmoid(clip(gx[H + k] + gr[H + k] + (pi ? pi[H + k] * c[k] : 0.0f)));
            h[k] = og * std::tanh(c[k]);
        }
    }
    Cell cell_;
    bool streaming_;
    int64_t skip_ = 0;
    int64_t gates_ = 3, hidden_ = 0, steps_ = 1, batch_ = 1, input_ = 0;
    bool batchFirst_ = false, lbr_ = false, runtimeInit_ = false, coupled_ = false;
    float clip_ = 0.0f;  // 0: no clip
    int outputs_ = 1;
    PackedMatrix w_, r_, rCand_;
    std::vector<float> wb_, rb_, peep_, init_;
};

}  // namespace

std::unique_ptr<Kernel> makeRecurrentKernel(const KernelSetup& s, Cell cell, bool streaming) {
    return std::make_unique<RecurrentKernel>(s, cell, streaming);
}

}  // namespace nn
