// Arithmetic on dimensions a·S + b and the broadcasting of shapes, overflow-checked: the values come
// from the model file.
#pragma once

#include "platform/nn/GraphData.h"

namespace nn {

Dim add(Dim a, Dim b);
Dim sub(Dim a, Dim b);
Dim mul(Dim a, Dim b, const Node& n);  // fails when both depend on S
Dim div(Dim a, Dim b, const Node& n);  // fails when the quotient is no a·S + b

// The broadcast of several shapes (numpy rules); fails naming the node.
std::vector<Dim> broadcast(const std::vector<std::vector<Dim>>& shapes, const Node& n);

Fact factOf(const Value& v);
bool concrete(const Fact& f);

}  // namespace nn
