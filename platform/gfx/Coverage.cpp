#include "platform/gfx/Coverage.h"

#include <algorithm>
#include <cmath>

namespace gfx {

void Coverage::begin(int nx0, int ny0, int nx1, int ny1) {
    nx1 = std::max(nx0, nx1), ny1 = std::max(ny0, ny1);
    // The same area again: blend left the mask and the row ranges cleared.
    if (nx0 == x0 && ny0 == y0 && nx1 == x1 && ny1 == y1 && touchedRows.empty() && spans.empty()) return;
    x0 = nx0, y0 = ny0;
    x1 = nx1, y1 = ny1;
    const std::size_t size = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0);
    // The mask stays zero between uses (blend clears what it read), so it is only grown here.
    if (mask.size() < size) mask.assign(size, 0);
    lo.assign(static_cast<std::size_t>(y1 - y0), x1);
    hi.assign(static_cast<std::size_t>(y1 - y0), x0);
    touchedRows.clear();
}

void Coverage::touch(int y, int from, int to) {
    const std::size_t k = static_cast<std::size_t>(y - y0);
    if (lo[k] >= hi[k]) touchedRows.push_back(y);
    lo[k] = std::min(lo[k], from);
    hi[k] = std::max(hi[k], to);
}

void Coverage::addRect(float l, float t, float r, float b) {
    if (!(r > l) || !(b > t)) return;
    const int cx0 = std::max(x0, static_cast<int>(std::floor(l))),
              cx1 = std::min(x1, static_cast<int>(std::ceil(r)));
    const int cy0 = std::max(y0, static_cast<int>(std::floor(t))),
              cy1 = std::min(y1, static_cast<int>(std::ceil(b)));
    if (cx0 >= cx1 || cy0 >= cy1) return;
    // Coverage of each column by the rectangle's width, then of each row by its height.
    constexpr int kMaxColumns = 64;
    float columns[kMaxColumns];
    const bool narrow = cx1 - cx0 <= kMaxColumns;
    for (int x = cx0; narrow && x < cx1; ++x)
        columns[x - cx0] = std::min(r, static_cast<float>(x + 1)) - std::max(l, static_cast<float>(x));
    for (int y = cy0; y < cy1; ++y) {
        const float vy =
            255.f * (std::min(b, static_cast<float>(y + 1)) - std::max(t, static_cast<float>(y)));
        std::uint8_t* m = row(y);
        for (int x = cx0; x < cx1; ++x) {
            const float vx =
                narrow ? columns[x - cx0]
                       : std::min(r, static_cast<float>(x + 1)) - std::max(l, static_cast<float>(x));
            const int add = static_cast<int>(vx * vy + 0.5f);
            m[x - x0] = static_cast<std::uint8_t>(std::min(255, m[x - x0] + add));
        }
        touch(y, cx0, cx1);
    }
}

void Coverage::addCapsule(float ax, float ay, float bx, float by, float radius) {
    const float reach = radius + 0.5f;
    const int cx0 = std::max(x0, static_cast<int>(std::floor(std::min(ax, bx) - reach)));
    const int cx1 = std::min(x1, static_cast<int>(std::ceil(std::max(ax, bx) + reach)));
    const int cy0 = std::max(y0, static_cast<int>(std::floor(std::min(ay, by) - reach)));
    const int cy1 = std::min(y1, static_cast<int>(std::ceil(std::max(ay, by) + reach)));
    if (cx0 >= cx1 || cy0 >= cy1) return;
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    const float reach2 = reach * reach;
    const float inner = std::max(0.f, reach - 1.f), inner2 = inner * inner;
    const float invLen2 = len2 > 0.f ? 1.f / len2 : 0.f;
    for (int y = cy0; y < cy1; ++y) {
        const float py = static_cast<float>(y) + 0.5f - ay;
        std::uint8_t* m = row(y);
        int first = cx1, last = cx0;
        for (int x = cx0; x < cx1; ++x) {
            const float px = static_cast<float>(x) + 0.5f - ax;
            const float u = std::clamp((px * dx + py * dy) * invLen2, 0.f, 1.f);
            const float ex = px - u * dx, ey = py - u * dy;
            const float d2 = ex * ex + ey * ey;
            if (d2 >= reach2) continue;
            // Coverage of a pixel by a band `radius` wide each side, by the distance of its centre.
            const auto v =
                d2 <= inner2
                    ? std::uint8_t{255}
                    : static_cast<std::uint8_t>(std::clamp(reach - std::sqrt(d2), 0.f, 1.f) * 255.f + 0.5f);
            if (v > m[x - x0]) m[x - x0] = v;
            first = std::min(first, x);
            last = x + 1;
        }
        if (first < last) touch(y, first, last);
    }
}

