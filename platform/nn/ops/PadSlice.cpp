// Pad and Slice, the two movement operators that may shift the streaming axis: padding at its
// start delays the frames (zero frames still to come), a slice that drops its first frames looks
// ahead. In the streaming graph neither touches the time axis.
#include "platform/nn/Dims.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Streaming.h"
#include "platform/nn/ops/Positions.h"

#include <algorithm>
#include <climits>

namespace nn {

namespace {

using namespace positions;

// Needs only the starts and steps: the ends are already accounted for in the output shape that
// inferSlice computed. Defaults and clamping of the starts must stay in line with inferSlice, or
// the element count and the positions would disagree.
IndexMap slicePositions(const KernelSetup& s, size_t slot) {
    const Node& n = *s.node;
    const auto& x = s.inShapes.at(0);
    const auto xs = stridesOf(x);
    Positions p(s, slot);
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
    // Axes that the slice does not name keep start 0 and step 1, so their coordinates pass through
    // unchanged.
    std::vector<int64_t> first(x.size(), 0), step(x.size(), 1);
    for (size_t k = 0; k < axes.size(); ++k) {
        const size_t ax = size_t(normAxis(axes[k], x.size(), n));
        int64_t b = starts[k];
        const int64_t len = x[ax];
        if (b < 0) b += len;
        // A backward slice must begin on an existing element, so its start is limited to len - 1,
        // while a forward start may equal len and select nothing. For length 5, start -1 and step
        // -1, b becomes 4 and the elements read are 4, 3, 2, 1, 0.
        b = steps[k] > 0 ? std::clamp<int64_t>(b, 0, len) : std::clamp<int64_t>(b, 0, len - 1);
        first[ax] = b;
        step[ax] = steps[k];
    }
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) {
        int64_t off = 0;
        for (size_t k = 0; k < c.size(); ++k) off += (first[k] + c[k] * step[k]) * xs[k];
        p.push(off);
    });
    return p.map;
}

// Maps each output element back to the input by taking off the padding in front. Elements outside
// the input become -1 in constant mode, or are folded back into range in the other modes.
IndexMap padPositions(const KernelSetup& s, size_t slot) {
    const Node& n = *s.node;
    const auto& x = s.inShapes.at(0);
    const auto xs = stridesOf(x);
    Positions p(s, slot);
    std::vector<int64_t> pads = n.hasAttr("pads") ? n.attrInts("pads") : knownInts(s, 1, "the pad amounts");
    std::vector<int64_t> axes = knownInts(s, 3, "the axes of Pad");
    if (axes.empty())
        for (size_t k = 0; k < x.size(); ++k) axes.push_back(int64_t(k));
    std::vector<int64_t> before(x.size(), 0);
    // Only the amounts at the start matter here, and they fill the first half of pads; those at
    // the end are already part of the output shape.
    for (size_t k = 0; k < axes.size(); ++k) before[size_t(normAxis(axes[k], x.size(), n))] = pads[k];
    const std::string mode = n.attrString("mode", "constant");
    if (n.hasAttr("value")) p.map.padValue = n.attrFloat("value", 0);
    // A pad value given as input 2 overrides the attribute read just before, so this order
    // matters. It is stored as a float whatever its type.
    if (s.present(2)) {
        const Value* v = s.known[2];
        if (!v) fail(n, "the pad value must be known before running");
        p.map.padValue = v->type == DType::Float32 ? v->f.at(0) : float(v->fixedInts().at(0));
    }
    if (mode != "constant" && mode != "reflect" && mode != "edge")
        fail(n, "pad mode '" + mode + "' is not supported");
    forEachCoord(s.outShapes[slot], [&](const std::vector<int64_t>& c) {
        int64_t off = 0;
        bool outside = false;
        for (size_t a = 0; a < c.size(); ++a) {
            // A negative pad crops: with before = -2, output coordinate 0 reads input coordinate
            // 2.
            int64_t j = c[a] - before[a];
            if (j < 0 || j >= x[a]) {
                if (mode == "constant")
                    outside = true;
                else if (mode == "edge")
                    j = std::clamp<int64_t>(j, 0, x[a] - 1);
                else {
                    // Reflection does not repeat the border element, so the pattern recurs every 2
                    // * (size - 1) steps. For size 4 the period is 6: j = -1 becomes 5 and then 6
                    // - 5 = 1, and j = 4 becomes 6 - 4 = 2. The lower limit of 1 avoids dividing
                    // by zero for size 1, where each coordinate becomes 0.
                    const int64_t period = std::max<int64_t>(1, 2 * (x[a] - 1));
                    // The second remainder is needed because % keeps the sign of a negative j.
                    j = ((j % period) + period) % period;
                    if (j >= x[a]) j = period - j;
                }
            }
            off += j * xs[a];
        }
        // One axis outside the input is enough to make the whole element padding; the offset
        // summed so far is then discarded.
        p.push(outside ? -1 : off);
    });
    return p.map;
}

