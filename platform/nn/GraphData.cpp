/*
 * Implements the graph container the engine works on, together with guarded integer and shape
 * helpers. Nodes refer to one another by index into one vector in which a node's inputs come
 * before it; addNode appends to it, and topoOrder walks back from the outputs and then reports the
 * nodes it met in storage order. The checked helpers throw Error on overflow, and fail() puts the
 * node's label in front of a message.
 */
#include "platform/nn/GraphData.h"

#include <algorithm>
#include <climits>

namespace nn {

int64_t Value::count() const { return product(shape); }

bool Value::intsFixed() const {
    return std::all_of(i.begin(), i.end(), [](const Dim& d) { return d.isFixed(); });
}

std::vector<int64_t> Value::fixedInts() const {
    std::vector<int64_t> r;
    for (auto d : i) {
        if (!d.isFixed()) throw Error("value depends on the streaming length");
        r.push_back(d.offset);
    }
    return r;
}

// The attribute's kind is not consulted: a present attribute of another kind yields its i field,
// not def.
int64_t Node::attrInt(const std::string& k, int64_t def) const {
    auto it = attrs.find(k);
    return it == attrs.end() ? def : it->second.i;
}
float Node::attrFloat(const std::string& k, float def) const {
    auto it = attrs.find(k);
    return it == attrs.end() ? def : it->second.f;
}
std::string Node::attrString(const std::string& k, const std::string& def) const {
    auto it = attrs.find(k);
    return it == attrs.end() ? def : it->second.s;
}
std::vector<int64_t> Node::attrInts(const std::string& k, std::vector<int64_t> def) const {
    auto it = attrs.find(k);
    return it == attrs.end() ? def : it->second.ints;
}
std::vector<float> Node::attrFloats(const std::string& k) const {
    auto it = attrs.find(k);
    return it == attrs.end() ? std::vector<float>{} : it->second.floats;
}
bool isEngineOperator(const std::string& op) {
    return op == "Source" || op == "Const" || op == kFrameDelayOp || op == kStartGateOp;
}

std::string Node::label() const { return "node '" + name + "' (" + op + ")"; }

void fail(const Node& n, const std::string& what) { throw Error(n.label() + ": " + what); }

// Pads the output names to the output count so that each slot has one, and returns the new index.
// The push_back may move the nodes, so references taken earlier become invalid.
int GraphData::addNode(Node n) {
    if (n.outputNames.size() < size_t(n.outputCount)) n.outputNames.resize(size_t(n.outputCount));
    nodes.push_back(std::move(n));
    return int(nodes.size()) - 1;
}

std::vector<int> GraphData::topoOrder() const {
    // Nodes are stored in an order where every input comes first; keep that order.
    std::vector<char> used(nodes.size(), 0);
    std::vector<int> stack;
    for (auto o : outputs) stack.push_back(o.node);
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        // An index of -1 is an absent optional input; used stops a shared node from being walked
        // twice.
        if (k < 0 || used[size_t(k)]) continue;
        used[size_t(k)] = 1;
        for (auto in : nodes[size_t(k)].inputs) stack.push_back(in.node);
    }
    std::vector<int> order;
    for (size_t k = 0; k < nodes.size(); ++k)
        if (used[k]) order.push_back(int(k));
    return order;
}

std::vector<int64_t> concreteShape(const std::vector<Dim>& s, int64_t symbolValue) {
    std::vector<int64_t> r;
    for (auto d : s) r.push_back(d.at(symbolValue));
    return r;
}

int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw Error("integer arithmetic overflows");
    return r;
}

int64_t checkedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw Error("integer arithmetic overflows");
    return r;
}

int64_t checkedDiv(int64_t a, int64_t b) {
    if (b == 0) throw Error("integer division by zero");
    if (a == INT64_MIN && b == -1) throw Error("integer arithmetic overflows");
    return a / b;
}

int64_t checkedMod(int64_t a, int64_t b) {
    if (b == 0) throw Error("integer division by zero");
    // INT64_MIN % -1 is undefined in C++, while the remainder by -1 is 0 for every a.
    return b == -1 ? 0 : a % b;
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = checkedDiv(a, b);
    // Division truncates towards zero, so an inexact quotient of operands with opposite signs goes
    // one lower: -7 / 2 is first -3, then -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t product(const std::vector<int64_t>& s) {
    int64_t p = 1;
    // Negative dimensions are looked for first, as otherwise a zero ahead of one would return 0
    // and hide it.
    for (auto d : s)
        if (d < 0) throw Error("a tensor has a negative dimension (" + std::to_string(d) + ")");
    for (auto d : s) {
        if (d == 0) return 0;
        if (__builtin_mul_overflow(p, d, &p) || p > kMaxTensorElements)
            throw Error("a tensor holds more than " + std::to_string(kMaxTensorElements) + " elements");
    }
    return p;
}

std::vector<int64_t> stridesOf(const std::vector<int64_t>& s) {
    std::vector<int64_t> st(s.size(), 1);
    // Row-major strides: [2, 3, 4] gives 12, 4, 1.
    for (size_t k = s.size(); k-- > 1;) st[k - 1] = st[k] * s[k];
    return st;
}

// Axis -1 at rank 4 becomes 3; at rank 0 every axis fails.
int64_t normAxis(int64_t axis, size_t rank, const Node& n) {
    const int64_t r = int64_t(rank);
    if (axis < -r || axis >= r)
        fail(n, "axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(r));
    return axis < 0 ? axis + r : axis;
}

}  // namespace nn
