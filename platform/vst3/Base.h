/*
 * Declares abstract interfaces whose virtual functions fix the vtable slots that calls across the
 * module boundary go through. Each interface derives from FUnknown, so its own slots follow the
 * three inherited ones, and carries a static id that takes no room in the object. A caller passes
 * such an id as raw bytes to queryInterface, and an implementation can compare them using
 * Uid::matches.
 */
#pragma once
// Our own declarations of the VST3 binary interface (Linux x86-64): scalar types, result codes,
// ids and the basic interfaces. Only slot order and layout matter across the module boundary.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = char;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char*;
using TUID = char[16];
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using TSamples = int64;
using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;

// Success is zero, so compare with a named code: a plain truth test reads kResultFalse (1) as true
// and kResultTrue as false.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

// An interface or class id: four 32-bit words, each stored most significant byte first.
struct Uid {
    unsigned char bytes[16];
    // Shifts make the byte order independent of the host: 0xC3BF6EA2 is stored as C3 BF 6E A2,
    // where copying the word on little-endian x86-64 would give A2 6E BF C3.
    constexpr Uid(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
        : bytes{static_cast<unsigned char>(l1 >> 24), static_cast<unsigned char>(l1 >> 16),
                static_cast<unsigned char>(l1 >> 8),  static_cast<unsigned char>(l1),
                static_cast<unsigned char>(l2 >> 24), static_cast<unsigned char>(l2 >> 16),
                static_cast<unsigned char>(l2 >> 8),  static_cast<unsigned char>(l2),
                static_cast<unsigned char>(l3 >> 24), static_cast<unsigned char>(l3 >> 16),
                static_cast<unsigned char>(l3 >> 8),  static_cast<unsigned char>(l3),
                static_cast<unsigned char>(l4 >> 24), static_cast<unsigned char>(l4 >> 16),
                static_cast<unsigned char>(l4 >> 8),  static_cast<unsigned char>(l4)} {}
    const char* data() const { return reinterpret_cast<const char*>(bytes); }
    // A null id matches nothing; otherwise 16 readable bytes are required.
    bool matches(const void* other) const { return other && std::memcmp(bytes, other, 16) == 0; }
};

// There is no virtual destructor, since one would add vtable slots and shift those of every
// derived interface.
class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    static constexpr Uid iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};
};

enum SeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

class IBStream : public FUnknown {
public:
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
    static constexpr Uid iid{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};
};

// Its iid hides the inherited one, so FUnknown::iid must be named explicitly to compare against
// the base id.
class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    static constexpr Uid iid{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
};

}  // namespace vst3
