/*
 * Checks how the saved state's path field and its older layout are recognised. The path tests
 * build a chunk holding a 32-bit length and then the path's bytes, and read it back from position
 * 0. The field's end position matters as much as its text, since reading resumes there, so it must
 * never pass the end of the chunk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shell/StateChunk.h"

using orvane::StateChunk;

namespace {
// The length is written as given and need not match the bytes, which lets a case claim more or
// less than the chunk holds.
kit::IByteChunk chunkWithLength(int32_t n, const std::string& bytes) {
    kit::IByteChunk c;
    c.Put(&n);
    c.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    return c;
}
}  // namespace

TEST(StateChunk, PathFieldCases) {
    // The end is 4 plus the length, capped at the chunk's size: length 100 with two bytes ends at
    // 6, and -2 ends at 2. A length of -4 or below makes the field absent, with the end back at
    // the start.
    struct Case {
        const char* name;
        kit::IByteChunk chunk;
        bool present;
        std::string path;
        int endPos;
    };
    kit::IByteChunk empty;
    kit::IByteChunk three;
    three.PutBytes("abc", 3);
    // The explicit size keeps the zero byte and what follows it; a plain literal would stop at
    // "ab".
    const std::string embedded("ab\0cd", 5);
    Case cases[] = {
        {"nothing after the doubles", empty, false, "", 0},
        {"fewer than four bytes", three, false, "", 0},
        {"empty path", chunkWithLength(0, ""), true, "", 4},
        {"plain path", chunkWithLength(4, "/a/b"), true, "/a/b", 8},
        {"embedded zero cuts the path", chunkWithLength(5, embedded), true, "ab", 9},
        {"length beyond the chunk", chunkWithLength(100, "/a"), true, "", 6},
        {"huge length", chunkWithLength(INT32_MAX, "/a"), true, "", 6},
        {"small negative length", chunkWithLength(-2, ""), true, "", 2},
        {"negative length of four", chunkWithLength(-4, ""), false, "", 0},
        {"most negative length", chunkWithLength(INT32_MIN, "xx"), false, "", 0},
        {"trailing garbage stays after the field", chunkWithLength(2, "/a garbage"), true, "/a", 6},
    };
    for (const Case& c : cases) {
        const StateChunk::PathField f = StateChunk::readPathField(c.chunk, 0);
        EXPECT_EQ(f.present, c.present) << c.name;
        EXPECT_EQ(f.path, c.path) << c.name;
        EXPECT_EQ(f.endPos, c.endPos) << c.name;
        EXPECT_LE(f.endPos, c.chunk.Size()) << c.name;
    }
}

TEST(StateChunk, WrittenPathReadsBack) {
    kit::IByteChunk c;
    StateChunk::writePathField(c, "/music/film.wav");
    EXPECT_EQ(c.Size(), 4 + 15);
    const StateChunk::PathField f = StateChunk::readPathField(c, 0);
    EXPECT_TRUE(f.present);
    EXPECT_EQ(f.path, "/music/film.wav");
}

TEST(StateChunk, LegacyIsTheOlderDoublesWithOrWithoutTheBypassFlag) {
    kit::IByteChunk c;
    for (int i = 0; i < StateChunk::kLegacyValues; ++i) {
        double v = i;
        c.Put(&v);
    }
    EXPECT_TRUE(StateChunk::isLegacy(c, 0));
    int32_t bypass = 1;
    c.Put(&bypass);
    EXPECT_TRUE(StateChunk::isLegacy(c, 0));
    // A second flag leaves 8 bytes after the doubles, where only 0 or 4 are accepted.
    c.Put(&bypass);
    EXPECT_FALSE(StateChunk::isLegacy(c, 0));
    EXPECT_FALSE(StateChunk::isLegacy(c, -1));
}
