#pragma once
// Writes a stem file as the programme is decoded: the mix goes straight into the file, the
// music into an unnamed temporary file beside it, appended after the mix at the end, when the
// frame count for the header is known. Memory stays small however long the programme is.

#include <cstdint>
#include <string>

namespace demusic_tool {

class StemWriter {
public:
    StemWriter() = default;
    ~StemWriter();
    StemWriter(const StemWriter&) = delete;
    StemWriter& operator=(const StemWriter&) = delete;

    bool open(const std::string& path, std::uint32_t sampleRate, std::string& error);
    // Interleaved stereo frames of both stems. False past the longest stem the format holds.
    bool append(const float* mix, const float* music, std::uint64_t frames, std::string& error);
    bool finish(std::string& error);

    std::uint64_t frames() const { return written; }

private:
    int file = -1, musicFile = -1;
    std::uint32_t rate = 0;
    std::uint64_t written = 0;
};

}  // namespace demusic_tool
