#pragma once
// Coverage of many small shapes over a pixel area, accumulated in one mask and then blended once
// into a premultiplied ARGB32 image with a colour that depends only on the row. Written here
// because Cairo's general path rasteriser spends milliseconds on the thousands of one-pixel
// columns and short segments of a live level plot, while these shapes need only per-pixel
// coverage arithmetic.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace gfx {

// A premultiplied colour in 0..255 per channel.
struct PremultipliedColor {
    std::uint32_t a = 0, r = 0, g = 0, b = 0;
};

class Coverage {
public:
    // Starts a mask over pixels [x0, x1) × [y0, y1); everything outside is left out.
    void begin(int x0, int y0, int x1, int y1);
    // Adds an axis-aligned rectangle (pixel coordinates). Overlapping shapes add their coverage, so
    // the union is exact but for a pixel both shapes only partly cover (counted twice, at most full).
    void addRect(float l, float t, float r, float b);
    // The segment a-b widened by `radius` on every side, round at both ends; overlapping
    // segments take the larger coverage, so a polyline of them blends each pixel once.
    void addCapsule(float ax, float ay, float bx, float by, float radius);
    // A polyline whose x never decreases (user coordinates, mapped by x·sx + tx, y·sy + ty),
    // `radius` wide on each side: each pixel column covers the line's vertical extent within
    // `radius` of it (half a pixel for a line thinner than one), widened by `radius`. Cheaper
    // than capsules for dense graphs.
    void addGraph(const float* x, const float* y, int count, float sx, float tx, float sy, float ty,
                  float radius);
    // A vertical span of one pixel column (pixel rows, fractional), `horizontal` of the column
    // covered; spans of one column must be added one after the other, and they add up. Like
    // addGraph's, spans blend on their own.
    void addColumnSpan(int column, float top, float bottom, float horizontal) {
        if (column >= x0 && column < x1 && bottom > top && horizontal > 0.f)
            spans.push_back({column, top, bottom, horizontal});
    }
    // Blends rowColor(y) × coverage into the image and clears the mask for the next use.
    template <class RowColor>
    void blend(std::uint32_t* pixels, int stridePixels, RowColor rowColor);
    bool empty() const { return touchedRows.empty() && spans.empty(); }

private:
    std::uint8_t* row(int y) {
        return mask.data() + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0);
    }
    void touch(int y, int from, int to);

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<std::uint8_t> mask;  // (x1 - x0) × (y1 - y0), zero outside touched ranges
    std::vector<int> lo, hi;         // per row: touched columns [lo, hi)
    std::vector<int> touchedRows;
    struct Span {
        int column;
        float top, bottom;  // pixel rows, fractional
        float horizontal;   // coverage across the column, 0-1
    };
    std::vector<Span> spans;
    std::vector<std::uint32_t> rowSources;  // the pattern's premultiplied pixel per row
};

// x·k/255 for two 8-bit channels at once (bits 0-7 and 16-23), rounded.
inline std::uint32_t scaleChannelPair(std::uint32_t pair, std::uint32_t k) {
    std::uint32_t t = pair * k + 0x00800080u;
    t += (t >> 8) & 0x00ff00ffu;
    return (t >> 8) & 0x00ff00ffu;
}
// A premultiplied pixel times k/255.
inline std::uint32_t scalePixel(std::uint32_t p, std::uint32_t k) {
    return scaleChannelPair(p & 0x00ff00ffu, k) | (scaleChannelPair((p >> 8) & 0x00ff00ffu, k) << 8);
}

