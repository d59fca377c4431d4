// Data-movement operators expressed as a table of source positions, built once per shape.
#include "platform/nn/Kernels.h"

#include <algorithm>
#include <climits>

namespace nn {

bool isMovementOp(const std::string& op) {
    return op == "Transpose" || op == "Slice" || op == "Gather" || op == "Concat" || op == "Split" ||
           op == "Pad" || op == "Expand" || op == "Tile" || op == "Where";
}

namespace {

// An absent input gives an empty list, which buildIndexMap replaces with the default for axes and
// steps. A present one must be a known integer tensor whose entries do not depend on the streaming
// length.
std::vector<int64_t> knownInts(const KernelSetup& s, size_t i, const char* what) {
    if (!s.present(i)) return {};
    const Value* v = s.known[i];
    if (!v || v->type != DType::Int64) fail(*s.node, std::string(what) + " must be a known integer tensor");
    return v->fixedInts();
}

// Index of the broadcast source element for output coordinate `coord`.
int64_t broadcastIndex(const std::vector<int64_t>& coord, const std::vector<int64_t>& src) {
    // The source is aligned at its last axis, and its axes of size 1 read position 0 for every
    // coordinate. For source [3, 1] and coordinate (1, 2, 4), lead is 1 and the offset is 2*1 + 0
    // = 2.
    const auto st = stridesOf(src);
    int64_t off = 0;
    const size_t lead = coord.size() - src.size();
    for (size_t k = 0; k < src.size(); ++k) off += (src[k] == 1 ? 0 : coord[lead + k]) * st[k];
    return off;
}

// Counts through the shape with the last axis fastest, which is the order of the output elements.
// An empty shape calls f once with an empty coordinate; a zero dimension gives no call.
template <typename F>
void forEachCoord(const std::vector<int64_t>& shape, F f) {
    const int64_t cnt = product(shape);
    std::vector<int64_t> c(shape.size(), 0);
    for (int64_t k = 0; k < cnt; ++k) {
        f(c);
        for (size_t ax = shape.size(); ax-- > 0;) {
            if (++c[ax] < shape[ax]) break;
            c[ax] = 0;
        }
    }
}

}  // namespace

// Gives, for each element of output `slot` in row-major order, the input it comes from and its
// position there, or -1 for the pad value. Sizes are taken from outShapes, so parameters that
// affect the size alone, such as the ends of Slice, are not read here.
IndexMap buildIndexMap(const KernelSetup& s, size_t slot) {
    const Node& n = *s.node;
    const std::string& op = n.op;
    const auto& out = s.outShapes.at(slot);
    const auto& x = s.inShapes.at(0);
    IndexMap m;
    int64_t cnt = 0;
    std::vector<int64_t> sourceCount;  // elements of each input: every position is checked against it
    try {
        cnt = product(out);
        for (size_t i = 0; i < s.inShapes.size(); ++i)
            sourceCount.push_back(s.present(i) ? product(s.inShapes[i]) : 0);
    } catch (const Error& e) {
        // product() knows nothing of the node, so its message is raised again with the node's
        // label.
        fail(n, e.what());
    }
    static_assert(kMaxTensorElements <= INT32_MAX, "positions are stored as 32-bit integers");
    m.index.reserve(size_t(cnt));
    m.input.assign(size_t(cnt), 0);
    const auto xs = stridesOf(x);
    auto push = [&](int64_t idx) {
        // The element being added is number m.index.size(), so an operator with several sources
        // must write m.input for it before calling push.
        const size_t i = size_t(m.input[m.index.size()]);
        if (idx < -1 || (idx >= 0 && (i >= sourceCount.size() || idx >= sourceCount[i])))
            fail(n, "a source position falls outside its input");
        m.index.push_back(int32_t(idx));
    };

    if (op == "Transpose") {
        auto perm = n.attrInts("perm");
        if (perm.empty())
            for (size_t k = 0; k < x.size(); ++k) perm.push_back(int64_t(x.size() - 1 - k));
        // Output axis k walks input axis perm[k]. For input [2, 3] and perm [1, 0], output (2, 1)
        // reads 2*1 + 1*3 = 5.
        forEachCoord(out, [&](const std::vector<int64_t>& c) {
            int64_t off = 0;
            for (size_t k = 0; k < c.size(); ++k)
                off += c[k] * xs[size_t(perm[k] < 0 ? perm[k] + int64_t(x.size()) : perm[k])];
            push(off);
        });
    } else if (op == "Slice") {
        std::vector<int64_t> starts, axes, steps;
        if (n.hasAttr("starts")) {
            starts = n.attrInts("starts");
            axes = n.attrInts("axes");
        } else {
            starts = knownInts(s, 1, "the starts of Slice");
            axes = knownInts(s, 3, "the axes of Slice");
            steps = knownInts(s, 4, "the steps of Slice");
        }
        if (axes.empty())
            for (size_t k = 0; k < starts.size(); ++k) axes.push_back(int64_t(k));
        if (steps.empty()) steps.assign(starts.size(), 1);
        std::vector<int64_t> first(x.size(), 0), step(x.size(), 1);
        for (size_t k = 0; k < axes.size(); ++k) {
            const size_t ax = size_t(normAxis(axes[k], x.size(), n));
            int64_t b = starts[k];
            const int64_t len = x[ax];
            // A negative start counts from the end: -3 on an axis of length 10 begins at 7. The
            // clamp below then brings a start of 100 to 10 for a forward step and to 9 for a
            // backward one, which has to begin on an element.
            if (b < 0) b += len;
            b = steps[k] > 0 ? std::clamp<int64_t>(b, 0, len) : std::clamp<int64_t>(b, 0, len - 1);
            first[ax] = b;
            step[ax] = steps[k];
        }
        forEachCoord(out, [&](const std::vector<int64_t>& c) {
            int64_t off = 0;
            for (size_t k = 0; k < c.size(); ++k) off += (first[k] + c[k] * step[k]) * xs[k];
            push(off);
        });
    } else if (op == "Gather") {
        const int64_t axis = normAxis(n.attrInt("axis", 0), x.size(), n);
        const auto idx = knownInts(s, 1, "the indices of Gather");
        const size_t ir = s.inShapes.at(1).size();
        forEachCoord(out, [&](const std::vector<int64_t>& c) {
            // Output coordinates are the axes before `axis`, then the ir axes of the index tensor,
            // then the rest. The middle part is flattened into a position in the index list: with
            // index shape [2, 3], (1, 2) is entry 5.
            int64_t flat = 0;
            for (size_t k = 0; k < ir; ++k) flat = flat * s.inShapes[1][k] + c[size_t(axis) + k];
            int64_t j = idx.at(size_t(flat));
            if (j < 0) j += x[size_t(axis)];
            if (j < 0 || j >= x[size_t(axis)]) fail(n, "gather index out of range");
            int64_t off = 0;
            for (size_t k = 0; k < size_t(axis); ++k) off += c[k] * xs[k];
            off += j * xs[size_t(axis)];
            // The ir index axes took the place of one input axis, so later axes sit ir - 1 places
            // further on; a scalar index (ir 0) moves them one place back.
            for (size_t k = size_t(axis) + 1; k < x.size(); ++k) off += c[k + ir - 1] * xs[k];
            push(off);
        });
    } else if (op == "Concat" || op == "Split") {
        const size_t axis = size_t(normAxis(n.attrInt("axis", 0), out.size(), n));
        if (op == "Concat") {
            std::vector<int64_t> bounds;
            int64_t acc = 0;
            // bounds[i] is where input i ends along the axis: sizes 2, 0, 3 give 2, 2, 5.
            // Coordinate 2 passes both 2s and lands in input 2 at 2 - (5 - 3) = 0.
            for (size_t i = 0; i < s.inShapes.size(); ++i) bounds.push_back(acc += s.inShapes[i][axis]);
            size_t k = 0;
            forEachCoord(out, [&](const std::vector<int64_t>& c) {
                size_t i = 0;
                while (c[axis] >= bounds[i]) ++i;
                const auto& sh = s.inShapes[i];
                const auto st = stridesOf(sh);
                int64_t off = 0;
                for (size_t a = 0; a < c.size(); ++a)
                    off += (a == axis ? c[a] - (bounds[i] - sh[axis]) : c[a]) * st[a];
                m.input[k++] = int16_t(i);
                push(off);
            });
        } else {
            int64_t base = 0;
            // Output `slot` begins where the earlier outputs end along the axis.
            for (size_t o = 0; o < slot; ++o) base += s.outShapes[o][axis];
            forEachCoord(out, [&](const std::vector<int64_t>& c) {
                int64_t off = 0;
                for (size_t a = 0; a < c.size(); ++a) off += (a == axis ? c[a] + base : c[a]) * xs[a];
                push(off);
            });
        }
    } else if (op == "Pad") {
        std::vector<int64_t> pads =
            n.hasAttr("pads") ? n.attrInts("pads") : knownInts(s, 1, "the pad amounts");
        std::vector<int64_t> axes = knownInts(s, 3, "the axes of Pad");
        if (axes.empty())
            for (size_t k = 0; k < x.size(); ++k) axes.push_back(int64_t(k));
        // pads lists the leading amounts first. The trailing ones are not needed, because the
        // output shape already includes them.
        std::vector<int64_t> before(x.size(), 0);
        for (size_t k = 0; k < axes.size(); ++k) before[size_t(normAxis(axes[k], x.size(), n))] = pads[k];
        const std::string mode = n.attrString("mode", "constant");
        if (n.hasAttr("value")) m.padValue = n.attrFloat("value", 0);
        // The input, when given, replaces the attribute.
        if (s.present(2)) {
            const Value* v = s.known[2];
            if (!v) fail(n, "the pad value must be known before running");
            m.padValue = v->type == DType::Float32 ? v->f.at(0) : float(v->fixedInts().at(0));
        }
        if (mode != "constant" && mode != "reflect" && mode != "edge")
            fail(n, "pad mode '" + mode + "' is not supported");
        forEachCoord(out, [&](const std::vector<int64_t>& c) {
            int64_t off = 0;
            bool outside = false;
            for (size_t a = 0; a < c.size(); ++a) {
                int64_t j = c[a] - before[a];
                if (j < 0 || j >= x[a]) {
                    if (mode == "constant")
                        outside = true;
                    else if (mode == "edge")
                        j = std::clamp<int64_t>(j, 0, x[a] - 1);
                    else {
                        // Reflection mirrors without repeating the edge, so its period is 2*(len -
                        // 1). For length 5 that is 8: position -2 becomes 6, then 8 - 6 = 2, and
                        // position 5 becomes 3. The maximum keeps length 1 from dividing by zero.
                        const int64_t period = std::max<int64_t>(1, 2 * (x[a] - 1));
                        j = ((j % period) + period) % period;
                        if (j >= x[a]) j = period - j;
                    }
                }
                off += j * xs[a];
            }
            push(outside ? -1 : off);
        });
    } else if (op == "Expand") {
        forEachCoord(out, [&](const std::vector<int64_t>& c) { push(broadcastIndex(c, x)); });
    } else if (op == "Tile") {
        forEachCoord(out, [&](const std::vector<int64_t>& c) {
            int64_t off = 0;
            for (size_t a = 0; a < c.size(); ++a) off += (c[a] % x[a]) * xs[a];
            push(off);
        });
    } else if (op == "Where") {
        // The choice between inputs 1 and 2 is baked into the table, so the condition has to be
        // known now.
        const Value* cond = s.known[0];
        if (!cond) fail(n, "a condition computed at run time is not supported");
        const auto cv = cond->type == DType::Int64 ? cond->fixedInts() : std::vector<int64_t>{};
        size_t k = 0;
        forEachCoord(out, [&](const std::vector<int64_t>& c) {
            const int64_t ci = broadcastIndex(c, s.inShapes[0]);
            const bool take = cond->type == DType::Int64 ? cv[size_t(ci)] != 0 : cond->f[size_t(ci)] != 0.0f;
            const size_t i = take ? 1 : 2;
            m.input[k++] = int16_t(i);
            push(broadcastIndex(c, s.inShapes[i]));
        });
    } else {
        fail(n, "not a data-movement operator");
    }
    return m;
}

}  // namespace nn
