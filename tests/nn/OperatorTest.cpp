// Operator graphs: the streamable ones match onnxruntime frame by frame; the ones that mix time
// steps or use what the engine lacks are refused at construction with the node named.
#include "StreamCheck.h"
#include "platform/nn/nn.h"
#include "tools/df-inspect/ModelArchive.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

constexpr int kFrames = 40;
constexpr double kMaxRelativeError = 1e-4;

std::string opGraph(const std::string& file) {
    return nn::readFile(std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/ops/" + file);
}

// second parameter: run on the generic kernels, as on a processor without AVX2
class StreamableGraph : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(StreamableGraph, MatchesWholeSequence) {
    const auto [file, generic] = GetParam();
    const nn::test::KernelChoice kernels(generic);
    const auto c = nn::test::compareStreaming(opGraph(file), {}, {}, {}, kFrames, 11);
    EXPECT_LE(c.worstRelativeError, kMaxRelativeError);
}

INSTANTIATE_TEST_SUITE_P(Ops, StreamableGraph,
                         ::testing::Combine(::testing::Values("ok_lstm.onnx", "ok_rnn.onnx",
                                                              "ok_gru_gates.onnx", "ok_conv_dilated.onnx",
                                                              "ok_conv_grouped.onnx", "ok_elementwise.onnx",
                                                              "ok_gemm.onnx", "ok_matmul.onnx"),
                                            ::testing::Bool()));

struct Refusal {
    const char* file;
    const char* reason;                     // part of the message
    const char* names = "node 'bad_node'";  // what the message must name
};

class RefusedGraph : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedGraph, ConstructionFailsNamingTheNode) {
    const std::string bytes = opGraph(GetParam().file);
    try {
        nn::Graph g = nn::Graph::fromOnnx(bytes.data(), bytes.size());
        g.analyse();
        auto plan = std::make_shared<const nn::Plan>(g.toStreaming());
        FAIL() << "construction succeeded";
    } catch (const nn::Error& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(GetParam().names), std::string::npos) << msg;
        EXPECT_NE(msg.find(GetParam().reason), std::string::npos) << msg;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ops, RefusedGraph,
    ::testing::Values(Refusal{"bad_pad_end.onnx", "end of the streaming axis is not causal"},
                      Refusal{"bad_pad_negative.onnx", "negative padding"},
                      Refusal{"bad_conv_centred.onnx", "not causal"},
                      Refusal{"bad_conv_time_stride.onnx", "stride over the streaming axis"},
                      Refusal{"bad_slice_time.onnx", "slice over the streaming axis"},
                      Refusal{"bad_concat_time.onnx", "along the streaming axis"},
                      Refusal{"bad_reduce_time.onnx", "reduction over the streaming axis"},
                      Refusal{"bad_unsupported_op.onnx", "not supported"},
                      Refusal{"bad_bidirectional.onnx", "bidirectional"},
                      Refusal{"bad_final_state.onnx", "final state"},
                      Refusal{"bad_subgraph.onnx", "subgraph"},
                      Refusal{"bad_external_data.onnx", "external data", "tensor 'bad_weight'"}));

TEST(GraphReading, BytesThatAreNoModelAreRefused) {
    const std::string junk = "definitely not protobuf \x01\x02\x03";
    EXPECT_THROW(nn::Graph::fromOnnx(junk.data(), junk.size()), nn::Error);
    EXPECT_THROW(nn::Graph::fromOnnx(nullptr, 0), nn::Error);
}

}  // namespace