template <class RowColor>
void Coverage::blend(std::uint32_t* pixels, int stridePixels, RowColor rowColor) {
    // The pattern's pixel for every row anything touches.
    int first = y1, last = y0 - 1;
    for (const int y : touchedRows) first = std::min(first, y), last = std::max(last, y);
    for (const Span& span : spans) {
        first = std::min(first, std::max(y0, static_cast<int>(std::floor(span.top))));
        last = std::max(last, std::min(y1 - 1, static_cast<int>(std::ceil(span.bottom)) - 1));
    }
    rowSources.resize(static_cast<std::size_t>(y1 - y0));
    for (int y = first; y <= last; ++y) {
        const PremultipliedColor c = rowColor(y);
        rowSources[static_cast<std::size_t>(y - y0)] = (c.a << 24) | (c.r << 16) | (c.g << 8) | c.b;
    }
    auto source = [&](int y) { return rowSources[static_cast<std::size_t>(y - y0)]; };
    // Source over: premultiplied, so the sum never overflows a channel.
    auto over = [](std::uint32_t& d, std::uint32_t s, std::uint32_t cov) {
        const std::uint32_t v = cov >= 255 ? s : scalePixel(s, cov);
        d = v + scalePixel(d, 255 - (v >> 24));
    };
    for (const int y : touchedRows) {
        const std::size_t k = static_cast<std::size_t>(y - y0);
        const std::uint32_t s = source(y);
        std::uint8_t* m = row(y);
        std::uint32_t* p = pixels + static_cast<std::ptrdiff_t>(y) * stridePixels;
        for (int x = lo[k]; x < hi[k]; ++x) {
            const std::uint32_t cov = m[x - x0];
            if (cov == 0) continue;
            m[x - x0] = 0;
            over(p[x], s, cov);
        }
        lo[k] = x1;
        hi[k] = x0;
    }
    touchedRows.clear();
    // Spans of one column (consecutive in the list) add up, like parts of one path. Only the rows
    // where a span begins or ends are covered in part; between them the coverage stays the same,
    // so it is worked out once for each run of rows.
    for (std::size_t i = 0; i < spans.size();) {
        std::size_t j = i + 1;
        while (j < spans.size() && spans[j].column == spans[i].column) ++j;
        float top = spans[i].top, bottom = spans[i].bottom;
        for (std::size_t q = i + 1; q < j; ++q)
            top = std::min(top, spans[q].top), bottom = std::max(bottom, spans[q].bottom);
        const int ry0 = std::max(y0, static_cast<int>(std::floor(top)));
        const int ry1 = std::min(y1, static_cast<int>(std::ceil(bottom)));
        std::uint32_t* column = pixels + spans[i].column;
        auto coverageAt = [&](int y) {
            const float fy = static_cast<float>(y);
            float c = 0.f;
            for (std::size_t q = i; q < j; ++q)
                c += std::max(0.f, std::min(spans[q].bottom, fy + 1) - std::max(spans[q].top, fy)) *
                     spans[q].horizontal;
            return static_cast<std::uint32_t>(std::min(c, 1.f) * 255.f + 0.5f);
        };
        auto blendRows = [&](int from, int to, std::uint32_t cov) {
            if (cov == 0) return;
            std::uint32_t* p = column + static_cast<std::ptrdiff_t>(from) * stridePixels;
            for (int y = from; y < to; ++y, p += stridePixels) over(*p, source(y), cov);
        };
        // The rows holding an edge, in order; many spans in one column are blended row by row.
        constexpr std::size_t kMaxEdges = 16;
        std::array<int, kMaxEdges> edges;
        std::size_t nEdges = 0;
        if (2 * (j - i) <= kMaxEdges) {
            for (std::size_t q = i; q < j; ++q) {
                edges[nEdges++] = static_cast<int>(std::floor(spans[q].top));
                edges[nEdges++] = static_cast<int>(std::floor(spans[q].bottom));
            }
            std::sort(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(nEdges));
        } else {
            for (int y = ry0; y < ry1; ++y) blendRows(y, y + 1, coverageAt(y));
            i = j;
            continue;
        }
        int y = ry0;
        for (std::size_t e = 0; e < nEdges && y < ry1; ++e) {
            const int edge = std::min(edges[e], ry1);
            if (edge < y) continue;
            if (edge > y) blendRows(y, edge, coverageAt(y));  // whole rows: one coverage
            if (edge < ry1) blendRows(edge, edge + 1, coverageAt(edge));
            y = edge + 1;
        }
        if (y < ry1) blendRows(y, ry1, coverageAt(y));
        i = j;
    }
    spans.clear();
}

}  // namespace gfx
