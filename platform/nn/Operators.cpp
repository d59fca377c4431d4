/*
 * Gathers the operator families' descriptors into one table keyed by operator type, built on the
 * first lookup and kept until the program ends, so a returned pointer stays valid between calls.
 */
#include "platform/nn/Operator.h"

#include <unordered_map>

namespace nn {

const Operator* findOperator(const std::string& op) {
    static const auto table = [] {
        std::unordered_map<std::string, Operator> t;
        for (auto family : {elementwiseOperators, reshapeOperators, movementOperators, padSliceOperators,
                            convolutionOperators, recurrenceOperators, productOperators, reductionOperators,
                            shapeOperators, frameOperators})
            for (const Operator& o : family()) t.emplace(o.name, o);
        return t;
    }();
    const auto it = table.find(op);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace nn
