// Matrix products: MatMul (broadcasting), Gemm and Einsum. Over the streaming axis a product
// must not sum: the time axis stays a row (or batch) axis of the left operand, or a batch axis of
// both.
#include "platform/nn/kernels/Products.h"
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"

#include <algorithm>
#include <map>

namespace nn {

namespace {

// Infers output shapes, checks streaming and picks kernels for the matrix products. The infer
// functions compare the operands' shapes as symbolic Dims and record the output as a fact. The
// stream functions refuse a timed operand whose axis would be summed and leave the rest to
// streamLocal. inferEinsum also rewrites the node's equation without spaces or "...", and
// streamEinsum reads that rewritten form, so inference must have run first. productOperators ties
// these functions to the operator names.
void inferMatmul(InferContext& c) {
    Node& n = c.node;
    c.requireFloatInputs();
    // Copies, because the rank 1 promotion below inserts axes that must not show up in the input
    // facts.
    auto a = c.F(0).shape, b = c.F(1).shape;
    const bool a1 = a.size() == 1, b1 = b.size() == 1;
    if (a.empty() || b.empty()) fail(n, "operands must have rank 1 or more");
    // A vector becomes a matrix for the checks: on the left [4] turns into [1, 4], on the right
    // into [4, 1]. The added axis is left out of the output again below, so two vectors give a
    // scalar.
    if (a1) a.insert(a.begin(), Dim::fixed(1));
    if (b1) b.push_back(Dim::fixed(1));
    if (!(a.back() == b[b.size() - 2])) fail(n, "inner dimensions do not match");
    // Only the axes before the last two broadcast: [8, 1, 3, 4] times [5, 4, 2] broadcasts [8, 1]
    // with [5] to [8, 5] and gives [8, 5, 3, 2].
    std::vector<Dim> ba(a.begin(), a.end() - 2), bb(b.begin(), b.end() - 2);
    auto o = broadcast({ba, bb}, n);
    if (!a1) o.push_back(a[a.size() - 2]);
    if (!b1) o.push_back(b.back());
    c.setFact(0, DType::Float32, o);
}

void inferGemm(InferContext& c) {
    const Node& n = c.node;
    c.requireFloatInputs();
    const auto& a = c.F(0).shape;
    const auto& b = c.F(1).shape;
    if (a.size() != 2 || b.size() != 2) fail(n, "Gemm needs two matrices");
    // The summed axis is the second of the left operand and the first of the right one, and a
    // transpose flag swaps that choice. With transA set, a left operand [4, 3] has inner size 4
    // and gives 3 rows.
    if (!((n.attrInt("transA", 0) ? a[0] : a[1]) == (n.attrInt("transB", 0) ? b[1] : b[0])))
        fail(n, "inner dimensions do not match");
    const Dim m = n.attrInt("transA", 0) ? a[1] : a[0];
    const Dim cols = n.attrInt("transB", 0) ? b[0] : b[1];
    c.setFact(0, DType::Float32, {m, cols});
}

void inferEinsum(InferContext& c) {
    Node& n = c.node;
    c.requireFloatInputs();
    std::string eq = n.attrString("equation", "");
    // Spaces must go first, since the rank checks below count the characters of a term as axes.
    eq.erase(std::remove(eq.begin(), eq.end(), ' '), eq.end());
    const auto arrow = eq.find("->");
    if (arrow == std::string::npos) fail(n, "einsum equation without an explicit output");
    std::vector<std::string> terms;
    size_t p = 0;
    const std::string lhs = eq.substr(0, arrow);
    while (true) {
        const auto comma = lhs.find(',', p);
        // For the last term comma is npos, and substr cuts the oversized count at the end of the
        // string.
        terms.push_back(lhs.substr(p, comma - p));
        if (comma == std::string::npos) break;
        p = comma + 1;
    }
    std::string out = eq.substr(arrow + 2);
    // Must come before the loops below, which use the term index to fetch input facts.
    if (terms.size() != n.inputs.size()) fail(n, "einsum terms do not match the inputs");
    // Expand "..." into upper-case letters of the broadcast leading axes.
    size_t ell = 0;
    for (size_t i = 0; i < terms.size(); ++i) {
        const auto e = terms[i].find("...");
        if (e == std::string::npos) continue;
        // Size minus 3 is the number of named letters beside the "...". Testing it against the
        // rank first keeps the unsigned subtraction below from wrapping. For "...ij" and rank 4,
        // two axes fall to the "...".
        if (terms[i].size() - 3 > c.F(i).shape.size())
            fail(n, "einsum term '" + terms[i] + "' does not match the input rank");
        ell = std::max(ell, c.F(i).shape.size() - (terms[i].size() - 3));
    }
    // Each broadcast axis takes one letter from A to Z.
    if (ell > 26) fail(n, "einsum broadcasts too many axes");
    std::string ellLetters;
    for (size_t k = 0; k < ell; ++k) ellLetters += char('A' + k);
    // Aligns the broadcast axes at the right: with ellLetters "AB", a term "...ij" of rank 3
    // covers one axis and becomes "Bij", so it shares its letter with the last broadcast axis of
    // the other terms.
    auto expand = [&](std::string t, size_t rank) {
        const auto e = t.find("...");
        if (e == std::string::npos) return t;
        const size_t here = rank - (t.size() - 3);
        return t.substr(0, e) + ellLetters.substr(ell - here) + t.substr(e + 3);
    };
    std::map<char, Dim> sizes;
    for (size_t i = 0; i < terms.size(); ++i) {
        terms[i] = expand(terms[i], c.F(i).shape.size());
        const auto& s = c.F(i).shape;
        // The only rank check for terms without "...", needed before the letters are indexed by
        // axis.
        if (terms[i].size() != s.size())
            fail(n, "einsum term '" + terms[i] + "' does not match the input rank");
        for (size_t k = 0; k < s.size(); ++k) {
            auto it = sizes.find(terms[i][k]);
            // A size of 1 gives way to whatever another term says: 1 then 5 records 5, 5 then 1
            // keeps 5, and 5 then 3 fails.
            if (it == sizes.end() || it->second == Dim::fixed(1))
                sizes[terms[i][k]] = s[k];
            else if (!(s[k] == Dim::fixed(1)) && !(it->second == s[k]))
                fail(n, "einsum sizes disagree");
        }
    }
    // The rank passed in is chosen so that expand inserts all of ellLetters; an output without
    // "..." comes back unchanged.
    out = expand(out, ell + (out.size() - (out.find("...") != std::string::npos ? 3 : 0)));
    std::vector<Dim> o;
    for (char letter : out) {
        if (!sizes.count(letter)) fail(n, "einsum output letter not in the inputs");
        o.push_back(sizes[letter]);
    }
    // Store the expanded equation for the kernel.
    std::string full;
    for (size_t i = 0; i < terms.size(); ++i) full += (i ? "," : "") + terms[i];
    // "...ij,jk->...ik" with inputs of rank 3 and 2 becomes "Aij,jk->Aik". Running the inference
    // again on that form leaves it as it is.
    n.attrs["equation"].s = full + "->" + out;
    c.setFact(0, DType::Float32, o);
}

std::vector<Stream> streamMatMul(StreamContext& c) {
    const Node& n = c.node;
    const Stream a = c.in(0), b = c.in(1);
    const size_t rank = c.inFact(0).shape.size(), rankB = c.inFact(1).shape.size();
    // The last axis of the left operand and the second to last of the right one are the summed
    // axes. A right operand [2, T, 5] is therefore refused, while a left operand [2, T, 5] passes
    // with T as its rows.
    if (a.timed() && a.axis == int(rank) - 1 && rank > 1)
        fail(n, "a product that sums over the streaming axis mixes time steps");
    if (b.timed() && rankB > 1 && b.axis == int(rankB) - 2)
        fail(n, "a product that sums over the streaming axis mixes time steps");
    return streamLocal(c);
}

std::vector<Stream> streamGemm(StreamContext& c) {
    const Node& n = c.node;
    const Stream a = c.in(0);
    // The summed axis of the left operand is 1, or 0 when it is transposed.
    if (a.timed() && (n.attrInt("transA", 0) ? 0 : 1) == a.axis)
        fail(n, "a product that sums over the streaming axis mixes time steps");
    if (c.in(1).timed()) fail(n, "a product with the streaming axis in its right operand is not supported");
    return streamLocal(c);
}

// Every operand's streaming axis letter must reach the output.
std::vector<Stream> streamEinsum(StreamContext& c) {
    const Node& n = c.node;
    const std::string eq = n.attrString("equation", "");
    const auto arrow = eq.find("->");
    const std::string outTerm = eq.substr(arrow + 2);
    size_t start = 0;
    for (size_t i = 0; i < n.inputs.size(); ++i) {
        // Stops at a comma or at the "-" of the arrow, so the last term needs no special case: in
        // "Aij,jk->Aik" the terms end at 3 and 6.
        const auto end = eq.find_first_of(",-", start);
        const std::string term = eq.substr(start, end - start);
        start = end + 1;
        const Stream t = c.in(i);
        // After the expansion each letter stands for one axis, so the axis number indexes the term
        // directly. In "Aij,jk->Aik" a stream on axis 1 of the first input is i and passes, while
        // axis 2 is j and is refused.
        if (t.timed() && outTerm.find(term.at(size_t(t.axis))) == std::string::npos)
            fail(n, "an Einsum that sums over the streaming axis mixes time steps");
    }
    return streamLocal(c);
}

std::unique_ptr<Kernel> matMulKernel(const KernelSetup& s) {
    // a third input: a bias along the last axis, put there by the plan (fuseBiases)
    return makeMatMulKernel(s.inShapes[0], s.inShapes[1], s.known[1],
                            s.present(2) ? &knownInput(s, 2, "the bias") : nullptr);
}

}  // namespace

// The fields go by position: name, inference, folding, streaming, kernel. The nullptr leaves
// folding unset. MatMul goes through matMulKernel to pass on its optional bias.
std::vector<Operator> productOperators() {
    return {
        {"MatMul", inferMatmul, nullptr, streamMatMul, matMulKernel},
        {"Gemm", inferGemm, nullptr, streamGemm, makeGemmKernel},
        {"Einsum", inferEinsum, nullptr, streamEinsum, makeEinsumKernel},
    };
}

}  // namespace nn
