// Streaming ONNX inference engine (written here: Debian packages no ONNX runtime, and none that
// keeps streaming state between one-frame runs). Reads a model, analyses it with a symbolic streaming
// dimension S, turns it into a graph that consumes one step of S per run and runs it without
// allocating.
//
//   Graph g = Graph::fromOnnx(bytes, size);
//   g.setInputFact(0, fact); g.setInputNames(...); g.setOutputNames(...);
//   g.analyse();
//   Graph s = g.toStreaming();                  // may be extended (addReduce, addConst, addMul, setOutputs)
//   auto plan = std::make_shared<const Plan>(s); // immutable; share it between runners and threads
//   Runner r(plan); r.run(inputs); r.output(0);  // one runner per stream, used by one thread at a time
//
// Run h of a runner returns exactly frame h of the whole-sequence result: causally padded
// convolutions keep their last input frames and forward recurrences their state, both zero (or the
// model's initial state) after construction and reset(). Graphs whose operators mix time steps in
// any other way are refused with an Error naming the node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nn {

// Every construction failure throws nn::Error with a clear message; when it concerns a node,
// the message names it (e.g. "node 'Pad_12' (Pad): padding at the end of the streaming axis is not causal").
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One shape entry: coef·S + offset, S being the streaming symbol.
struct Dim {
    int64_t coef = 0;
    int64_t offset = 0;
    static Dim fixed(int64_t n) { return Dim{0, n}; }
    static Dim symbol() { return Dim{1, 0}; }
    bool isFixed() const { return coef == 0; }
    int64_t at(int64_t s) const { return coef * s + offset; }
    bool operator==(const Dim&) const = default;
};

enum class DType { Float32, Int64 };

struct Fact {
    DType type = DType::Float32;
    std::vector<Dim> shape;
};

std::string toString(const Dim&);
std::string toString(const Fact&);  // e.g. "1,1,S,32,F32" – used in log lines

// Dense row-major float tensor (owning).
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

// An outlet of a node: (node index, output slot).
struct Outlet {
    int node = -1;
    int slot = 0;
};

enum class ReduceOp { Max, Sum };

struct GraphData;  // internal representation
class Plan;

class Graph {
public:
    Graph();
    Graph(const Graph&);
    Graph(Graph&&) noexcept;
    Graph& operator=(const Graph&);
    Graph& operator=(Graph&&) noexcept;
    ~Graph();

    static Graph fromOnnx(const void* bytes, size_t size);  // throws Error
    void setInputFact(size_t inputIndex, const Fact& fact);
    void setInputNames(const std::vector<std::string>& names);  // selects graph inputs by name, in this order
    void setOutputNames(const std::vector<std::string>& names);  // selects outputs by name, in this order
    void analyse();  // infer every type/shape (dims a·S+b), fold constants, simplify; throws Error
    Graph toStreaming()
        const;  // one step of S per run, internal state for convs/recurrences; throws Error naming the node

    size_t inputCount() const;
    size_t outputCount() const;
    std::string inputName(size_t i) const;   // selected inputs, in order
    std::string outputName(size_t i) const;  // selected outputs (or node names after setOutputs)
    Fact inputFact(size_t i) const;
    Fact outputFact(size_t i) const;
    Outlet output(size_t i) const;
    // Of a streaming graph: run h gives frame h − outputDelay() of the whole-sequence result (zeros
    // before frame 0); the frames the graph looks ahead on the streaming axis.
    int64_t outputDelay() const;

    Outlet addReduce(const std::string& name, ReduceOp op, Outlet input,
                     int axis);  // keeps the axis (size 1)
    Outlet addConst(const std::string& name, Tensor value);
    Outlet addMul(const std::string& name, Outlet a, Outlet b);  // broadcasting element-wise product
    void setOutputs(const std::vector<Outlet>& outputs);

    // Number of nodes per operator type (for inspection tools).
    std::vector<std::pair<std::string, int>> operatorCounts() const;

    const GraphData& data() const { return *d_; }

private:
    std::unique_ptr<GraphData> d_;
};

struct PlanData;

// Immutable runnable plan of a streaming graph; every buffer size fixed at construction. Shareable.
class Plan {
public:
    explicit Plan(const Graph& streamingGraph);  // throws Error
    ~Plan();
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    size_t inputCount() const;
    size_t outputCount() const;
    const std::vector<int64_t>& inputShape(size_t i) const;  // concrete shapes at S = 1
    const std::vector<int64_t>& outputShape(size_t i) const;
    int64_t outputDelay() const;  // of the streaming graph, see Graph::outputDelay

    const PlanData& data() const { return *d_; }

private:
    std::unique_ptr<PlanData> d_;
};

struct RunnerState;

// Mean time of one plan step over a number of runs (inspection and benchmarks).
struct StepTime {
    std::string step;  // the node it runs, e.g. "node 'GRU_12' (GRU)"
    double microseconds = 0.0;
};

// Per-instance streaming state + buffers. run() never allocates after construction.
class Runner {
public:
    explicit Runner(std::shared_ptr<const Plan> plan);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void run(const float* const* inputs);  // one pointer per input, in input order, data of inputShape(i)
    const float* output(size_t i) const;   // valid until the next run
    const std::vector<int64_t>& outputShape(size_t i) const;
    void reset();  // back to the initial streaming state
    // Runs two runners of the same plan on their own inputs at once (two channels): the weights of
    // the large products are read once for both, and each runner ends exactly as after its own
    // run(). Runners of different plans simply run one after the other.
    static void runPair(Runner& a, const float* const* inputsA, Runner& b, const float* const* inputsB);
    // Bytes this runner holds beyond the shared plan: buffers, streaming state and scratch.
    size_t memoryBytes() const;
    // Runs `runs` times like run() (or like runPair() with a partner of the same plan), timing every
    // step (the median of rounds); for profiling, not for the audio path.
    std::vector<StepTime> timeSteps(const float* const* inputs, int runs, Runner* partner = nullptr,
                                    const float* const* partnerInputs = nullptr);

private:
    std::shared_ptr<const Plan> plan_;
    std::unique_ptr<RunnerState> s_;
};

}  // namespace nn
