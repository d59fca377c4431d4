#pragma once
// The stem file: a rendered programme's stereo mix and stereo music, float32, little-endian.
//   0  8  magic "OVDM0001"
//   8  4  uint32 sample rate, 8000-192000
//   12 8  uint64 frame count F, 128 <= F <= sample rate x 1200
//   20 8F mix, interleaved left/right;  20 + 8F  8F music, interleaved left/right
// Bytes after the music are ignored. A file is taken only when every sample is finite.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// One loaded stem; immutable once built and shared between its readers.
struct StemData {
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;
    std::vector<float> mix;            // 2F, interleaved
    std::vector<float> music;          // 2F, interleaved
    std::vector<float> musicEnvelope;  // per hop: largest absolute music sample of either channel
    int hop = 1;                       // frames per envelope entry
};

// The stem's music at fractional frame p, scaled by gain: each channel interpolated linearly (in
// double, rounded once); silence outside the stem and for a p that is not a number.
inline void musicAt(const StemData& d, double p, double gain, float& left, float& right) {
    left = right = 0.0f;
    if (!(p >= 0.0) || p >= static_cast<double>(d.frames)) return;
    const auto k = static_cast<std::uint64_t>(p);
    const std::uint64_t k1 = k + 1 < d.frames ? k + 1 : d.frames - 1;
    const double u = p - static_cast<double>(k);
    const float* a = d.music.data() + 2 * k;
    const float* b = d.music.data() + 2 * k1;
    left = static_cast<float>(gain * (a[0] + u * (b[0] - a[0])));
    right = static_cast<float>(gain * (a[1] + u * (b[1] - a[1])));
}

namespace stemfile {

inline constexpr char kMagic[8] = {'O', 'V', 'D', 'M', '0', '0', '0', '1'};
inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 192000;
inline constexpr std::uint64_t kMinFrames = 128;
inline constexpr std::uint64_t kMaxSeconds = 1200;
inline constexpr int kEnvelopePointsPerSecond = 180;

struct Header {
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;
};

// The magic and both numbers in range; nothing about the size of what follows.
bool parseHeader(const std::uint8_t* bytes, std::size_t size, Header& header);
std::array<std::uint8_t, kHeaderBytes> encodeHeader(const Header& header);
// Bytes a file with this header needs: the header and both stems.
std::uint64_t requiredBytes(const Header& header);

// Validates and builds a stem from bytes in memory (the whole file). Null when rejected or when
// memory runs out.
std::shared_ptr<const StemData> parse(const std::uint8_t* bytes, std::size_t size);

// Reads a stem from an open file descriptor of a regular file (read from its start; the
// descriptor stays open). The declared size is checked against the file's before anything is
// allocated. Null when rejected, when memory runs out, on a read error, or when `stop` is set
// while reading.
std::shared_ptr<const StemData> read(int fd, const std::atomic<bool>* stop);

// Writes a whole stem file (tests and tools). False on any write error.
bool write(const std::string& path, std::uint32_t sampleRate, const std::vector<float>& mix,
           const std::vector<float>& music);

}  // namespace stemfile
}  // namespace orvane
