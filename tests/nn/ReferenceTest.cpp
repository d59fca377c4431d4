// Every network of the test models, streamed frame by frame through the engine, gives the frames
// onnxruntime computes over the whole sequence, with the processor's kernels and with the generic ones.
#include "StreamCheck.h"
#include "tools/df-inspect/ModelArchive.h"
#include "tools/df-inspect/ModelNetworks.h"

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
    const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/" + archive;
    std::map<std::string, std::string> entries;
    for (const auto& e : nn::readArchive(nn::readFile(path))) entries[nn::baseName(e.path)] = e.data;
    const auto specs = nn::networkSpecs(nn::parseIni(entries.at("config.ini")));
    unsigned seed = 7;
    for (const auto& spec : specs) {
        SCOPED_TRACE(spec.entry);
        const auto c = nn::test::compareStreaming(entries.at(spec.entry), spec.inputNames, spec.inputFacts,
                                                  spec.outputNames, kFrames, seed++);
        EXPECT_LE(c.worstRelativeError, kMaxRelativeError) << "worst output " << c.worstOutput;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ArchiveReference,
                         ::testing::Combine(::testing::Values("tiny.tar.gz", "tiny-opset11.tar.gz",
                                                              "unity.tar.gz", "unity-lookahead.tar.gz"),
                                            ::testing::Bool()));

}  // namespace
