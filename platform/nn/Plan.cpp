// A runnable plan of a streaming graph (buffers, constants and one kernel per computed node, sized
// once) and the runners that keep each stream's state.
#include "platform/nn/GraphData.h"
#include "platform/nn/Operator.h"
#include "platform/nn/Passes.h"
#include "platform/nn/nn.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace nn {

// One kernel call of a run. It holds references rather than pointers, so that several runners can
// share the plan and each resolve them against its own arena.
struct Step {
    std::unique_ptr<Kernel> kernel;
    std::vector<int>
        inputs;  // buffer reference per input: >= 0 runner buffer, <= -2 constant (-2 - index), -1 none
    std::vector<int> outputs;  // runner buffer per output
    // Start of this kernel's own part of the runner's state array, in floats.
    size_t stateOffset = 0;
    std::string label;  // the node, for step timings
};

// What the runners of a plan share. The constructor fills it; whatever changes from run to run
// lives in RunnerState.
struct PlanData {
    std::vector<std::vector<float>> constants;
    std::vector<size_t> bufferOffsets;  // into the runner's arena
    size_t arenaSize = 0;
    size_t stateSize = 0;
    // The largest need of a single step, not the sum: steps run one after another and use the same
    // scratch.
    size_t scratchSize = 0;
    std::vector<Step> steps;
    std::vector<int> inputBuffers;
    // Coded like Step::inputs, since an output may be a constant or share another value's buffer.
    std::vector<int> outputRefs;
    std::vector<std::vector<int64_t>> inputShapes, outputShapes;
    int64_t outputDelay = 0;
};

