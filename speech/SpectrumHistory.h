// Fixed-length history of spectra (oldest first) that drops its oldest entry when a new one is
// pushed; storage is allocated once, so a push never allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "speech/Fatal.h"
#include "speech/RealFft.h"

namespace df {

class SpectrumHistory {
public:
    SpectrumHistory() = default;
    // `count` zero spectra of `size` complex values each.
    SpectrumHistory(size_t count, size_t size) : count_(count), size_(size), storage_(count * size) {}

    size_t size() const { return count_; }

    // Drops the oldest spectrum and appends a copy of `spectrum` as the newest.
    void push(std::span<const Complex> spectrum) {
        if (count_ == 0) return;
        std::copy_n(spectrum.begin(), size_, storage_.begin() + static_cast<long>(head_ * size_));
        head_ = (head_ + 1) % count_;
    }

    // Entry `index` counted from the oldest.
    std::span<Complex> entry(size_t index) {
        check_index(index, count_);
        return {storage_.data() + ((head_ + index) % count_) * size_, size_};
    }
    std::span<const Complex> entry(size_t index) const {
        check_index(index, count_);
        return {storage_.data() + ((head_ + index) % count_) * size_, size_};
    }

private:
    size_t count_ = 0;
    size_t size_ = 0;
    size_t head_ = 0;  // slot of the oldest entry
    std::vector<Complex> storage_;
};

}  // namespace df
