// Every network of the test models, streamed frame by frame through the engine, gives the frames
// onnxruntime computes over the whole sequence, with the processor's kernels and with the generic ones.
#include "ModelNetworksFixture.h"
#include "StreamCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

constexpr int kFrames = 40;
constexpr double kMaxRelativeError = 1e-4;

class ArchiveReference : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ArchiveReference, StreamingMatchesWholeSequence) {
    const auto [archive, generic] = GetParam();
    const nn::test::KernelChoice kernels(generic);
    const nn::test::LoadedModel m(archive);
    unsigned seed = 7;
    for (const auto& [entry, spec] : m.specs) {
        SCOPED_TRACE(entry);
        const auto bytes = m.bytes(entry);
        const auto c = nn::test::compareStreaming(std::string(bytes.begin(), bytes.end()), spec.input_names,
                                                  spec.input_facts, spec.output_names, kFrames, seed++);
        EXPECT_LE(c.worstRelativeError, kMaxRelativeError) << "worst output " << c.worstOutput;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ArchiveReference,
                         ::testing::Combine(::testing::Values("tiny.tar.gz", "tiny-opset11.tar.gz",
                                                              "unity.tar.gz", "unity-lookahead.tar.gz"),
                                            ::testing::Bool()));

}  // namespace
