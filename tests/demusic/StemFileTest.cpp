/*
 * Checks the stem format from both sides: bytes built by hand go through the in-memory parser and
 * the file reader, which must agree on what is valid, and stems made by the writer must read back
 * unchanged. The layout is a header, then the whole interleaved stereo mix, then the whole music.
 * Reading also computes a peak envelope of the music and can be ended early through an atomic
 * flag.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "DeMusicFixtures.h"
#include "demusic/StemFile.h"

namespace {

using namespace orvane;
using demusic_test::TempDir;

// A well-formed stem's bytes: the mix is a ramp, the music its negative, so both halves are
// checked where they land.
std::vector<std::uint8_t> stemBytes(std::uint32_t rate, std::uint64_t frames, std::uint64_t declared = 0) {
    // A declared count of 0 means the true one. Any other value goes into the header alone, so a
    // test can make it disagree with the data.
    const auto header = stemfile::encodeHeader({rate, declared ? declared : frames});
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    // A frame takes 16 bytes: two signals of two channels with 4-byte floats. The music therefore
    // starts 2 * frames floats after the mix.
    bytes.resize(stemfile::kHeaderBytes + 16 * frames);
    float* samples = reinterpret_cast<float*>(bytes.data() + stemfile::kHeaderBytes);
    for (std::uint64_t i = 0; i < 2 * frames; ++i) {
        samples[i] = 0.001f * float(i % 1000);
        samples[2 * frames + i] = -0.001f * float(i % 1000);
    }
    return bytes;
}

std::shared_ptr<const StemData> readFile(const std::string& path, const std::atomic<bool>* stop = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto data = stemfile::read(fd, stop);
    ::close(fd);
    return data;
}

TEST(StemFile, AcceptsAndRejectsExactlyAsTheFormatSays) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // The limit of 1200 s at 8000 Hz is 9600000 frames, and that case declares one more. The huge
    // count stands for 1000 s, within the limit, so it has to be refused because the 200 frames
    // present cannot fill it.
    std::vector<Case> cases = {
        {"48 kHz, 1 s", stemBytes(48000, 48000), true},
        {"lowest rate", stemBytes(8000, 128), true},
        {"highest rate", stemBytes(192000, 128), true},
        {"rate 7999", stemBytes(7999, 128), false},
        {"rate 192001", stemBytes(192001, 128), false},
        {"127 frames", stemBytes(48000, 127), false},
        {"128 frames", stemBytes(44100, 128), true},
        {"more than 1200 s declared", stemBytes(8000, 200, 8000ull * 1200 + 1), false},
        {"a huge count declared over a small file", stemBytes(48000, 200, 48000ull * 1000), false},
    };
    auto shortByOne = stemBytes(48000, 256);
    shortByOne.pop_back();
    cases.push_back({"one byte short", shortByOne, false});
    auto trailing = stemBytes(48000, 256);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    cases.push_back({"bytes after the music are ignored", trailing, true});
    auto badMagic = stemBytes(48000, 256);
    badMagic[7] = '2';
    cases.push_back({"bad magic", badMagic, false});
    // With 256 frames the mix fills floats 0 to 511, so 2 * 256 + 511 = 1023 is the last music
    // sample.
    for (const std::uint64_t at :
         {std::uint64_t(3), std::uint64_t(2 * 256 + 511)}) {  // one in the mix, one in the music
        auto withNaN = stemBytes(48000, 256);
        std::memcpy(withNaN.data() + stemfile::kHeaderBytes + 4 * at, &nan, 4);
        cases.push_back({"one NaN sample", withNaN, false});
    }
    auto withInf = stemBytes(48000, 256);
    const float inf = std::numeric_limits<float>::infinity();
    std::memcpy(withInf.data() + withInf.size() - 4, &inf, 4);
    cases.push_back({"an infinite last sample", withInf, false});

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stemfile::parse(c.bytes.data(), c.bytes.size()) != nullptr, c.accepted);
        const std::string path = dir / "stem.ovdm";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before readFile opens it. Truncating matters because the cases share one path.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        EXPECT_EQ(readFile(path) != nullptr, c.accepted);
    }
}

TEST(StemFile, WrittenStemsReadBackWithTheirEnvelope) {
    TempDir dir;
    const std::uint32_t rate = 44100;
    // Four hops cover 4 * 245 = 980 frames, and the fifth has the remaining 20. Each point is the
    // largest absolute value in either channel, so -0.75 at frame 10 gives 0.75 in the first
    // point, and 0.5 at frame 999 lands in the last.
    const std::uint64_t frames = 1000;  // hop 245: five envelope points, the last one short
    std::vector<float> mix(2 * frames), music(2 * frames, 0.0f);
    for (std::uint64_t i = 0; i < 2 * frames; ++i) mix[i] = std::sin(0.01f * float(i));
    music[2 * 10 + 1] = -0.75f;  // right channel, first hop
    music[2 * 999] = 0.5f;       // left channel, last frame
    const std::string path = dir / "written.ovdm";
    ASSERT_TRUE(stemfile::write(path, rate, mix, music));
    const auto data = readFile(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->sampleRate, rate);
    EXPECT_EQ(data->frames, frames);
    EXPECT_EQ(data->mix, mix);
    EXPECT_EQ(data->music, music);
    EXPECT_EQ(data->hop, 245);
    EXPECT_EQ(data->musicEnvelope, (std::vector<float>{0.75f, 0.0f, 0.0f, 0.0f, 0.5f}));
}

TEST(StemFile, ReadingEndsWhenAskedToStop) {
    TempDir dir;
    const std::string path = dir / "stem.ovdm";
    const auto bytes = stemBytes(48000, 48000 * 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The flag is up before reading starts, so a valid file yields null. Clearing it and reading
    // the same file again shows that the flag was the cause.
    std::atomic<bool> stop{true};
    EXPECT_EQ(readFile(path, &stop), nullptr);
    stop = false;
    EXPECT_NE(readFile(path, &stop), nullptr);
}

}  // namespace
