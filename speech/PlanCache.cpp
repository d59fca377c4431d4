#include "speech/PlanCache.h"

#include "speech/Blake2b.h"

namespace df {
namespace {

// Every element of a fact, so that two keys are equal only for equal declarations.
void describe(std::string& out, const nn::Fact& fact) {
    out += fact.type == nn::DType::Float32 ? "f32[" : "i64[";
    for (const nn::Dim& dim : fact.shape) {
        out += std::to_string(dim.coef);
        out += "S+";
        out += std::to_string(dim.offset);
        out += ',';
    }
    out += ']';
}

}  // namespace

std::string plan_key(std::string_view network, std::span<const uint8_t> bytes,
                     const std::vector<nn::Fact>& inputs, std::string_view extra) {
    std::string key(network);
    key += '\n';
    key += to_hex(blake2b_256(bytes));
    key += '\n';
    for (const nn::Fact& fact : inputs) describe(key, fact);
    key += '\n';
    key += extra;
    return key;
}

PlanCache& PlanCache::instance() {
    // Never destroyed: runtimes may still be built or freed while the process exits.
    static PlanCache* cache = new PlanCache;
    return *cache;
}

std::shared_ptr<const nn::Plan> PlanCache::claim(const std::string& key) {
    std::unique_lock lock(mutex_);
    for (;;) {
        Entry& entry = entries_[key];
        if (std::shared_ptr<const nn::Plan> plan = entry.plan.lock()) return plan;
        if (!entry.building) {
            entry.building = true;
            return nullptr;
        }
        built_.wait(lock);
    }
}

void PlanCache::publish(const std::string& key, const std::shared_ptr<const nn::Plan>& plan) {
    {
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[key];
        entry.plan = plan;
        entry.building = false;
        // Entries whose plans every runtime has released go, so the map stays as small as the
        // set of models in use.
        std::erase_if(entries_,
                      [](const auto& item) { return !item.second.building && item.second.plan.expired(); });
    }
    built_.notify_all();
}

}  // namespace df
