#pragma once
// Marks a hot loop to be compiled for AVX2 and for the baseline ISA, the loader picking one for the
// machine. Thread-sanitized builds keep the baseline only: the loader runs the picking code before
// the sanitizer's runtime is set up, and the instrumented picker crashes there.

#if defined(__SANITIZE_THREAD__)
#define ORVANE_AVX2_CLONES
#else
#define ORVANE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif
