/*
 * Probes the processor for AVX2 and FMA once, during static initialisation; available() returns
 * the stored answer.
 */
#include "engine/ExactDivision.h"

namespace orvane::exact {

namespace {
bool detect() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool kAvailable = detect();
}  // namespace

bool available() { return kAvailable; }

}  // namespace orvane::exact
