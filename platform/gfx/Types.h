#pragma once
// Value types of the drawing layer: colours, rectangles, gradients, text styles, mouse modifiers.
// Coordinates are the editor's own ("kit coordinates"): window pixels at draw scale 1.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace gfx {

struct IColor {
    int A = 255, R = 0, G = 0, B = 0;
    constexpr IColor() = default;
    constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
    // Opaque colour from (R, G, B).
    static constexpr IColor RGB(int r, int g, int b) { return {255, r, g, b}; }
    constexpr bool operator==(const IColor&) const = default;
};

inline constexpr IColor COLOR_BLACK{255, 0, 0, 0};
inline constexpr IColor COLOR_WHITE{255, 255, 255, 255};
inline constexpr IColor COLOR_TRANSPARENT{0, 0, 0, 0};

struct IRECT {
    float L = 0, T = 0, R = 0, B = 0;
    constexpr IRECT() = default;
    constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}
    static constexpr IRECT MakeXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }

    constexpr float W() const { return R - L; }
    constexpr float H() const { return B - T; }
    constexpr float MW() const { return 0.5f * (L + R); }
    constexpr float MH() const { return 0.5f * (T + B); }
    constexpr bool Empty() const { return L == 0 && T == 0 && R == 0 && B == 0; }
    // Half-open containment; an all-zero rectangle contains nothing.
    constexpr bool Contains(float x, float y) const { return !Empty() && x >= L && x < R && y >= T && y < B; }
    constexpr bool Intersects(const IRECT& o) const { return L < o.R && o.L < R && T < o.B && o.T < B; }
    constexpr bool operator==(const IRECT&) const = default;
};

enum class EAlign { Near, Center, Far };
enum class EVAlign { Top, Middle, Bottom };

struct IText {
    float mSize = 14.f;
    IColor mFGColor = COLOR_BLACK;
    std::string mFont = "Orvane";
    EAlign mAlign = EAlign::Center;
    EVAlign mVAlign = EVAlign::Middle;
    float mAngle = 0.f;
    IColor mTextEntryBGColor{255, 255, 255, 255};
    IColor mTextEntryFGColor{255, 0, 0, 0};

    IText() = default;
    IText(float size, IColor fg, const char* font = "Orvane", EAlign align = EAlign::Center,
          EVAlign valign = EVAlign::Middle)
        : mSize(size), mFGColor(fg), mFont(font), mAlign(align), mVAlign(valign) {}
};

// A fill or stroke source: one colour, or a linear gradient of two or three stops.
struct IPattern {
    int nStops = 1;
    std::array<IColor, 3> colors{};
    std::array<float, 3> offsets{0.f, 1.f, 1.f};
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // gradient line in kit coordinates

    IPattern(IColor c) { colors[0] = c; }  // NOLINT(google-explicit-constructor): colours are patterns
    static IPattern Linear(float x1, float y1, float x2, float y2, IColor c0, IColor c1) {
        IPattern p(c0);
        p.nStops = 2;
        p.colors = {c0, c1, c1};
        p.offsets = {0.f, 1.f, 1.f};
        p.x1 = x1, p.y1 = y1, p.x2 = x2, p.y2 = y2;
        return p;
    }
    static IPattern Linear3(float x1, float y1, float x2, float y2, IColor c0, float o1, IColor c1,
                            IColor c2) {
        IPattern p = Linear(x1, y1, x2, y2, c0, c2);
        p.nStops = 3;
        p.colors = {c0, c1, c2};
        p.offsets = {0.f, o1, 1.f};
        return p;
    }
    // Top-left to bottom-right, and top to bottom, over a rectangle.
    static IPattern Diagonal(const IRECT& r, IColor c0, IColor c1) {
        return Linear(r.L, r.T, r.R, r.B, c0, c1);
    }
    static IPattern Vertical(const IRECT& r, IColor c0, IColor c1) {
        return Linear(r.L, r.T, r.L, r.B, c0, c1);
    }
};

enum class ELineJoin { Miter, Round };

struct IMouseMod {
    bool L = false, R = false, S = false, C = false, A = false;
};

inline float DegToRad(float deg) { return deg * static_cast<float>(M_PI) / 180.f; }

}  // namespace gfx