// ---- Slice

void inferSlice(InferContext& c) {
    const Node& n = c.node;
    const auto& s = c.F(0).shape;
    std::vector<Dim> starts, ends;
    std::vector<int64_t> axes, steps;
    // Starts and ends become Dim values in both forms, so the rest of the method handles
    // attributes and inputs alike, including bounds that depend on the stream length.
    if (c.opset() < 10 || n.hasAttr("starts")) {
        for (auto x : n.attrInts("starts")) starts.push_back(Dim::fixed(x));
        for (auto x : n.attrInts("ends")) ends.push_back(Dim::fixed(x));
        axes = n.attrInts("axes");
    } else {
        starts = c.dimsOf(1, "the starts of Slice");
        ends = c.dimsOf(2, "the ends of Slice");
        if (c.has(3)) axes = c.intsOf(3, "the axes of Slice");
        if (c.has(4)) steps = c.intsOf(4, "the steps of Slice");
    }
    if (axes.empty())
        for (size_t k = 0; k < starts.size(); ++k) axes.push_back(int64_t(k));
    if (steps.empty()) steps.assign(starts.size(), 1);
    // Checked after the defaults are filled in, because the loop below uses one index for all four
    // lists.
    if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
        fail(n, "starts, ends, axes and steps differ in length");
    auto o = s;
    for (size_t k = 0; k < axes.size(); ++k) {
        const size_t ax = size_t(normAxis(axes[k], s.size(), n));
        const Dim d = s[ax];
        const int64_t step = steps[k];
        if (step == 0) fail(n, "slice step 0");
        if (d.isFixed() && starts[k].isFixed() && ends[k].isFixed()) {
            const int64_t len = d.offset;
            auto clampIdx = [&](int64_t v, bool isEnd) {
                if (v < 0) v += len;
                if (step > 0) return std::clamp<int64_t>(v, 0, len);
                // Going backward, the end is exclusive and may be -1, one place before element 0;
                // otherwise element 0 could not be included. A start has to be a real element,
                // hence the different lower limit.
                return isEnd ? std::clamp<int64_t>(v, -1, len - 1) : std::clamp<int64_t>(v, 0, len - 1);
            };
            const int64_t b = clampIdx(starts[k].offset, false), e = clampIdx(ends[k].offset, true);
            // 128-bit: a step near the ends of the 64-bit range must not overflow
            const __int128 st = step;
            // The division rounds up, since a partial last step still yields an element. From 0 to
            // 5 with step 2 gives (5 - 0 + 2 - 1) / 2 = 3, for elements 0, 2 and 4. From 4 to -1
            // with step -2 gives (4 + 1 + 2 - 1) / 2 = 3, for elements 4, 2 and 0. Bounds in the
            // wrong order give 0.
            const __int128 cnt = st > 0 ? std::max<__int128>(0, (__int128(e) - b + st - 1) / st)
                                        : std::max<__int128>(0, (__int128(b) - e - st - 1) / -st);
            o[ax] = Dim::fixed(int64_t(cnt));
            continue;
        }
        // Symbolic length: only unit steps with bounds relative to the start or the end.
        auto resolve = [&](Dim v) -> Dim {
            if (!v.isFixed()) return v;
            // no tensor holds more than kMaxTensorElements steps of S: bounds beyond clamp to its ends
            if (v.offset >= kMaxTensorElements) return step > 0 ? d : add(d, Dim::fixed(-1));
            // The limit before the start differs by direction: 0 going forward, and -1 going
            // backward so that element 0 is still included.
            if (v.offset <= -kMaxTensorElements) return Dim::fixed(step > 0 ? 0 : -1);
            // A small negative bound counts from the end, so -2 on a length S becomes S - 2.
            if (v.offset < 0) return add(d, v);
            return v;
        };
        // With length S, start 3 and a huge end, b is 3 and e is S, giving S - 3 frames. With step
        // -1, a huge start gives S - 1 and a hugely negative end gives -1, so the reversed length
        // is S.
        Dim b = resolve(starts[k]), e = resolve(ends[k]);
        if (step == 1)
            o[ax] = sub(e, b);
        else if (step == -1)
            o[ax] = sub(b, e);
        else
            fail(n, "slice with step " + std::to_string(step) + " over the streaming axis cannot stream");
    }
    c.setFact(0, c.F(0).type, o);
}

