#pragma once
// Listen (solo) values and which chain stages run in each of them.
// In a stage's own listen value that stage and every stage before it run and every stage after
// it is held off; 0-3 keep the chain up to the shape mix on.

#include <cstdint>

namespace orvane {

// The values of the control record's `listen`, as the editor writes them.
enum Listen : int {
    kListenNormal = 0,
    kListenLevelerDifference = 1,
    kListenShapeEqDifference = 2,
    kListenTimbreDifference = 3,
    kListenCleanRemoved = 4,
    kListenDereverbRemoved = 5,
    kListenDeEss = 6,
    kListenDeclipRemoved = 7,
    kListenEqLowBand = 8,
    kListenEqMidBand = 9,
    kListenEqHighBand = 10,
    kListenLowCutRemoved = 11,
    kListenHighCutRemoved = 12,
    kListenShapeDifference = 13,
    kListenDeHum = 14,
    kListenDeClickRemoved = 15,
    kListenDeWindRemoved = 16,
    kListenInput = 17,
    kListenBreathRemoved = 18,
    kListenPlosiveRemoved = 19,
    kListenMusic = 20,
    kListenHighest = 20,
};

// The values of `fxListen`: 0 none, then the effect heard alone (1 reverb, 2 stereo, 3 delay).
inline constexpr int kFxListenHighest = 3;

// Chain stages in processing order.
enum class ChainStage : int {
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
constexpr int normalisedListen(int value) {
    return value < kListenNormal || value > kListenHighest ? kListenInput : value;
}

// Listen values first..last as bits.
constexpr std::uint32_t listenSpan(int first, int last) {
    std::uint32_t mask = 0;
    for (int v = first; v <= last; ++v) mask |= 1u << v;
    return mask;
}
constexpr std::uint32_t listenBit(int v) { return 1u << v; }

// The listen values each stage runs in, by stage.
inline constexpr std::uint32_t kStageRunsIn[] = {
    /* Clean     */ listenSpan(0, 20) & ~listenBit(kListenInput),
    /* DeMusic   */ listenSpan(0, 3) | listenSpan(5, 16) | listenSpan(18, 20),
    /* DeWind    */ listenSpan(0, 3) | listenSpan(5, 16) | listenBit(18) | listenBit(19),
    /* DeClick   */ listenSpan(0, 3) | listenSpan(5, 15) | listenBit(18) | listenBit(19),
    /* Breath    */ listenSpan(0, 3) | listenSpan(5, 14) | listenBit(18) | listenBit(19),
    /* DePlosive */ listenSpan(0, 3) | listenSpan(5, 14) | listenBit(19),
    /* DeHum     */ listenSpan(0, 3) | listenSpan(5, 14),
    /* Dereverb  */ listenSpan(0, 3) | listenSpan(5, 13),
    /* DeEss     */ listenSpan(0, 3) | listenSpan(6, 13),
    /* Declip    */ listenSpan(0, 3) | listenSpan(7, 13),
    /* Timbre    */ listenSpan(0, 3) | listenSpan(8, 13),
    /* Eq        */ listenSpan(0, 3) | listenSpan(8, 13),
    /* Cuts      */ listenSpan(0, 3) | listenSpan(8, 13),
    /* Leveler   */ listenSpan(0, 1),
    /* Effects   */ listenBit(0),
    /* Limiter   */ listenBit(0),
};

// True when the stage may run in this listen value (its switches still decide).
constexpr bool stageRuns(ChainStage stage, int value) {
    return (kStageRunsIn[static_cast<int>(stage)] >> normalisedListen(value)) & 1u;
}

}  // namespace orvane
