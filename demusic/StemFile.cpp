/*
 * Converts stems between bytes and StemData. The layout is a header, then all mix samples, then
 * all music samples, both as interleaved stereo floats. parse() takes the bytes from memory and
 * read() from a descriptor; both pass through parseHeader(), check the size against
 * requiredBytes() and end in finish(), which validates the samples and builds the envelope. Any
 * failure on the way gives null, never a partly filled stem. write() produces the same layout
 * through encodeHeader().
 */
#include "demusic/StemFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace orvane::stemfile {

static_assert(std::endian::native == std::endian::little, "stem samples are read as native floats");

namespace {

constexpr std::size_t kReadChunkBytes = std::size_t(1) << 20;

// Starts at the last byte, the most significant one, and shifts it up as the others follow: 80 BB
// 00 00 (hex) gives 0xBB80, which is 48000.
std::uint64_t readLe(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void writeLe(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool allFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Checks the samples and adds the music envelope; consumes both vectors.
std::shared_ptr<const StemData> finish(const Header& h, std::vector<float>& mix, std::vector<float>& music) {
    // One NaN or infinity rejects the whole stem, so code that uses the samples need not test for
    // them.
    if (!allFinite(mix) || !allFinite(music)) return nullptr;
    auto data = std::make_shared<StemData>();
    data->sampleRate = h.sampleRate;
    data->frames = h.frames;
    // Integer division gives 0 for a rate below the points per second; the lower bound of 1 keeps
    // the divisions by hop valid.
    data->hop = std::max(1, static_cast<int>(h.sampleRate) / kEnvelopePointsPerSecond);
    const std::uint64_t hop = static_cast<std::uint64_t>(data->hop);
    // Rounds up so a last, partial hop gets its own point: 10 frames with a hop of 4 give (10 + 3)
    // / 4 = 3 points, the third covering frames 8 and 9.
    data->musicEnvelope.assign((h.frames + hop - 1) / hop, 0.0f);
    for (std::uint64_t f = 0; f < h.frames; ++f) {
        float& peak = data->musicEnvelope[f / hop];
        // Each point holds the largest absolute sample of either channel within its hop.
        peak = std::max({peak, std::fabs(music[2 * f]), std::fabs(music[2 * f + 1])});
    }
    // The vectors are moved only now because the loop above still reads `music`.
    data->mix = std::move(mix);
    data->music = std::move(music);
    return data;
}

// Reads exactly `bytes` into `out`, in chunks so a stop request is noticed promptly.
bool readFully(int fd, void* out, std::uint64_t bytes, const std::atomic<bool>* stop) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (bytes > 0) {
        // A stop looks the same as a read error to the caller: both end in a null stem.
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kReadChunkBytes));
        const ssize_t got = ::read(fd, p, want);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance because it was shortened after its size
        // was checked.
        if (got <= 0) return false;
        p += got;
        bytes -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

bool parseHeader(const std::uint8_t* bytes, std::size_t size, Header& header) {
    // The size is tested first, so the comparison and the field reads below stay within the
    // buffer.
    if (size < kHeaderBytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
    const auto rate = static_cast<std::uint32_t>(readLe(bytes + 8, 4));
    const std::uint64_t frames = readLe(bytes + 12, 8);
    if (rate < kMinSampleRate || rate > kMaxSampleRate) return false;
    // The rate is widened before the multiplication so the limit is not computed in 32 bits.
    if (frames < kMinFrames || frames > std::uint64_t(rate) * kMaxSeconds) return false;
    header.sampleRate = rate;
    header.frames = frames;
    return true;
}

std::array<std::uint8_t, kHeaderBytes> encodeHeader(const Header& header) {
    std::array<std::uint8_t, kHeaderBytes> out{};
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    // The offsets and widths must match those in parseHeader(): the rate in 4 bytes at 8, the
    // frame count in 8 bytes at 12.
    writeLe(out.data() + 8, header.sampleRate, 4);
    writeLe(out.data() + 12, header.frames, 8);
    return out;
}

// A frame takes 16 bytes: mix and music, two channels each, 4 bytes per float. 48000 frames need
// 768000 bytes after the header.
std::uint64_t requiredBytes(const Header& header) { return kHeaderBytes + 16 * header.frames; }

std::shared_ptr<const StemData> parse(const std::uint8_t* bytes, std::size_t size) {
    Header h;
    // Only a shortage is refused; bytes beyond the required size are ignored.
    if (!parseHeader(bytes, size, h) || size < requiredBytes(h)) return nullptr;
    try {
        const std::size_t samples = static_cast<std::size_t>(2 * h.frames);
        std::vector<float> mix(samples), music(samples);
        std::memcpy(mix.data(), bytes + kHeaderBytes, samples * sizeof(float));
        std::memcpy(music.data(), bytes + kHeaderBytes + samples * sizeof(float), samples * sizeof(float));
        return finish(h, mix, music);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<const StemData> read(int fd, const std::atomic<bool>* stop) {
    std::uint8_t raw[kHeaderBytes];
    Header h;
    // Rewinds first, so the result does not depend on where the descriptor stood. It must be
    // seekable.
    if (::lseek(fd, 0, SEEK_SET) != 0 || !readFully(fd, raw, sizeof raw, stop) ||
        !parseHeader(raw, sizeof raw, h))
        return nullptr;
    // The size the header declares must be there before anything that big is allocated.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || static_cast<std::uint64_t>(end) < requiredBytes(h)) return nullptr;
    if (::lseek(fd, static_cast<off_t>(kHeaderBytes), SEEK_SET) != static_cast<off_t>(kHeaderBytes))
        return nullptr;
    try {
        const std::size_t samples = static_cast<std::size_t>(2 * h.frames);
        std::vector<float> mix(samples);
        if (!readFully(fd, mix.data(), samples * sizeof(float), stop)) return nullptr;
        // Allocated only after the mix has arrived, so a stop or error during the first half never
        // costs the second buffer.
        std::vector<float> music(samples);
        if (!readFully(fd, music.data(), samples * sizeof(float), stop)) return nullptr;
        return finish(h, mix, music);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool write(const std::string& path, std::uint32_t sampleRate, const std::vector<float>& mix,
           const std::vector<float>& music) {
    // Both vectors hold left and right in turn, so an odd count would leave half a frame.
    if (mix.size() != music.size() || mix.size() % 2 != 0) return false;
    const Header h{sampleRate, mix.size() / 2};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const auto header = encodeHeader(h);
    auto put = [fd](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        while (n > 0) {
            const ssize_t w = ::write(fd, b, n);
            if (w < 0 && errno == EINTR) continue;
            // A write that accepts nothing counts as failure, since retrying it could loop
            // forever.
            if (w <= 0) return false;
            b += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    };
    const bool ok = put(header.data(), header.size()) && put(mix.data(), mix.size() * sizeof(float)) &&
                    put(music.data(), music.size() * sizeof(float));
    // close comes first in the expression so the descriptor is released even when a write failed;
    // its own error also makes the result false.
    return ::close(fd) == 0 && ok;
}

}  // namespace orvane::stemfile
