/*
 * Cuts segments to a shrunken polygon and supplies repeatable number helpers; the functions keep
 * no state.
 */
#include "editor/Visualization.h"

#include <cmath>

namespace orvane::visualization {

namespace {
float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }
constexpr float kParallel = 1e-7f;
}  // namespace

bool clipSegment(const std::array<Point, 6>& polygon, Point& a, Point& b, float margin) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    float t0 = 0.0f, t1 = 1.0f;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const Point& A = polygon[k];
        const Point& B = polygon[(k + 1) % polygon.size()];
        const float ex = B.x - A.x, ey = B.y - A.y;
        // Positive on the inner side and beyond the margin, measured in edge lengths. This needs
        // corners ordered like (0,0), (1,0), (1,1), (0,1); the reverse order would turn inside
        // out.
        const float num = cross(ex, ey, a.x - A.x, a.y - A.y) - margin * std::hypot(ex, ey);
        const float den = cross(ex, ey, dx, dy);
        if (std::fabs(den) < kParallel) {
            if (num < 0.0f) return false;
            continue;
        }
        const float t = -num / den;
        // A positive den means the segment is heading inwards, so t is an entry and raises t0;
        // otherwise it is an exit.
        if (den > 0.0f)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const Point start = a;
    a = {start.x + t0 * dx, start.y + t0 * dy};
    b = {start.x + t1 * dx, start.y + t1 * dy};
    return true;
}

float particleRandom(int particle, int n) {
    // Values 0 to 6 stay distinct per particle; n = 7 would repeat the next particle's value 0.
    std::uint32_t v = 0x7feb352du * static_cast<std::uint32_t>(7 * particle + n);
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return static_cast<float>((v >> 16) ^ (v & 0xffffffu)) / 16777215.0f;
}

float bounce(float v) {
    float m = std::fmod(v, 2.0f);
    // fmod keeps the sign: -0.25 becomes 1.75 and folds to 0.25.
    if (m < 0.0f) m += 2.0f;
    return m <= 1.0f ? m : 2.0f - m;
}

}  // namespace orvane::visualization
