// Any bytes as a stem file, read from memory and from a real file descriptor. Both readers must
// agree, and what they accept must keep the format's rules.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "demusic/StemFile.h"

namespace {

// Aborts in every kind of build, which libFuzzer reports as a crash with the input that caused it.
void require(bool condition) {
    if (!condition) std::abort();
}

void checkRules(const orvane::StemData& d) {
    using namespace orvane::stemfile;
    require(d.sampleRate >= kMinSampleRate && d.sampleRate <= kMaxSampleRate);
    // The longest length is multiplied out in 64 bits, so the limit itself cannot wrap at 32.
    require(d.frames >= kMinFrames && d.frames <= std::uint64_t(d.sampleRate) * kMaxSeconds);
    require(d.mix.size() == 2 * d.frames && d.music.size() == 2 * d.frames);
    // The hop is tested first, which keeps the division from running on zero. The count rounds up:
    // 10 frames at hop 4 need 3 envelope values, the last covering 2 frames.
    require(d.hop >= 1 &&
            d.musicEnvelope.size() == (d.frames + std::uint64_t(d.hop) - 1) / std::uint64_t(d.hop));
    for (std::size_t i = 0; i < d.mix.size(); ++i)
        require(std::isfinite(d.mix[i]) && std::isfinite(d.music[i]));
    // With hop 4, frame 9 is held against envelope value 2 and sample 18.
    for (std::uint64_t f = 0; f < d.frames; ++f)
        require(d.musicEnvelope[f / std::uint64_t(d.hop)] >= std::fabs(d.music[2 * f]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fromMemory = orvane::stemfile::parse(data, size);
    if (fromMemory) checkRules(*fromMemory);

    static const int fd = memfd_create("stem", MFD_CLOEXEC);
    // One descriptor serves all inputs, so the file is emptied first; otherwise the tail of a
    // longer earlier input would follow this one.
    require(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size));
    const auto fromFile = orvane::stemfile::read(fd, nullptr);
    // Once both readers agree, a stem from the file implies one from memory, so the next line may
    // dereference both.
    require(bool(fromFile) == bool(fromMemory));
    if (fromFile) require(fromFile->mix == fromMemory->mix && fromFile->music == fromMemory->music);
    return 0;
}
