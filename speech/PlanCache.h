// Process-wide cache of immutable network plans. Runtimes built from the same network bytes with
// the same declarations share one plan (and so one copy of the weights), each keeping its own
// runner for its streaming state. The cache holds weak references only: a plan lives as long as
// some runtime uses it. Used while runtimes are built, on worker threads, never while processing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/nn/nn.h"

namespace df {

// Key of one network's plan: the network's name, the BLAKE2b digest of its bytes, its declared
// input facts and `extra`, the description of anything else that changes the plan.
std::string plan_key(std::string_view network, std::span<const uint8_t> bytes,
                     const std::vector<nn::Fact>& inputs, std::string_view extra = {});

class PlanCache {
public:
    static PlanCache& instance();

    // The live plan stored under `key`, or the one `build()` makes, stored for later callers.
    // While one thread builds a key, the others asking for it wait and take its plan; if that
    // build throws, the exception reaches its own caller and the next waiting thread builds.
    template <typename Build>
    std::shared_ptr<const nn::Plan> get_or_build(const std::string& key, Build&& build) {
        if (std::shared_ptr<const nn::Plan> plan = claim(key)) return plan;
        std::shared_ptr<const nn::Plan> plan;
        try {
            plan = build();
        } catch (...) {
            publish(key, nullptr);
            throw;
        }
        publish(key, plan);
        return plan;
    }

private:
    struct Entry {
        std::weak_ptr<const nn::Plan> plan;
        bool building = false;
    };

    // The live plan under `key`, or null when the caller is now the one to build it.
    std::shared_ptr<const nn::Plan> claim(const std::string& key);
    // Ends the caller's build of `key`: stores `plan` (null after a failure) and wakes the waiters.
    void publish(const std::string& key, const std::shared_ptr<const nn::Plan>& plan);

    std::mutex mutex_;
    std::condition_variable built_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace df
