// Matrix products: MatMul, Gemm and two-operand Einsum. One-frame products are matrix × vector
// shaped, so they go to the register-blocked kernels of MatVec.h.
#include "platform/nn/kernels/Products.h"

#include "platform/nn/kernels/MatVec.h"

#include <map>
#include <string>

namespace nn {

namespace {

// Batched product of [batch, m, k] by [batch, k, n] with per-batch operand offsets. A constant right
// operand is stored transposed per batch so single-row products run as matrix × vector.
class MatMulKernel : public Kernel {
public:
    // Does all the shape work up front: a one-dimensional operand becomes a matrix, the batch axes
    // are broadcast, and each product gets its two operand offsets, so that run only walks a list.
    // The result has m_ × n_ floats per product.
    MatMulKernel(const std::vector<int64_t>& a0, const std::vector<int64_t>& b0, const Value* bKnown,
                 const Value* bias) {
        auto a = a0, b = b0;
        // A lone vector is a row on the left and a column on the right, so [k] by [k, n] gives m_
        // = 1.
        if (a.size() == 1) a.insert(a.begin(), 1);
        if (b.size() == 1) b.push_back(1);
        // k_ is taken from the left operand alone; the right one must have the same length on its
        // second-to-last axis.
        m_ = a[a.size() - 2];
        k_ = a.back();
        n_ = b.back();
        std::vector<int64_t> ba(a.begin(), a.end() - 2), bb(b.begin(), b.end() - 2);
        const size_t rank = std::max(ba.size(), bb.size());
        // Shorter batch shapes get leading ones. For a = [5, 1, m, k] and b = [3, k, n] the batch
        // axes become [5, 1] and [1, 3], which broadcast to [5, 3], so 15 products.
        ba.insert(ba.begin(), rank - ba.size(), 1);
        bb.insert(bb.begin(), rank - bb.size(), 1);
        std::vector<int64_t> bo(rank);
        for (size_t q = 0; q < rank; ++q) bo[q] = std::max(ba[q], bb[q]);
        const auto sa = stridesOf(ba), sb = stridesOf(bb);
        std::vector<int64_t> c(rank, 0);
        const int64_t cnt = product(bo);
        for (int64_t t = 0; t < cnt; ++t) {
            int64_t oa = 0, ob = 0;
            for (size_t q = 0; q < rank; ++q) {
                // An axis of length one does not advance its operand, so the same matrix is reused
                // along it. In the [5, 3] example, c = [1, 2] picks matrix 1 of a and matrix 2 of
                // b.
                oa += (ba[q] == 1 ? 0 : c[q]) * sa[q];
                ob += (bb[q] == 1 ? 0 : c[q]) * sb[q];
            }
            offA_.push_back(oa * m_ * k_);
            offB_.push_back(ob * k_ * n_);
            // Counts c up like an odometer, last axis fastest, which matches the order in which
            // run writes the products.
            for (size_t ax = rank; ax-- > 0;) {
                if (++c[ax] < bo[ax]) break;
                c[ax] = 0;
            }
        }
        // With a single row, a · B equals B' · a, so the transposed matrix can go through the
        // matrix-vector kernel. With more rows nothing is packed and run reads B from in[1].
        if (bKnown && m_ == 1) {
            const auto& bv = bKnown->f;
            // Counts the matrices actually stored, which can be fewer than the products when B is
            // broadcast.
            const int64_t batches = int64_t(bv.size()) / (k_ * n_);
            std::vector<float> t(size_t(k_ * n_));
            for (int64_t b = 0; b < batches; ++b) {
                // Element (i, j) moves from i * n_ + j to j * k_ + i: with k_ = 2 and n_ = 3,
                // element (0, 1) goes from 1 to 2.
                for (int64_t i = 0; i < k_; ++i)
                    for (int64_t j = 0; j < n_; ++j)
                        t[size_t(j * k_ + i)] = bv[size_t(b * k_ * n_ + i * n_ + j)];
                bt_.emplace_back(t.data(), int(n_), int(k_));
            }
        }
        if (bias) {
            if (int64_t(bias->f.size()) != n_) throw Error("the bias does not match the product's columns");
            bias_ = bias->f;
        }
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        for (size_t t = 0; t < offA_.size(); ++t) {
            const float* a = in[0] + offA_[t];
            float* y = out[0] + int64_t(t) * m_ * n_;
            if (!bt_.empty()) {
                // offB_ counts floats, so dividing by the matrix size gives the index of the
                // packed matrix; broadcast products land on the same one.
                bt_[size_t(offB_[t] / (k_ * n_))].apply(a, y, bias());
                continue;
            }
            matMul(a, in[1] + offB_[t], y, int(m_), int(k_), int(n_));
            // The bias repeats for each row through i % n_. Without a bias the condition ends the
            // loop at once.
            for (int64_t i = 0; i < m_ * n_ && !bias_.empty(); ++i) y[i] += bias_[size_t(i % n_)];
        }
    }
    // Runs two lanes against the same packed weights. The offsets depend on shapes only, so one
    // table serves both; without packed weights the base class takes over.
    void runPair(const Lane& a, const Lane& b) const override {
        if (bt_.empty()) return Kernel::runPair(a, b);
        for (size_t t = 0; t < offA_.size(); ++t) {
            const int64_t y = int64_t(t) * m_ * n_;
            bt_[size_t(offB_[t] / (k_ * n_))].applyPair(a.in[0] + offA_[t], b.in[0] + offA_[t], a.out[0] + y,
                                                        b.out[0] + y, bias());
        }
    }

private:
    const float* bias() const { return bias_.empty() ? nullptr : bias_.data(); }
    int64_t m_ = 1, k_ = 1, n_ = 1;
    // Offsets in floats into the two operands, one entry per product in output order.
    std::vector<int64_t> offA_, offB_;
    std::vector<PackedMatrix> bt_;  // per batch of the constant operand, transposed
    std::vector<float> bias_;       // along the last axis, or empty
};

// Y = alpha·A'·B' + beta·C, B known and stored as [n, k] for a matrix-vector path.
class GemmKernel : public Kernel {
public:
    // Resolves both transpose flags into m_, k_ and n_, brings a known B into [n, k] form, and
    // tabulates which element of C belongs to each output element. A and B must be
    // two-dimensional.
    explicit GemmKernel(const KernelSetup& s) {
        const Node& n = *s.node;
        transA_ = n.attrInt("transA", 0) != 0;
        const bool transB = n.attrInt("transB", 0) != 0;
        alpha_ = n.attrFloat("alpha", 1.0f);
        beta_ = n.attrFloat("beta", 1.0f);
        const auto& a = s.inShapes[0];
        const auto& b = s.inShapes[1];
        m_ = transA_ ? a[1] : a[0];
        k_ = transA_ ? a[0] : a[1];
        n_ = transB ? b[0] : b[1];
        if (s.known[1]) {
            const auto& bv = s.known[1]->f;
            bt_.resize(size_t(n_ * k_));
            for (int64_t i = 0; i < n_; ++i)
                for (int64_t j = 0; j < k_; ++j)
                    bt_[size_t(i * k_ + j)] = transB ? bv[size_t(i * k_ + j)] : bv[size_t(j * n_ + i)];
            // The packed kernel needs each row of A' as k_ consecutive floats, which holds only
            // for an untransposed A. For a transposed A, bt_ stays filled and product reads it.
            if (!transA_) {
                packed_ = PackedMatrix(bt_.data(), int(n_), int(k_));
                bt_.clear();
            }
        } else
            transB_ = transB;
        if (s.present(2)) {
            const auto& cs = s.inShapes[2];
            cIdx_.reserve(size_t(m_ * n_));
            for (int64_t i = 0; i < m_; ++i)
                for (int64_t j = 0; j < n_; ++j) {
                    int64_t off = 0;
                    // Axes of length one stay at offset 0. With C = [3, 1], row 2 reads element 2
                    // for each j; with C = [1, 4] or [4], each row reads element j; a C without
                    // axes gives 0 throughout.
                    if (cs.size() == 2)
                        off = (cs[0] == 1 ? 0 : i) * cs[1] + (cs[1] == 1 ? 0 : j);
                    else if (cs.size() == 1)
                        off = cs[0] == 1 ? 0 : j;
                    cIdx_.push_back(int32_t(off));
                }
            hasC_ = true;
        }
    }
    void run(const float* const* in, float* const* out, float*, float*) const override {
        float* y = out[0];
        for (int64_t i = 0; i < m_; ++i) {
            float* yr = y + i * n_;
            if (!packed_.empty())
                packed_.apply(in[0] + i * k_, yr);
            else
                product(in, i, yr);
            // Must follow the product, which overwrites the row, and run once per row, because
            // scale works in place.
            scale(in, i, yr);
        }
    }
    void runPair(const Lane& a, const Lane& b) const override {
        // Both lanes can share a pass only if B is packed; otherwise the base class handles the
        // pair.
        if (packed_.empty()) return Kernel::runPair(a, b);
        for (int64_t i = 0; i < m_; ++i) {
            packed_.applyPair(a.in[0] + i * k_, b.in[0] + i * k_, a.out[0] + i * n_, b.out[0] + i * n_);
            scale(a.in, i, a.out[0] + i * n_);
            scale(b.in, i, b.out[0] + i * n_);
        }
    }

private:
    // row i of A'·B' without a packed B
    void product(const float* const* in, int64_t i, float* yr) const {
        // Plain dot products. Element q of row i of A' is k_-contiguous or, for a transposed A, m_
        // floats apart; B' is read from bt_, or from in[1] in either orientation.
        for (int64_t j = 0; j < n_; ++j) {
            float acc = 0.0f;
            for (int64_t q = 0; q < k_; ++q) {
                const float av = transA_ ? in[0][q * m_ + i] : in[0][i * k_ + q];
                const float bv = !bt_.empty() ? bt_[size_t(j * k_ + q)]
                                 : transB_    ? in[1][j * k_ + q]
                                              : in[1][q * n_ + j];
                acc += av * bv;
            }
            yr[j] = acc;
        }
    }
    // alpha and beta·C on row i
    void scale(const float* const* in, int64_t i, float* yr) const {
        for (int64_t j = 0; j < n_; ++j) {
            // alpha comes first so that it does not scale C.
            yr[j] *= alpha_;
            if (hasC_) yr[j] += beta_ * in[2][cIdx_[size_t(i * n_ + j)]];
        }
    }
    bool transA_ = false, transB_ = false, hasC_ = false;
    float alpha_ = 1.0f, beta_ = 1.0f;
    int64_t m_ = 1, k_ = 1, n_ = 1;
    PackedMatrix packed_;    // constant B for rows of A: B' as [n, k]
    std::vector<float> bt_;  // constant B' as [n, k] when A is transposed
    // For output element i * n_ + j, the position in C to add; filled only if C is present.
    std::vector<int32_t> cIdx_;
};

// Two-operand Einsum as batch × left × contracted by batch × contracted × right.
class EinsumKernel : public Kernel {
public:
    // Sorts the letters into four groups and builds gather tables that turn the equation into a
    // batched matrix product. For "bij,bjk->bik" the batch is b, left is i, contracted is j and
    // right is k.
    explicit EinsumKernel(const KernelSetup& s) {
        const Node& n = *s.node;
        if (s.inShapes.size() != 2) fail(n, "only two-operand Einsum is supported");
        const std::string eq = n.attrString("equation", "");
        const auto arrow = eq.find("->");
        const auto comma = eq.find(',');
        // The equation is cut at the comma and the arrow only, so each remaining character counts
        // as an axis letter, in the order of the operand's shape.
        const std::string ta = eq.substr(0, comma), tb = eq.substr(comma + 1, arrow - comma - 1),
                          to = eq.substr(arrow + 2);
        std::string batch, left, right, contract;
        std::map<char, int64_t> size;
        // Taking the larger length lets an axis of length one broadcast against the other operand.
        for (size_t k = 0; k < ta.size(); ++k) size[ta[k]] = std::max(size[ta[k]], s.inShapes[0][k]);
        for (size_t k = 0; k < tb.size(); ++k) size[tb[k]] = std::max(size[tb[k]], s.inShapes[1][k]);
        for (char c : ta) {
            // Letters in both operands are batch if the output keeps them and contracted if not; a
            // letter of A alone must appear in the output.
            const bool inB = tb.find(c) != std::string::npos, inO = to.find(c) != std::string::npos;
            if (inB && inO)
                batch += c;
            else if (inB)
                contract += c;
            else if (inO)
                left += c;
            else
                fail(n, "einsum letter summed over a single operand is not supported");
        }
        for (char c : tb)
            if (ta.find(c) == std::string::npos) {
                // Letters shared with A are already placed, so only B's own letters remain, and
                // the output must keep them.
                if (to.find(c) == std::string::npos)
                    fail(n, "einsum letter summed over a single operand is not supported");
                right += c;
            }
        auto prod = [&](const std::string& l) {
            int64_t p = 1;
            for (char c : l) p *= size[c];
            return p;
        };
        nb_ = prod(batch), m_ = prod(left), k_ = prod(contract), n_ = prod(right);
        // gather tables bringing A to [batch, left, contract], B to [batch, contract, right]
        auto table = [&](const std::string& term, const std::vector<int64_t>& shape,
                         const std::string& order) {
            // Lists, for each position in the wanted order, the offset to read in the source. For
            // term "ij" of shape [2, 3] and order "ji" the table is 0, 3, 1, 4, 2, 5.
            const auto st = stridesOf(shape);
            std::vector<int64_t> dims;
            for (char c : order) dims.push_back(size[c]);
            std::vector<int32_t> t;
            std::vector<int64_t> c(order.size(), 0);
            const int64_t cnt = product(dims);
            for (int64_t q = 0; q < cnt; ++q) {
                int64_t off = 0;
                for (size_t a = 0; a < order.size(); ++a) {
                    const auto pos = term.find(order[a]);
                    // A broadcast axis adds no offset, so its values repeat in the gathered copy.
                    if (pos != std::string::npos && shape[pos] != 1) off += c[a] * st[pos];
                }
                t.push_back(int32_t(off));
                for (size_t ax = order.size(); ax-- > 0;) {
                    if (++c[ax] < dims[ax]) break;
                    c[ax] = 0;
                }
            }
            return t;
        };
        ta_ = table(ta, s.inShapes[0], batch + left + contract);
        tb_ = table(tb, s.inShapes[1], batch + contract + right);
        if (s.known[1]) {
            // constant right operand: gathered once, per batch as [right, contract] for matrix × vector
            const auto& bv = s.known[1]->f;
            // A single left row allows the packed matrix-vector path, as in MatMulKernel; several
            // rows keep B as a gathered [contract, right] matrix per batch for matMul.
            if (m_ == 1) {
                std::vector<float> t(size_t(k_ * n_));
                for (int64_t b = 0; b < nb_; ++b) {
                    for (int64_t i = 0; i < k_; ++i)
                        for (int64_t j = 0; j < n_; ++j)
                            t[size_t(j * k_ + i)] = bv[size_t(tb_[size_t(b * k_ * n_ + i * n_ + j)])];
                    bPacked_.emplace_back(t.data(), int(n_), int(k_));
                }
            } else {
                bConst_.resize(tb_.size());
                for (size_t q = 0; q < tb_.size(); ++q) bConst_[q] = bv[size_t(tb_[q])];
            }
            // Cleared only after its last use above. The empty table makes run skip gathering B
            // and takes B's share out of the scratch layout.
            tb_.clear();
        }
        // output gather from [batch, left, right]
        std::vector<int64_t> mid;
        const std::string midOrder = batch + left + right;
        for (char c : midOrder) mid.push_back(size[c]);
        std::vector<int64_t> outShape;
        for (char c : to) outShape.push_back(size[c]);
        // Maps each output element to its place in the [batch, left, right] product, using the
        // same table builder with the product as the source.
        to_ = table(midOrder, mid, to);
        // tables that keep the order are skipped at run time
        auto identity = [](const std::vector<int32_t>& t) {
            for (size_t q = 0; q < t.size(); ++q)
                if (t[q] != int32_t(q)) return false;
            return true;
        };
        // A may be read in place only if the table keeps the order and also covers the whole
        // operand.
        directA_ = identity(ta_) && int64_t(ta_.size()) == product(s.inShapes[0]);
        directOut_ = identity(to_);
    }
    // Must match the buffer layout in run. Room for A and for the product is counted even if the
    // direct flags leave it unused.
    size_t scratchSize() const override { return ta_.size() + tb_.size() + size_t(nb_ * m_ * n_); }
    // scratch: gathered A, gathered B (unless constant), product
    void run(const float* const* in, float* const* out, float*, float* scratch) const override {
        float* aBuf = scratch;
        float* bBuf = aBuf + ta_.size();
        // The product lies behind both gathered operands: with 6 floats of A, a constant B and a
        // product of 8, it starts at 6 and scratch holds 14. If no reordering is needed it goes
        // straight to the output.
        float* c = directOut_ ? out[0] : bBuf + tb_.size();
        const float* a = directA_ ? in[0] : aBuf;
        if (!directA_)
            for (size_t q = 0; q < ta_.size(); ++q) aBuf[q] = in[0][ta_[q]];
        for (size_t q = 0; q < tb_.size(); ++q) bBuf[q] = in[1][tb_[q]];
        const float* b = !bConst_.empty() ? bConst_.data() : bBuf;
        for (int64_t t = 0; t < nb_; ++t) {
            // Packed matrices exist only for m_ = 1, so batch t starts at t * k_ in A and t * n_
            // in the product.
            if (!bPacked_.empty())
                bPacked_[size_t(t)].apply(a + t * k_, c + t * n_);
            else
                matMul(a + t * m_ * k_, b + t * k_ * n_, c + t * m_ * n_, int(m_), int(k_), int(n_));
        }
        // c is scratch memory here, so the reordering never reads an element it has already
        // overwritten.
        if (!directOut_)
            for (size_t q = 0; q < to_.size(); ++q) out[0][q] = c[to_[q]];
    }
    // Gathers A for each lane, multiplies both lanes batch by batch, then reorders each output.
    // Each lane works in its own scratch, so the two buffers must not overlap.
    void runPair(const Lane& la, const Lane& lb) const override {
        if (bPacked_.empty()) return Kernel::runPair(la, lb);
        const float* a[2];
        float* c[2];
        const Lane* lanes[2] = {&la, &lb};
        for (int l = 0; l < 2; ++l) {
            float* aBuf = lanes[l]->scratch;
            // Packed B implies an empty tb_, so the product directly follows the gathered A, the
            // same place as in run.
            c[l] = directOut_ ? lanes[l]->out[0] : aBuf + ta_.size();
            a[l] = directA_ ? lanes[l]->in[0] : aBuf;
            if (!directA_)
                for (size_t q = 0; q < ta_.size(); ++q) aBuf[q] = lanes[l]->in[0][ta_[q]];
        }
        for (int64_t t = 0; t < nb_; ++t)
            bPacked_[size_t(t)].applyPair(a[0] + t * k_, a[1] + t * k_, c[0] + t * n_, c[1] + t * n_);
        if (!directOut_)
            for (int l = 0; l < 2; ++l)
                for (size_t q = 0; q < to_.size(); ++q) lanes[l]->out[0][q] = c[l][to_[q]];
    }

private:
    int64_t nb_ = 1, m_ = 1, k_ = 1, n_ = 1;
    // Source offsets for A, B and the output; tb_ is empty when B is constant.
    std::vector<int32_t> ta_, tb_, to_;
    std::vector<float> bConst_;          // constant B as [batch, contracted, right] for several rows of A
    std::vector<PackedMatrix> bPacked_;  // constant B per batch as [right, contracted] for a single row
    bool directA_ = false, directOut_ = false;
};

}  // namespace

// bKnown and bias may be null. Even with a known B, in[1] must be supplied at run time unless the
// left operand has a single row, because only then is B packed.
std::unique_ptr<Kernel> makeMatMulKernel(const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                                         const Value* bKnown, const Value* bias) {
    return std::make_unique<MatMulKernel>(a, b, bKnown, bias);
}

std::unique_ptr<Kernel> makeGemmKernel(const KernelSetup& s) { return std::make_unique<GemmKernel>(s); }

// The equation is parsed and checked while the kernel is built, so run does no string work.
std::unique_ptr<Kernel> makeEinsumKernel(const KernelSetup& s) { return std::make_unique<EinsumKernel>(s); }

}  // namespace nn