// Walks the rewritten graph in topological order. A node whose values are known is skipped, a view
// takes over its input's buffer, and the others get fresh output buffers and a step.
Plan::Plan(const Graph& graph) : d_(std::make_unique<PlanData>()) {
    // The passes below rewrite the graph, so they work on a copy and the caller's stays as it was.
    GraphData g = graph.data();
    if (!g.analysed) analyseGraph(g);
    // Batch normalisations go first: they leave identities behind, which fuseRelus looks through
    // to reach the convolution.
    foldBatchNorms(g);
    fuseRelus(g);
    fuseBiases(g);
    PlanData& p = *d_;
    p.outputDelay = g.outputDelay;
    // Maps a node and output slot to its reference, coded as in Step::inputs.
    std::map<std::pair<int, int>, int> ref;
    auto newBuffer = [&](const Fact& f, const Node& n) {
        for (auto d : f.shape)
            if (!d.isFixed())
                fail(n, "shape depends on the streaming length; make the graph streaming first");
        if (f.type != DType::Float32) fail(n, "an integer value computed at run time is not supported");
        p.bufferOffsets.push_back(p.arenaSize);
        p.arenaSize += size_t(product(concreteShape(f.shape, 0)));
        // Rounds up to a multiple of 16 floats: a buffer of 20 floats at offset 0 puts the next
        // one at 32.
        p.arenaSize = (p.arenaSize + 15) & ~size_t(15);  // keep every buffer 64-byte aligned
        return int(p.bufferOffsets.size()) - 1;
    };
    for (int k : g.inputs) {
        const Node& n = g.nodes[size_t(k)];
        if (n.facts.empty()) throw Error("input '" + n.name + "' has no declared fact");
        const int b = newBuffer(n.facts[0], n);
        ref[{k, 0}] = b;
        p.inputBuffers.push_back(b);
        p.inputShapes.push_back(concreteShape(n.facts[0].shape, 0));
    }
    // Gives the reference of a value. A known float tensor is copied into the plan on its first
    // use, because g ends with the constructor, and later uses find it in ref. A known integer
    // tensor gets -1, so the kernel has no run-time pointer for it and can only see it through
    // KernelSetup::known.
    auto refOf = [&](Outlet o) -> int {
        if (o.node < 0) return -1;
        auto it = ref.find({o.node, o.slot});
        if (it != ref.end()) return it->second;
        const auto& v = g.value(o);
        if (!v) fail(g.nodes[size_t(o.node)], "value is neither computed nor known");
        if (v->type != DType::Float32) return -1;
        p.constants.push_back(v->f);
        // The first constant gets -2 and the third -4, which leaves -1 free to mean none.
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
        // Nothing to compute at run time; refOf stores the value if a later step or an output
        // reads it.
        if (allKnown) continue;
        const Operator* op = findOperator(n.op);
        if (!op) fail(n, "operator is not supported");
        if (n.inputs.size() >= 1 && n.inputs[0].node >= 0 && op->view && op->view(g, n)) {
            const int in = refOf(n.inputs[0]);
            // Only a runner buffer is shared. For a constant or absent input the node falls
            // through and gets a kernel and a buffer of its own.
            if (in >= 0) {
                ref[{k, 0}] = in;  // same data, another shape: share the buffer
                continue;
            }
        }
        Step st;
        st.label = n.label();
        // Appends the shapes of the inputs computed at run time, then that of the first output:
        // one input of 1x64 and an output of 1x32 add " 1x64 -> 1 32".
        for (size_t i = 0; i < n.inputs.size(); ++i)
            if (n.inputs[i].node >= 0 && !g.value(n.inputs[i])) {
                st.label += i == 0 ? " " : " ";
                for (auto d : concreteShape(g.fact(n.inputs[i]).shape, 0)) st.label += std::to_string(d) + "x";
                st.label.pop_back();
            }
        if (!n.facts.empty()) {
            st.label += " ->";
            for (auto d : concreteShape(n.facts[0].shape, 0)) st.label += " " + std::to_string(d);
        }
        KernelSetup ks;
        ks.node = &n;
        for (auto in : n.inputs) {
            st.inputs.push_back(refOf(in));
            ks.inShapes.push_back(in.node >= 0 ? concreteShape(g.fact(in).shape, 0) : std::vector<int64_t>{});
            // Points into the local g, so the pointer is valid only until this constructor
            // returns.
            ks.known.push_back(in.node >= 0 && g.value(in) ? &*g.value(in) : nullptr);
        }
        for (size_t s = 0; s < n.facts.size(); ++s) {
            // Buffers are not reused between steps, so a value stays in the arena until the next
            // run overwrites it.
            const int b = newBuffer(n.facts[s], n);
            ref[{k, int(s)}] = b;
            st.outputs.push_back(b);
            ks.outShapes.push_back(concreteShape(n.facts[s].shape, 0));
        }
        try {
            if (!op->kernel) fail(n, "operator is not supported at run time");
            st.kernel = op->kernel(ks);
        } catch (const Error& e) {  // size checks in shared helpers do not know the node
            // A message that already starts with the node goes on unchanged, so that the node is
            // not named twice.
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
        // States lie end to end: kernels needing 100 and 40 floats get offsets 0 and 100, for a
        // total of 140.
        st.stateOffset = p.stateSize;
        p.stateSize += st.kernel->stateSize();
        p.scratchSize = std::max(p.scratchSize, st.kernel->scratchSize());
        p.steps.push_back(std::move(st));
    }
    for (auto o : g.outputs) {
        const int r = refOf(o);
        if (r == -1) throw Error("an output is not a float tensor");
        p.outputRefs.push_back(r);
        p.outputShapes.push_back(concreteShape(g.fact(o).shape, 0));
    }
}

Plan::~Plan() = default;
size_t Plan::inputCount() const { return d_->inputShapes.size(); }
size_t Plan::outputCount() const { return d_->outputShapes.size(); }
// An index out of range throws std::out_of_range, here and in outputShape.
const std::vector<int64_t>& Plan::inputShape(size_t i) const { return d_->inputShapes.at(i); }
const std::vector<int64_t>& Plan::outputShape(size_t i) const { return d_->outputShapes.at(i); }
int64_t Plan::outputDelay() const { return d_->outputDelay; }

// ---------------------------------------------------------------- Runner

struct RunnerState {
    // The steps' pointers below lead into these vectors and the plan's constants, so the arena
    // must not be resized after construction.
    std::vector<float> arena, state, scratch;
    std::vector<std::vector<const float*>> ins;
    std::vector<std::vector<float*>> outs;
    std::vector<const float*> outputs;
};

// Resolves the plan's references to pointers once, so that a run does no lookups. Holding the plan
// by shared_ptr keeps its kernels and constants alive as long as the runner.
Runner::Runner(std::shared_ptr<const Plan> plan)
    : plan_(std::move(plan)), s_(std::make_unique<RunnerState>()) {
    if (!plan_) throw Error("runner needs a plan");
    const PlanData& p = plan_->data();
    RunnerState& s = *s_;
    s.arena.assign(p.arenaSize + 16, 0.0f);
    s.state.assign(p.stateSize, 0.0f);
    s.scratch.assign(p.scratchSize + 16, 0.0f);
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
    // A kernel's initial state need not be zero, so the zero fill above is not enough.
    reset();
}

Runner::~Runner() = default;

namespace {
// Reads product(inputShapes[i]) floats from inputs[i], in the order of the graph's inputs. Neither
// the number of pointers nor their lengths are checked; the caller must supply both correctly.
void copyInputs(const PlanData& p, RunnerState& s, const float* const* inputs) {
    for (size_t i = 0; i < p.inputBuffers.size(); ++i)
        std::memcpy(s.arena.data() + p.bufferOffsets[size_t(p.inputBuffers[i])], inputs[i],
                    size_t(product(p.inputShapes[i])) * sizeof(float));
}
}  // namespace

// Runs the steps in the plan's topological order, so a step's inputs are ready when it starts. The
// kernels' states carry over from call to call, so the frames of a stream must come in order.
void Runner::run(const float* const* inputs) {
    const PlanData& p = plan_->data();
    RunnerState& s = *s_;
    copyInputs(p, s, inputs);
    for (size_t k = 0; k < p.steps.size(); ++k) {
        const Step& st = p.steps[k];
        st.kernel->run(s.ins[k].data(), s.outs[k].data(), s.state.data() + st.stateOffset, s.scratch.data());
    }
}

// Advances two streams together, handing each kernel both lanes at once. That needs the same plan,
// since one kernel serves both, and two distinct runners, since each lane needs its own buffers
// and state. Otherwise the runs follow one another; with the same runner twice, its stream
// advances by inputsA and then by inputsB.
void Runner::runPair(Runner& a, const float* const* inputsA, Runner& b, const float* const* inputsB) {
    if (a.plan_ != b.plan_ || &a == &b) {
        a.run(inputsA);
        b.run(inputsB);
        return;
    }
    const PlanData& p = a.plan_->data();
    RunnerState& sa = *a.s_;
    RunnerState& sb = *b.s_;
    copyInputs(p, sa, inputsA);
    copyInputs(p, sb, inputsB);
    for (size_t k = 0; k < p.steps.size(); ++k) {
        const Step& st = p.steps[k];
        st.kernel->runPair(
            Lane{sa.ins[k].data(), sa.outs[k].data(), sa.state.data() + st.stateOffset, sa.scratch.data()},
            Lane{sb.ins[k].data(), sb.outs[k].data(), sb.state.data() + st.stateOffset, sb.scratch.data()});
    }
}

// Counts the runner's own arrays by their size; the plan's constants, which runners share, are
// left out.
size_t Runner::memoryBytes() const {
    const RunnerState& s = *s_;
    size_t pointers = s.outputs.size();
    for (size_t k = 0; k < s.ins.size(); ++k) pointers += s.ins[k].size() + s.outs[k].size();
    return (s.arena.size() + s.state.size() + s.scratch.size()) * sizeof(float) + pointers * sizeof(void*);
}

// Times real runs on the same inputs again and again, so the states of this runner and of a paired
// partner advance and are not restored. Call reset before going on with a stream.
std::vector<StepTime> Runner::timeSteps(const float* const* inputs, int runs, Runner* partner,
                                        const float* const* partnerInputs) {
    const PlanData& p = plan_->data();
    RunnerState& s = *s_;
    // A partner that cannot be paired is ignored, and the steps are timed for this runner alone.
    const bool paired = partner && partner != this && partner->plan_ == plan_;
    std::vector<StepTime> times(p.steps.size());
    for (size_t k = 0; k < p.steps.size(); ++k) times[k].step = p.steps[k].label;
    // the median of rounds of runs, so that moments when the thread is not running count little
    constexpr int kRounds = 9;
    std::vector<std::vector<double>> rounds(p.steps.size());
    using Clock = std::chrono::steady_clock;
    // With runs = 100 each round has 11 runs, 99 in all; fewer than 9 still gives one run per
    // round.
    const int perRound = std::max(1, runs / kRounds);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> sum(p.steps.size(), 0.0);
        for (int r = 0; r < perRound; ++r) {
            copyInputs(p, s, inputs);
            if (paired) copyInputs(p, *partner->s_, partnerInputs);
            for (size_t k = 0; k < p.steps.size(); ++k) {
                const Step& st = p.steps[k];
                const Lane a{s.ins[k].data(), s.outs[k].data(), s.state.data() + st.stateOffset,
                             s.scratch.data()};
                const auto t0 = Clock::now();
                if (paired) {
                    RunnerState& q = *partner->s_;
                    st.kernel->runPair(a, Lane{q.ins[k].data(), q.outs[k].data(),
                                               q.state.data() + st.stateOffset, q.scratch.data()});
                } else {
                    st.kernel->run(a.in, a.out, a.state, a.scratch);
                }
                // When paired, this is the time for both lanes together.
                sum[k] += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            }
        }
        for (size_t k = 0; k < p.steps.size(); ++k) rounds[k].push_back(sum[k] / perRound);
    }
    for (size_t k = 0; k < p.steps.size(); ++k) {
        std::sort(rounds[k].begin(), rounds[k].end());
        // The fifth of nine sorted round averages.
        times[k].microseconds = rounds[k][kRounds / 2];
    }
    return times;
}

// The pointer stays the same for the runner's lifetime, but the next run may overwrite what it
// points to, so copy the values to keep them.
const float* Runner::output(size_t i) const { return s_->outputs.at(i); }
const std::vector<int64_t>& Runner::outputShape(size_t i) const { return plan_->outputShape(i); }

// Starts a new stream by initialising each kernel's state. The arena is left alone, so output
// still shows the last run's values until the next one.
void Runner::reset() {
    const PlanData& p = plan_->data();
    for (const auto& st : p.steps) st.kernel->initState(s_->state.data() + st.stateOffset);
}

}  // namespace nn
