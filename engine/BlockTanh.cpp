#include "engine/BlockTanh.h"

#include <cmath>
#include <cstdint>

#include "engine/CpuClones.h"

namespace orvane {

namespace {

// Vectors of eight: the default clone carries them in halves, which GCC notes as an ABI change;
// they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Floats = float __attribute__((vector_size(8 * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(8 * sizeof(std::int32_t))));
using Bits = std::uint32_t __attribute__((vector_size(8 * sizeof(std::uint32_t))));  // wraps
constexpr int kLanes = 8;

// Bit patterns of |x| where the computation changes course.
constexpr std::int32_t kNonFinite = 0x7f800000;
constexpr std::int32_t kSaturated = 0x41b00000;  // 22: tanh rounds to +-1
constexpr std::int32_t kTiny = 0x24000000;       // 2^-55: tanh is x(1 + x)
constexpr std::int32_t kOne = 0x3f800000;        // from 1 on: 1 - 2/(e^2|x| + 1)
// expm1's argument reduction: none below half ln 2, by one ln 2 below 1.5 ln 2, else by k ln 2;
// below 2^-25 expm1(a) is a itself.
constexpr std::int32_t kHalfLn2 = 0x3eb17218;
constexpr std::int32_t kThreeHalvesLn2 = 0x3f851592;
constexpr std::int32_t kExpm1Tiny = 0x33000000;
constexpr float kLn2Hi = 6.9313812256e-01f;  // its product with k is exact
constexpr float kLn2Lo = 9.0580006145e-06f;
constexpr float kInvLn2 = 1.4426950216e+00f;
// expm1's rational part on [-ln2/2, ln2/2] (scaled coefficients).
constexpr float kQ1 = -3.3333335072e-02f, kQ2 = 1.5873016091e-03f, kQ3 = -7.9365076090e-05f,
                kQ4 = 4.0082177293e-06f, kQ5 = -2.0109921195e-07f;

// tanh of eight finite values.
__attribute__((always_inline)) inline void tanhEight(const Floats& x, Floats& out) {
    const Ints bits = __builtin_bit_cast(Ints, x);
    const Ints ix = bits & 0x7fffffff;
    const Ints saturated = ix >= kSaturated;
    // (Saturated lanes go through the rest at 1, keeping every step in range; their result is set.)
    const Floats ax = saturated ? Floats{} + 1.0f : __builtin_bit_cast(Floats, ix);
    const Ints fromOne = ix >= kOne;
    // tanh |x| = 1 - 2 / (expm1(2|x|) + 2) from 1 on, -t / (t + 2) with t = expm1(-2|x|) below.
    const Floats a = fromOne ? 2.0f * ax : -2.0f * ax;

    // expm1(a): a = k ln2 + r (r = hi - lo, c its rounding), e^r - 1 by a rational in r.
    const Ints ia = __builtin_bit_cast(Ints, a);
    const Ints ha = ia & 0x7fffffff;
    const Ints negative = ia < 0;
    const Ints unreduced = ha <= kHalfLn2;
    const Ints byOne = ha < kThreeHalvesLn2;
    const Floats half = negative ? Floats{} - 0.5f : Floats{} + 0.5f;
    Ints k = __builtin_convertvector(kInvLn2 * a + half, Ints);
    k = byOne ? (negative ? Ints{} - 1 : Ints{} + 1) : k;
    k = unreduced ? Ints{} : k;
    const Floats t = __builtin_convertvector(k, Floats);
    const Floats hi = a - t * kLn2Hi;
    const Floats lo = t * kLn2Lo;
    const Floats reduced = hi - lo;
    const Floats r = unreduced ? a : reduced;
    const Floats c = (hi - reduced) - lo;

    const Floats hfx = 0.5f * r;
    const Floats hxs = r * hfx;
    const Floats r1 = 1.0f + hxs * (kQ1 + hxs * (kQ2 + hxs * (kQ3 + hxs * (kQ4 + hxs * kQ5))));
    const Floats t3 = 3.0f - r1 * hfx;
    Floats e = hxs * ((r1 - t3) / (6.0f - r * t3));
    const Floats atZero = r - (r * e - hxs);
    e = (r * (e - c) - c);
    e -= hxs;
    const Floats atMinusOne = 0.5f * (r - e) - 0.5f;
    const Floats atPlusOne = r < -0.25f ? -2.0f * (e - (r + 0.5f)) : 1.0f + 2.0f * (r - e);
    // Larger k: 2^k (1 + r - e) - 1, the power of two added to the exponent.
    const Bits scale = __builtin_bit_cast(Bits, k) << 23;
    const Bits powerBits = (127u - __builtin_bit_cast(Bits, k)) << 23;  // 2^-k
    const Floats power = __builtin_bit_cast(Floats, powerBits);
    Floats y = 1.0f - (e - r);  // k <= -2 or k > 56
    Bits yb = __builtin_bit_cast(Bits, y) + scale;
    const Floats far = __builtin_bit_cast(Floats, yb) - 1.0f;
    y = (1.0f - power) - (e - r);  // 2 <= k < 23 (1 - 2^-k is exact)
    yb = __builtin_bit_cast(Bits, y) + scale;
    const Floats near = __builtin_bit_cast(Floats, yb);
    y = r - (e + power);  // 23 <= k <= 56
    y += 1.0f;
    yb = __builtin_bit_cast(Bits, y) + scale;
    const Floats mid = __builtin_bit_cast(Floats, yb);
    Floats m = ((k <= -2) | (k > 56)) ? far : (k < 23 ? near : mid);
    m = k == 1 ? atPlusOne : m;
    m = k == -1 ? atMinusOne : m;
    m = k == 0 ? atZero : m;
    m = ha < kExpm1Tiny ? a : m;

    Floats z = fromOne ? 1.0f - 2.0f / (m + 2.0f) : -m / (m + 2.0f);
    z = saturated ? Floats{} + 1.0f : z;
    z = bits < 0 ? -z : z;
    z = ix < kTiny ? x * (1.0f + x) : z;
    out = ix == 0 ? x : z;
}

}  // namespace

ORVANE_AVX2_CLONES void tanhInPlace(float* values, int count) {
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Floats x;
        __builtin_memcpy(&x, values + i, sizeof x);
        const Ints ix = __builtin_bit_cast(Ints, x) & 0x7fffffff;
        bool finite = true;
        for (int lane = 0; lane < kLanes; ++lane) finite &= ix[lane] < kNonFinite;
        if (!finite) {
            for (int lane = 0; lane < kLanes; ++lane) values[i + lane] = std::tanh(values[i + lane]);
            continue;
        }
        Floats y;
        tanhEight(x, y);
        __builtin_memcpy(values + i, &y, sizeof y);
    }
    for (; i < count; ++i) values[i] = std::tanh(values[i]);
}

}  // namespace orvane