// Dropping the first b frames makes the slice look b frames ahead; in the streaming graph the
// slice keeps the whole frame.
std::vector<Stream> streamSlice(StreamContext& c) {
    // The slice itself is turned into one that passes the whole time axis, and the frames it would
    // have dropped are added to the stream's delay. Slicing of other axes stays as it was.
    const Stream x = c.in(0);
    if (!x.timed()) return streamLocal(c);
    const Node& n = c.node;
    const size_t rank = c.inFact(0).shape.size();
    const bool attrForm = n.hasAttr("starts");
    std::vector<Dim> starts, ends;
    std::vector<int64_t> axes, steps;
    if (attrForm) {
        for (auto v : n.attrInts("starts")) starts.push_back(Dim::fixed(v));
        for (auto v : n.attrInts("ends")) ends.push_back(Dim::fixed(v));
        axes = n.attrInts("axes");
    } else {
        starts = c.known(1)->i;
        ends = c.known(2)->i;
        if (c.known(3)) axes = c.ints(3);
        if (c.known(4)) steps = c.ints(4);
    }
    if (axes.empty())
        for (size_t q = 0; q < starts.size(); ++q) axes.push_back(int64_t(q));
    int64_t dropped = 0;
    for (size_t q = 0; q < axes.size(); ++q) {
        if (normAxis(axes[q], rank, n) != x.axis) continue;
        const int64_t step = steps.empty() ? 1 : steps[q];
        const Dim out = n.facts[0].shape[size_t(x.axis)];
        // The output must still grow by one step per frame. A fixed end such as 10 makes the
        // length constant, with coefficient 0, and is refused; an end of -2 keeps coefficient 1
        // and is accepted.
        if (step != 1 || !starts[q].isFixed() || starts[q].offset < 0 || out.coef != 1)
            fail(n, "a slice over the streaming axis mixes time steps");
        // Capped so that adding a huge start to the delay cannot overflow. It has to be read
        // before the start is overwritten with 0.
        dropped = std::min(starts[q].offset, kMaxTensorElements);
        starts[q] = Dim::fixed(0);
        // The largest integer stands for the end of the axis, so a run's frame is kept whatever
        // the original end was.
        ends[q] = Dim::fixed(INT64_MAX);
    }
    if (attrForm) {
        std::vector<int64_t> s, e;
        for (size_t q = 0; q < starts.size(); ++q) {
            s.push_back(starts[q].offset);
            e.push_back(ends[q].offset);
        }
        // Changes go to the output node only; the source node n keeps its original bounds, in the
        // form they were given.
        c.out.attrs["starts"].ints = s;
        c.out.attrs["ends"].ints = e;
    } else {
        c.out.inputs[1] = c.constant(n.name + "_stream_starts", starts);
        c.out.inputs[2] = c.constant(n.name + "_stream_ends", ends);
    }
    // Starting at frame 3 on a stream with delay 1 gives delay 4: the first output frame is input
    // frame 3, which arrives three runs later.
    return {Stream{x.axis, x.delay + dropped}};
}

// Keeps every element in order (as a slice of the streaming axis does at one frame per run).
bool sliceView(const GraphData& g, const Node& n) {
    // An equal shape alone is not enough, because a step of -1 over a whole axis keeps the shape
    // but reverses the data. With steps of 1, equal lengths mean that the slice covers each axis
    // from its start.
    if (!(n.facts.at(0).shape == g.fact(n.inputs.at(0)).shape)) return false;
    // Without a steps input each step is 1, so the equal shape settles it.
    if (n.inputs.size() < 5 || n.inputs[4].node < 0) return true;
    const auto& steps = g.value(n.inputs[4]);
    // Steps that are not known as plain integers might reverse the data, so the answer is no.
    if (!steps || !steps->intsFixed()) return false;
    const auto s = steps->fixedInts();
    return std::all_of(s.begin(), s.end(), [](int64_t v) { return v == 1; });
}

// ---- Pad

void inferPad(InferContext& c) {
    const Node& n = c.node;
    auto s = c.F(0).shape;
    std::vector<int64_t> pads;
    if (n.hasAttr("pads"))
        pads = n.attrInts("pads");
    else
        pads = c.intsOf(1, "the pad amounts");
    std::vector<int64_t> axes;
    if (c.has(3))
        axes = c.intsOf(3, "the axes of Pad");
    else
        for (size_t k = 0; k < s.size(); ++k) axes.push_back(int64_t(k));
    // Pads lists the start amounts for all axes, then the end amounts in the same order. For shape
    // {4,10}, pads {0,2,0,1} put 2 in front of axis 1 and 1 behind it, giving {4,13}.
    if (pads.size() != 2 * axes.size()) fail(n, "pad amounts do not match the rank");
    for (size_t k = 0; k < axes.size(); ++k) {
        const size_t ax = size_t(normAxis(axes[k], s.size(), n));
        // The two amounts are summed with an overflow check before they join the length, which may
        // be symbolic. Negative amounts shorten the axis.
        s[ax] = add(s[ax], Dim::fixed(checkedAdd(pads[k], pads[k + axes.size()])));
    }
    c.setFact(0, c.F(0).type, s);
}

