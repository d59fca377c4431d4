// The streaming form of an analysed graph (Streaming.cpp) and what an operator's streaming rule
// sees of its node there.
#pragma once

#include "platform/nn/GraphData.h"
#include "platform/nn/Operator.h"

namespace nn {

// One step of S per run; throws Error naming the node.
GraphData makeStreaming(const GraphData& analysed);

class StreamContext {
public:
    StreamContext(const Node& n, Node& copy) : node(n), out(copy) {}
    virtual ~StreamContext() = default;

    const Node& node;  // in the analysed graph: its facts have the symbolic time axis
    Node& out;         // its copy in the streaming graph, inputs already mapped there

    virtual Stream in(size_t i) const = 0;           // absent inputs: no time axis
    virtual const Fact& inFact(size_t i) const = 0;  // in the analysed graph
    virtual const Value* known(size_t i) const = 0;  // null when absent or computed at run time
    std::vector<int64_t> ints(size_t i) const { return known(i)->fixedInts(); }
    // Whether an output slot other than the first is read by a node or is a graph output.
    virtual bool laterSlotUsed() const = 0;

    // Nodes added to the streaming graph: `o` delayed by `frames` runs (zeros first), `o` zeroed
    // during its first `frames` runs, and an integer constant.
    virtual Outlet delayed(Outlet o, int64_t frames) = 0;
    virtual Outlet gated(Outlet o, int64_t frames) = 0;
    virtual Outlet constant(const std::string& name, const std::vector<Dim>& values) = 0;
};

// The default rule: frame h of every output reads frame h of every input. Inputs that lag less than
// the most delayed one are delayed to it; pending zero frames of start padding pass only through
// operators that merely move data (`movesOnly`), others get them first.
std::vector<Stream> streamLocal(StreamContext& c, bool movesOnly = false);
// The rule of an operator that only moves data: streamLocal(c, true).
std::vector<Stream> streamMoved(StreamContext& c);
// Refuses an output whose time axis is merged with other axes.
void checkOneStepPerFrame(const Node& n, Dim d);
// The single axis of `f` that depends on S, or -1.
int timeAxis(const Fact& f, const Node& n);

}  // namespace nn
