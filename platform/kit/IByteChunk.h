#pragma once
// A growable byte buffer for state: values are appended in host byte order (little-endian here)
// and read back at a position; every read checks its bounds and returns -1 past the end.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kit {

class IByteChunk {
public:
    template <typename T>
    int Put(const T* value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return PutBytes(value, static_cast<int>(sizeof(T)));
    }
    int PutBytes(const void* data, int size) {
        if (size > 0) {
            const auto* p = static_cast<const uint8_t*>(data);
            mBytes.insert(mBytes.end(), p, p + size);
        }
        return Size();
    }

    // Reads one value at startPos; returns the position after it, or -1 when it does not fit.
    template <typename T>
    int Get(T* value, int startPos) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return GetBytes(value, static_cast<int>(sizeof(T)), startPos);
    }
    int GetBytes(void* data, int size, int startPos) const {
        if (startPos < 0 || size < 0 || static_cast<int64_t>(startPos) + size > Size()) return -1;
        if (size > 0) std::memcpy(data, mBytes.data() + startPos, static_cast<size_t>(size));
        return startPos + size;
    }

    int Size() const { return static_cast<int>(mBytes.size()); }
    const uint8_t* GetData() const { return mBytes.data(); }
    void Clear() { mBytes.clear(); }

private:
    std::vector<uint8_t> mBytes;
};

}  // namespace kit