// Padding at the start of the time axis delays the frames (pending zero frames); padding at its end
// is never reached by a stream. In the streaming graph the time axis is not padded.
std::vector<Stream> streamPad(StreamContext& c) {
    // Start padding on the time axis is taken out of the node and subtracted from the stream's
    // delay, while other axes are still padded in each run. A negative delay stands for zero
    // frames that are still pending.
    Stream x = c.in(0);
    if (!x.timed()) return streamLocal(c);
    const Node& n = c.node;
    const size_t rank = c.inFact(0).shape.size();
    if (x.delay < 0) {  // pending zero frames would be padded too: make them real first
        c.out.inputs[0] = c.delayed(c.out.inputs[0], -x.delay);
        x.delay = 0;
    }
    std::vector<int64_t> pads = n.hasAttr("pads") ? n.attrInts("pads") : c.ints(1);
    std::vector<int64_t> axes;
    if (c.known(3))
        axes = c.ints(3);
    else
        for (size_t q = 0; q < rank; ++q) axes.push_back(int64_t(q));
    const size_t na = axes.size();
    int64_t start = 0;
    bool touched = false;
    for (size_t q = 0; q < na; ++q) {
        if (normAxis(axes[q], rank, n) != x.axis) continue;
        // Both amounts are read before they are cleared, as `start` and `touched` are needed
        // below. A negative start crops frames and so raises the delay, just as a slice does.
        start = pads[q];
        touched = touched || pads[q] != 0 || pads[q + na] != 0;
        pads[q] = pads[q + na] = 0;
    }
    if (start > 0) {
        const std::string mode = n.attrString("mode", "constant");
        float value = n.attrFloat("value", 0.0f);
        if (n.inputs.size() > 2 && n.inputs[2].node >= 0) {
            const Value* v = c.known(2);
            if (!v) fail(n, "the pad value is computed at run time");
            value = v->type == DType::Float32 ? v->f.at(0) : float(v->fixedInts().at(0));
        }
        // Pending frames are zeros, so reflected, repeated or non-zero start padding cannot be
        // expressed as a change of delay.
        if (mode != "constant" || value != 0.0f)
            fail(n, "padding at the start of the streaming axis must be zeros to stream");
        // With delay 0 no run comes before frame 0, so no gate is needed.
        if (x.delay > 0)
            c.out.inputs[0] = c.gated(c.out.inputs[0], x.delay);  // runs before frame 0 become padding
    }
    // If the time axis had no padding, the node keeps its original amounts and no new constant is
    // created.
    if (touched) {
        if (n.hasAttr("pads")) {
            c.out.attrs["pads"].ints = pads;
        } else {
            std::vector<Dim> dims;
            for (auto p : pads) dims.push_back(Dim::fixed(p));
            c.out.inputs[1] = c.constant(n.name + "_stream_pads", dims);
        }
    }
    checkOneStepPerFrame(n, n.facts[0].shape[size_t(x.axis)]);
    // Two frames of start padding turn delay 0 into -2, meaning two pending zero frames, and turn
    // delay 3 into 1.
    return {Stream{x.axis, x.delay - start}};
}

// The pads that fed streaming convolutions are empty at one frame per run.
bool padView(const GraphData& g, const Node& n) {
    // The amounts are tested rather than the shapes: pads of 1 and -1 on one axis keep the length
    // but shift the data.
    if (n.hasAttr("pads")) {
        const auto pads = n.attrInts("pads");
        return std::all_of(pads.begin(), pads.end(), [](int64_t p) { return p == 0; });
    }
    const auto& v = g.value(n.inputs.at(1));
    // Amounts that are not known as plain integers cannot be shown to be zero, so the node is not
    // treated as a view.
    if (!v || !v->intsFixed()) return false;
    const auto pads = v->fixedInts();
    return std::all_of(pads.begin(), pads.end(), [](int64_t p) { return p == 0; });
}

}  // namespace

// Both operators supply a stream rule, since they can change a stream's delay, and a view test for
// when nothing moves.
std::vector<Operator> padSliceOperators() {
    return {
        moved<slicePositions>("Slice", inferSlice, streamSlice, sliceView),
        moved<padPositions>("Pad", inferPad, streamPad, padView),
    };
}

}  // namespace nn
