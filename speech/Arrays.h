// Dense row-major arrays for the offline transforms: channel × samples and channel × time × bins.
// The last axis is always contiguous.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace df {

// Both arrays own one flat vector whose elements are value-initialised, so numbers start at zero.
// The accessors do not check their indices, and changing a size field without resizing data breaks
// the offsets.
template <typename T>
struct Array2 {
    size_t rows = 0;
    size_t cols = 0;
    std::vector<T> data;

    Array2() = default;
    Array2(size_t r, size_t c) : rows(r), cols(c), data(r * c) {}
    std::span<T> row(size_t r) { return {data.data() + r * cols, cols}; }
    std::span<const T> row(size_t r) const { return {data.data() + r * cols, cols}; }
    T& at(size_t r, size_t c) { return data[r * cols + c]; }
    const T& at(size_t r, size_t c) const { return data[r * cols + c]; }
};

template <typename T>
struct Array3 {
    size_t channels = 0;
    size_t frames = 0;
    size_t bins = 0;
    std::vector<T> data;

    Array3() = default;
    Array3(size_t c, size_t t, size_t f) : channels(c), frames(t), bins(f), data(c * t * f) {}
    // With frames 4 and bins 3, channel 1 at time 2 starts at (1 * 4 + 2) * 3 = 18.
    std::span<T> row(size_t c, size_t t) { return {data.data() + (c * frames + t) * bins, bins}; }
    std::span<const T> row(size_t c, size_t t) const { return {data.data() + (c * frames + t) * bins, bins}; }
};

}  // namespace df
