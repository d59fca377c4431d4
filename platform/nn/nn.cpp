// First cut: declarations only; the engine follows.
#include "platform/nn/nn.h"

namespace nn {

struct GraphData {};
struct PlanData {};
struct RunnerState {};

namespace {
[[noreturn]] void notYet() { throw Error("not implemented yet"); }
}  // namespace

std::string toString(const Dim& d) {
    if (d.coef == 0) return std::to_string(d.offset);
    std::string s = d.coef == 1 ? "S" : std::to_string(d.coef) + "S";
    if (d.offset > 0) s += "+" + std::to_string(d.offset);
    if (d.offset < 0) s += std::to_string(d.offset);
    return s;
}
std::string toString(const Fact& f) {
    std::string s;
    for (const auto& d : f.shape) s += toString(d) + ",";
    return s + (f.type == DType::Float32 ? "F32" : "I64");
}

Graph::Graph() : d_(std::make_unique<GraphData>()) {}
Graph::Graph(const Graph& o) : d_(std::make_unique<GraphData>(*o.d_)) {}
Graph::Graph(Graph&&) noexcept = default;
Graph& Graph::operator=(const Graph& o) { d_ = std::make_unique<GraphData>(*o.d_); return *this; }
Graph& Graph::operator=(Graph&&) noexcept = default;
Graph::~Graph() = default;
Graph Graph::fromOnnx(const void*, size_t) { notYet(); }
void Graph::setInputFact(size_t, const Fact&) { notYet(); }
void Graph::setInputNames(const std::vector<std::string>&) { notYet(); }
void Graph::setOutputNames(const std::vector<std::string>&) { notYet(); }
void Graph::analyse() { notYet(); }
Graph Graph::toStreaming() const { notYet(); }
size_t Graph::inputCount() const { notYet(); }
size_t Graph::outputCount() const { notYet(); }
std::string Graph::inputName(size_t) const { notYet(); }
std::string Graph::outputName(size_t) const { notYet(); }
Fact Graph::inputFact(size_t) const { notYet(); }
Fact Graph::outputFact(size_t) const { notYet(); }
Outlet Graph::output(size_t) const { notYet(); }
Outlet Graph::addReduce(const std::string&, ReduceOp, Outlet, int) { notYet(); }
Outlet Graph::addConst(const std::string&, Tensor) { notYet(); }
Outlet Graph::addMul(const std::string&, Outlet, Outlet) { notYet(); }
void Graph::setOutputs(const std::vector<Outlet>&) { notYet(); }
std::vector<std::pair<std::string, int>> Graph::operatorCounts() const { notYet(); }

Plan::Plan(const Graph&) { notYet(); }
Plan::~Plan() = default;
size_t Plan::inputCount() const { notYet(); }
size_t Plan::outputCount() const { notYet(); }
const std::vector<int64_t>& Plan::inputShape(size_t) const { notYet(); }
const std::vector<int64_t>& Plan::outputShape(size_t) const { notYet(); }

Runner::Runner(std::shared_ptr<const Plan> plan) : plan_(std::move(plan)) { notYet(); }
Runner::~Runner() = default;
void Runner::run(const float* const*) { notYet(); }
const float* Runner::output(size_t) const { notYet(); }
const std::vector<int64_t>& Runner::outputShape(size_t) const { notYet(); }
void Runner::reset() { notYet(); }

}  // namespace nn
