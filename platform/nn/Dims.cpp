/*
 * Does integer arithmetic on dimensions that grow linearly with the streaming length S, and merges
 * shapes by broadcasting. A result has to keep the form coefficient times S plus offset, so
 * products and quotients that leave it end in fail() with the node's label. Coefficients and
 * offsets go through the checked helpers, which throw on overflow.
 */
#include "platform/nn/Dims.h"

#include <algorithm>

namespace nn {

Dim add(Dim a, Dim b) { return Dim{checkedAdd(a.coef, b.coef), checkedAdd(a.offset, b.offset)}; }
Dim sub(Dim a, Dim b) { return add(a, Dim{checkedMul(b.coef, -1), checkedMul(b.offset, -1)}); }

Dim mul(Dim a, Dim b, const Node& n) {
    // A fixed value has coefficient 0, so its offset alone scales the other operand: 3 times S+2
    // gives 3S+6.
    if (a.isFixed()) return Dim{checkedMul(b.coef, a.offset), checkedMul(b.offset, a.offset)};
    if (b.isFixed()) return Dim{checkedMul(a.coef, b.offset), checkedMul(a.offset, b.offset)};
    fail(n, "product of two values that both depend on the streaming length");
}

Dim div(Dim a, Dim b, const Node& n) {
    if (b.isFixed() && b.offset != 0) {
        if (a.isFixed()) return Dim::fixed(floorDiv(a.offset, b.offset));
        // Both parts must divide exactly: (4S+8)/4 is S+2, while (4S+6)/4 fails.
        if (checkedMod(a.coef, b.offset) == 0 && checkedMod(a.offset, b.offset) == 0)
            return Dim{checkedDiv(a.coef, b.offset), checkedDiv(a.offset, b.offset)};
    } else if (!b.isFixed() && checkedMod(a.coef, b.coef) == 0 &&
               checkedMul(checkedDiv(a.coef, b.coef), b.offset) == a.offset) {
        // The ratio is the same for every S: (6S+4)/(3S+2) is 2.
        return Dim::fixed(checkedDiv(a.coef, b.coef));
    }
    fail(n, "division of " + toString(a) + " by " + toString(b) +
                " cannot be expressed on the streaming length");
}

std::vector<Dim> broadcast(const std::vector<std::vector<Dim>>& shapes, const Node& n) {
    size_t rank = 0;
    for (const auto& s : shapes) rank = std::max(rank, s.size());
    std::vector<Dim> out(rank, Dim::fixed(1));
    for (const auto& s : shapes) {
        for (size_t k = 0; k < s.size(); ++k) {
            // Shapes are aligned at their last axis, so a shorter one skips the leading entries.
            Dim& o = out[rank - s.size() + k];
            const Dim d = s[k];
            if (d == Dim::fixed(1)) continue;
            if (o == Dim::fixed(1))
                o = d;
            else if (!(o == d))
                fail(n, "shapes cannot be broadcast (" + toString(o) + " against " + toString(d) + ")");
        }
    }
    return out;
}

Fact factOf(const Value& v) {
    Fact f;
    f.type = v.type;
    for (auto d : v.shape) f.shape.push_back(Dim::fixed(d));
    return f;
}

bool concrete(const Fact& f) {
    return std::all_of(f.shape.begin(), f.shape.end(), [](const Dim& d) { return d.isFixed(); });
}

}  // namespace nn