void Coverage::addGraph(const float* ux, const float* uy, int count, float sx, float tx, float sy, float ty,
                        float radius) {
    if (count < 1) return;
    auto X = [&](int i) { return ux[i] * sx + tx; };
    auto Y = [&](int i) { return uy[i] * sy + ty; };
    const float first = X(0), last = X(count - 1);
    // y of the polyline at xq (within its extent) and the slope there, from segment i onwards.
    auto at = [&](float xq, int& i, float& slope) {
        slope = 0.f;
        if (count == 1) return Y(0);
        while (i + 1 < count - 1 && X(i + 1) < xq) ++i;
        const float xa = X(i), xb = X(i + 1);
        if (!(xb > xa)) return std::max(Y(i), Y(i + 1));
        slope = (Y(i + 1) - Y(i)) / (xb - xa);
        return Y(i) + slope * std::clamp(xq - xa, 0.f, xb - xa);
    };
    const int cx0 = std::max(x0, static_cast<int>(std::floor(first - radius)));
    const int cx1 = std::min(x1, static_cast<int>(std::ceil(last + radius)));
    // A line thinner than a pixel is taken over the whole column and its own width either side,
    // so that a steep one leaves no rows out between columns; its ink is then spread over the
    // longer span.
    const bool thin = radius < 0.5f;
    const float reach = thin ? 0.5f + radius : radius;
    int left = 0, centre = 0, right = 0, vertex = 0;
    for (int col = cx0; col < cx1; ++col) {
        // The line within `reach` of the column's centre (horizontally), clamped to its extent.
        const float xc = static_cast<float>(col) + 0.5f;
        const float wl = std::max(first, xc - reach), wr = std::min(last, xc + reach);
        float slope = 0.f, ignored = 0.f;
        float lo = at(wl, left, ignored), hi = lo;
        const float yr = at(wr, right, ignored);
        lo = std::min(lo, yr);
        hi = std::max(hi, yr);
        while (vertex < count && X(vertex) < wl) ++vertex;
        for (int v = vertex; v < count && X(v) <= wr; ++v) {
            lo = std::min(lo, Y(v));
            hi = std::max(hi, Y(v));
        }
        at(std::clamp(xc, first, last), centre, slope);
        // A straight line of slope m spans 2·reach·|m| over the window; widening by
        // radius·sqrt(1 + m²) - radius·|m| each side gives its true vertical width
        // 2·radius·sqrt(1 + m²), over the whole column for a thin line (which shares out there the
        // ink it has, 2·radius·sqrt(1 + m²) per unit of run).
        const float m = std::fabs(slope);
        const float across = radius * std::sqrt(1.f + m * m);
        const float widen = across - radius * m;
        const float spanLength = hi - lo + 2.f * widen;
        const float share = !thin ? 1.f : spanLength > 0.f ? 2.f * across / spanLength : 0.f;
        // Across the column: full where the line's extent covers it, partial at the ends.
        const float horizontal = std::clamp(std::min(static_cast<float>(col + 1), last + radius) -
                                                std::max(static_cast<float>(col), first - radius),
                                            0.f, 1.f);
        if (horizontal <= 0.f) continue;
        spans.push_back({col, lo - widen, hi + widen, horizontal * share});
    }
}

}  // namespace gfx
