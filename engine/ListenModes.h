#pragma once
// Listen (solo) values and which chain stages run in each of them.
// In a stage's own listen value that stage and every stage before it run and every stage after
// it is held off; 0-3 keep the chain up to the shape mix on.

#include <cstdint>

namespace integrated::listen {

inline constexpr int kNormal = 0;
inline constexpr int kLevelerDifference = 1;
inline constexpr int kShapeEqDifference = 2;
inline constexpr int kTimbreDifference = 3;
inline constexpr int kCleanRemoved = 4;
inline constexpr int kDereverbRemoved = 5;
inline constexpr int kDeEss = 6;
inline constexpr int kDeclipRemoved = 7;
inline constexpr int kEqLowBand = 8;
inline constexpr int kEqMidBand = 9;
inline constexpr int kEqHighBand = 10;
inline constexpr int kLowCutRemoved = 11;
inline constexpr int kHighCutRemoved = 12;
inline constexpr int kShapeDifference = 13;
inline constexpr int kDeHum = 14;
inline constexpr int kDeClickRemoved = 15;
inline constexpr int kDeWindRemoved = 16;
inline constexpr int kInput = 17;
inline constexpr int kBreathRemoved = 18;
inline constexpr int kPlosiveRemoved = 19;
inline constexpr int kMusic = 20;
inline constexpr int kHighest = 20;

// Chain stages in processing order.
enum class Stage : int {
    Clean,
    DeMusic,
    DeWind,
    DeClick,
    Breath,
    DePlosive,
    DeHum,
    Dereverb,
    DeEss,
    Declip,
    Timbre,
    Eq,
    Cuts,
    Leveler,
    Effects,
    Limiter,
};

// Any value outside 0-20 behaves like the unprocessed input.
constexpr int normalise(int value) { return value < kNormal || value > kHighest ? kInput : value; }

namespace detail {
constexpr std::uint32_t span(int first, int last) {
    std::uint32_t mask = 0;
    for (int v = first; v <= last; ++v) mask |= 1u << v;
    return mask;
}
constexpr std::uint32_t one(int v) { return 1u << v; }

constexpr std::uint32_t kRunsIn[] = {
    /* Clean     */ span(0, 20) & ~one(kInput),
    /* DeMusic   */ span(0, 3) | span(5, 16) | span(18, 20),
    /* DeWind    */ span(0, 3) | span(5, 16) | one(18) | one(19),
    /* DeClick   */ span(0, 3) | span(5, 15) | one(18) | one(19),
    /* Breath    */ span(0, 3) | span(5, 14) | one(18) | one(19),
    /* DePlosive */ span(0, 3) | span(5, 14) | one(19),
    /* DeHum     */ span(0, 3) | span(5, 14),
    /* Dereverb  */ span(0, 3) | span(5, 13),
    /* DeEss     */ span(0, 3) | span(6, 13),
    /* Declip    */ span(0, 3) | span(7, 13),
    /* Timbre    */ span(0, 3) | span(8, 13),
    /* Eq        */ span(0, 3) | span(8, 13),
    /* Cuts      */ span(0, 3) | span(8, 13),
    /* Leveler   */ span(0, 1),
    /* Effects   */ one(0),
    /* Limiter   */ one(0),
};
}  // namespace detail

// True when the stage may run in this listen value (its switches still decide).
constexpr bool runs(Stage stage, int value) {
    const int v = normalise(value);
    return (detail::kRunsIn[static_cast<int>(stage)] >> v) & 1u;
}

}  // namespace integrated::listen
