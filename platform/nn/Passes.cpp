// Plan rewrites of a streaming graph: batch normalisations folded into the convolution before them,
// a Relu after a convolution applied by the convolution itself, and a linear layer's bias added by
// its product.
#include "platform/nn/Passes.h"

#include <cmath>
#include <map>

namespace nn {

namespace {

// How many reachable consumers each node has; graph outputs count as two, so they are never fused away.
std::map<int, int> useCounts(const GraphData& g, const std::vector<int>& order) {
    // Counts reads, not distinct readers: a node that reads the same input twice adds two.
    std::map<int, int> uses;
    for (int k : order)
        for (auto in : g.nodes[size_t(k)].inputs)
            if (in.node >= 0) ++uses[in.node];
    for (auto o : g.outputs) uses[o.node] += 2;
    return uses;
}

}  // namespace

void foldBatchNorms(GraphData& g) {
    // The order is taken once. The constants added below go unvisited, which is fine because they
    // are not batch normalisations.
    const auto order = g.topoOrder();
    auto uses = useCounts(g, order);
    for (int k : order) {
        Node& bn = g.nodes[size_t(k)];
        if (bn.op != "BatchNormalization" || bn.outputCount != 1 || bn.inputs.size() != 5) continue;
        const int pc = bn.inputs[0].node;
        Node& conv = g.nodes[size_t(pc)];
        // A second reader of the convolution would see normalised values after the fold, so
        // exactly one use is required.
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
        // A copy, because another node may read the same weight constant and must keep the old
        // values.
        Value w = *g.value(conv.inputs[1]);
        const size_t outCh = size_t(w.shape.at(0));
        if (scale.size() != outCh) continue;
        Value b;
        b.type = DType::Float32;
        b.shape = {int64_t(outCh)};
        b.f.assign(outCh, 0.0f);
        if (conv.inputs.size() >= 3 && conv.inputs[2].node >= 0) b.f = g.value(conv.inputs[2])->f;
        // The first weight axis is the output channel, so each channel owns a contiguous run of
        // this many weights.
        const size_t per = w.f.size() / outCh;
        for (size_t m = 0; m < outCh; ++m) {
            // The normalisation (y - mean) * a + shift is applied to y = w*x + b, which scales the
            // weights by a and moves the rest into the bias. With scale 2, var + eps 4, mean 3,
            // shift 0.5 and b 5, a is 1 and the new bias is (5 - 3) * 1 + 0.5 = 2.5.
            const float a = scale[m] / std::sqrt(var[m] + eps);
            for (size_t q = 0; q < per; ++q) w.f[m * per + q] *= a;
            b.f[m] = (b.f[m] - mean[m]) * a + shift[m];
        }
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
        // The references conv and bn may dangle by now, so both nodes are looked up again by
        // index.
        Node& cv = g.nodes[size_t(pc)];
        cv.inputs.resize(3);
        cv.inputs[1] = wo;
        cv.inputs[2] = bo;
        Node& bn2 = g.nodes[size_t(k)];
        // The node stays as an identity, so readers that refer to it by index need no change.
        bn2.op = "Identity";
        bn2.inputs = {Outlet{pc, 0}};
    }
}

void fuseRelus(GraphData& g) {
    const auto order = g.topoOrder();
    auto uses = useCounts(g, order);
    for (int k : order) {
        Node& relu = g.nodes[size_t(k)];
        if (relu.op != "Relu" || relu.values.at(0).has_value()) continue;
        int pc = relu.inputs.at(0).node;
        // Identities are crossed only while they have a single reader; another reader would
        // otherwise receive rectified values it did not ask for.
        while (g.nodes[size_t(pc)].op == "Identity" && uses[pc] == 1)
            pc = g.nodes[size_t(pc)].inputs.at(0).node;
        Node& conv = g.nodes[size_t(pc)];
        if (conv.op != "Conv" || uses[pc] != 1 || conv.values.at(0).has_value()) continue;
        conv.reluAfter = true;
        relu.op = "Identity";
    }
}

void fuseBiases(GraphData& g) {
    const auto order = g.topoOrder();
    auto uses = useCounts(g, order);
    for (int k : order) {
        Node& add = g.nodes[size_t(k)];
        if (add.op != "Add" || add.inputs.size() != 2 || add.facts.size() != 1 ||
            add.values.at(0).has_value())
            continue;
        // Addition commutes, so the product may be either operand.
        for (int side = 0; side < 2; ++side) {
            const Outlet product = add.inputs[size_t(side)], bias = add.inputs[size_t(1 - side)];
            if (product.node < 0 || product.slot != 0 || bias.node < 0) continue;
            const Node& mm = g.nodes[size_t(product.node)];
            if (mm.op != "MatMul" || mm.inputs.size() != 2 || uses[product.node] != 1 ||
                mm.values.at(0).has_value())
                continue;
            if (g.value(mm.inputs[0]) || !g.value(mm.inputs[1]) || !g.value(bias)) continue;
            // one row against the constant matrix: the product's packed matrix-vector path
            const auto a = concreteShape(g.fact(mm.inputs[0]).shape, 0);
            // Passes a vector or a single row: [256] and [1, 256] qualify, [4, 256] does not.
            if (a.empty() || (a.size() >= 2 && a[a.size() - 2] != 1)) continue;
            const auto y = concreteShape(mm.facts.at(0).shape, 0);
            const auto& b = *g.value(bias);
            // The sum must keep the product's shape, and the bias needs one value per element of
            // the last axis.
            if (y.empty() || concreteShape(add.facts[0].shape, 0) != y || b.type != DType::Float32 ||
                int64_t(b.f.size()) != y.back())
                continue;
            // The element count alone does not tell the axis: for a last axis of 256, [256] and
            // [1, 256] pass, while [256, 1] has the right count but runs along another axis.
            bool alongLast = b.shape.size() <= y.size();
            for (size_t d = 0; d + 1 < b.shape.size(); ++d) alongLast = alongLast && b.shape[d] == 1;
            if (!alongLast) continue;
            // The bias becomes the product's third input, and the addition turns into an identity
            // reading the product.
            g.nodes[size_t(product.node)].inputs.push_back(bias);
            Node& sum = g.nodes[size_t(k)];
            sum.op = "Identity";
            sum.inputs = {product};
            // The node now has a single input, so trying the other side would read past the end.
            break;
        }
    }
}

}  // namespace nn
