#pragma once
// Geometry and number helpers of the education pictures, kept apart from the drawing so they can
// be checked on their own.

#include <array>
#include <cstdint>

namespace orvane::visualization {

struct Point {
    float x = 0.0f, y = 0.0f;
};

// Clips the segment a-b to the convex polygon (corners in order) shrunk inwards by margin, by
// parametric clipping against each edge in turn. On success a and b become the surviving piece
// and the result is true; a segment wholly outside leaves them unchanged and gives false.
bool clipSegment(const std::array<Point, 6>& polygon, Point& a, Point& b, float margin);

// A fixed pseudo-random number in [0, 1] for value n of particle i: the same every frame, so the
// particles keep their places and their order of fading.
float particleRandom(int particle, int n);

// Folds v into 0..1 back and forth: 0 → 0, 1 → 1, 1.5 → 0.5, 2 → 0.
float bounce(float v);

}  // namespace orvane::visualization
