// After construction, a run of any network allocates nothing: operator new and malloc are
// replaced by counting versions for this test binary.
#include "ModelNetworksFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// These are glibc's own allocator entry points. The replacements below need them to reach the real
// heap, since a malloc that called malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
// Counting is on only around the measured section, so loading models and building runners leave
// the total alone. Both variables are atomic because the replaced functions serve every thread of
// the process.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
void note() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    note();
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

// Takes memory from glibc directly and not through the malloc above, so one new counts once and
// the probe in the test sees exactly 1. A request for 0 bytes becomes 1 because new must not
// return null.
void* operator new(size_t n) {
    note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// posix_memalign wants an alignment of at least the size of a pointer, so on a 64-bit system a
// request for 4 is raised to 8. It reports failure by its return value, which becomes bad_alloc
// here.
void* operator new(size_t n, std::align_val_t a) {
    note();
    void* p = nullptr;
    if (posix_memalign(&p, std::max(sizeof(void*), size_t(a)), n ? n : 1) != 0) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
// All forms of delete end in the same free, because plain and aligned blocks alike come from
// glibc's heap.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

class Realtime : public ::testing::TestWithParam<const char*> {};

// The look-ahead model adds frame delays and start gates to the plan.
INSTANTIATE_TEST_SUITE_P(Models, Realtime, ::testing::Values("tiny.tar.gz", "unity-lookahead.tar.gz"));

TEST_P(Realtime, RunsAllocateNothingAfterConstruction) {
    nn::test::LoadedModel m(GetParam());
    std::vector<std::unique_ptr<nn::Runner>> runners;
    std::vector<std::vector<std::vector<float>>> inputs;
    std::vector<std::vector<const float*>> ptrs;
    for (const auto& [name, plan] : m.plans) {
        runners.push_back(std::make_unique<nn::Runner>(plan));
        std::vector<std::vector<float>> in;
        for (size_t i = 0; i < plan->inputCount(); ++i) {
            int64_t n = 1;
            for (auto d : plan->inputShape(i)) n *= d;
            in.emplace_back(size_t(n), 0.25f);
        }
        inputs.push_back(std::move(in));
    }
    // Pointers are gathered once all inputs are in place, in the same order as the runners, so the
    // measured loop only indexes ready arrays.
    for (auto& in : inputs) {
        std::vector<const float*> p;
        for (auto& v : in) p.push_back(v.data());
        ptrs.push_back(std::move(p));
    }
    // the counter itself must see allocations, or the check proves nothing
    gCounting = true;
    auto* probe = new int(3);
    gCounting = false;
    delete probe;
    // The exchange reads the probe's count and clears it in one step, so the measured runs start
    // from zero.
    ASSERT_EQ(gAllocations.exchange(0), 1);

    gCounting = true;
    for (int frame = 0; frame < 50; ++frame)
        for (size_t k = 0; k < runners.size(); ++k) runners[k]->run(ptrs[k].data());
    // Reset is held to the same rule as run, so it happens before counting stops.
    for (auto& r : runners) r->reset();
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
}

}  // namespace
