// Streaming behaviour of the engine on the test models: the unity model's fixed outputs, runners
// sharing one plan, reset, and the graph extensions used to combine decoder channels.
#include "ModelNetworksFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using nn::test::LoadedModel;

// Draws from the caller's generator, so successive calls give new frames while a fixed seed keeps
// the whole sequence repeatable.
std::vector<std::vector<float>> randomInputs(const nn::Plan& plan, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<std::vector<float>> in;
    for (size_t i = 0; i < plan.inputCount(); ++i) {
        int64_t n = 1;
        for (auto x : plan.inputShape(i)) n *= x;
        in.emplace_back(size_t(n));
        for (auto& v : in.back()) v = d(rng);
    }
    return in;
}

// The result points into `in` and owns nothing. Passing a temporary works within a single run
// call, since it lives until the end of that statement.
std::vector<const float*> pointers(const std::vector<std::vector<float>>& in) {
    std::vector<const float*> p;
    for (const auto& v : in) p.push_back(v.data());
    return p;
}

int64_t count(const std::vector<int64_t>& s) {
    int64_t n = 1;
    for (auto x : s) n *= x;
    return n;
}

TEST(UnityModel, NetworksStreamTheirFixedOutputs) {
    // The unity archive was made with a local SNR of 20 dB; its ERB gains are 1 and its only deep-filter
    // tap is the one that reads the noisy spectrum aligned with the enhanced output.
    constexpr float kUnityLsnrDb = 20.0f;
    LoadedModel m("unity.tar.gz");
    const int64_t dfOrder = int64_t(m.config.df_order), nbDf = int64_t(m.config.nb_df),
                  nbErb = int64_t(m.config.nb_erb);
    const int64_t convLookahead = int64_t(m.config.conv_lookahead);
    const int64_t lookahead = int64_t(m.config.lookahead());
    // The tap that must be 1. With df_order 5, a lookahead of 2 and a conv_lookahead of 2 it is 5
    // - 1 - 2 = 2, the middle one of five.
    const int64_t passTap = std::max(dfOrder, lookahead) - 1 - convLookahead;

    nn::Runner enc(m.plans["enc.onnx"]), erb(m.plans["erb_dec.onnx"]), df(m.plans["df_dec.onnx"]);
    // These sizes are asserted because the loops below index raw output pointers and would read
    // past their end if a shape were smaller.
    ASSERT_EQ(m.plans["erb_dec.onnx"]->outputShape(0), (std::vector<int64_t>{1, 1, 1, nbErb}));
    ASSERT_EQ(count(m.plans["df_dec.onnx"]->outputShape(0)), nbDf * dfOrder * 2);
    std::mt19937 rng(5);
    for (int frame = 0; frame < 30; ++frame) {
        const auto in = randomInputs(*m.plans["enc.onnx"], rng);
        enc.run(pointers(in).data());
        EXPECT_FLOAT_EQ(enc.output(6)[0], kUnityLsnrDb);
        // decoders fed with the encoder's outputs, as the runtime does
        const float* erbIn[] = {enc.output(4), enc.output(3), enc.output(2), enc.output(1), enc.output(0)};
        erb.run(erbIn);
        for (int64_t b = 0; b < nbErb; ++b) ASSERT_EQ(erb.output(0)[b], 1.0f) << "band " << b;
        // The decoders read the encoder's output buffers directly, and the encoder does not run
        // again until both have finished.
        const float* dfIn[] = {enc.output(4), enc.output(5)};
        df.run(dfIn);
        const float* coefs = df.output(0);  // bin × tap × (re, im)
        // Each bin holds dfOrder pairs in a row: with order 5, bin 3 and tap 2 have the real part
        // at (3 * 5 + 2) * 2 = 34 and the imaginary part at 35.
        for (int64_t f = 0; f < nbDf; ++f)
            for (int64_t t = 0; t < dfOrder; ++t) {
                ASSERT_EQ(coefs[(f * dfOrder + t) * 2], t == passTap ? 1.0f : 0.0f)
                    << "bin " << f << " tap " << t;
                ASSERT_EQ(coefs[(f * dfOrder + t) * 2 + 1], 0.0f);
            }
    }
}

// Runner a first plays its sequence undisturbed to record the expected frames, then repeats it
// with b taking turns on the same plan. Equality is exact, because the same operations on the same
// state must give the same bits.
TEST(Runners, SharingAPlanKeepTheirOwnStateAndResetToTheStart) {
    LoadedModel m("tiny.tar.gz");
    auto plan = m.plans["enc.onnx"];
    nn::Runner a(plan), b(plan);
    std::mt19937 rng(9);
    std::vector<std::vector<std::vector<float>>> seqA, seqB;
    for (int k = 0; k < 12; ++k) {
        seqA.push_back(randomInputs(*plan, rng));
        seqB.push_back(randomInputs(*plan, rng));
    }
    const size_t embOut = 4;
    const int64_t embSize = count(plan->outputShape(embOut));
    // a alone, for reference
    std::vector<std::vector<float>> alone;
    for (const auto& in : seqA) {
        a.run(pointers(in).data());
        // The frame is copied out, as the output pointer belongs to the runner and the next run
        // produces new values.
        alone.emplace_back(a.output(embOut), a.output(embOut) + embSize);
    }
    // a again after reset, interleaved with b on other data: the same frames
    a.reset();
    // Running b first in each step means that state leaking through the plan would already be
    // disturbed when a runs.
    for (size_t k = 0; k < seqA.size(); ++k) {
        b.run(pointers(seqB[k]).data());
        a.run(pointers(seqA[k]).data());
        for (int64_t j = 0; j < embSize; ++j)
            ASSERT_EQ(a.output(embOut)[j], alone[k][size_t(j)]) << "frame " << k;
    }
    // and the state matters: without reset the same input gives another frame
    a.run(pointers(seqA[0]).data());
    // Here a has 12 frames behind it, whereas alone[0] came from a new runner. One differing value
    // is enough to show that earlier frames matter.
    bool differs = false;
    for (int64_t j = 0; j < embSize; ++j) differs = differs || a.output(embOut)[j] != alone[0][size_t(j)];
    EXPECT_TRUE(differs);
}

// Builds the decoder for two channels, appends reductions over the channel axis to its streaming
// graph, and checks them against values computed by hand from the unreduced gains.
TEST(GraphExtension, ChannelMaximumAndMeanOfTheDecoderGains) {
    constexpr int64_t kChannels = 2;
    LoadedModel m("tiny.tar.gz");
    const auto spec = df::network_specs(m.config, kChannels)[df::kErbDecoder];
    const auto bytes = m.bytes("erb_dec.onnx");
    nn::Graph g = nn::Graph::fromOnnx(bytes.data(), bytes.size());
    g.setInputNames(spec.input_names);
    for (size_t i = 0; i < spec.input_facts.size(); ++i) g.setInputFact(i, spec.input_facts[i]);
    g.setOutputNames(spec.output_names);
    g.analyse();
    EXPECT_EQ(nn::toString(g.inputFact(0)), "2,S,32,F32");
    nn::Graph s = g.toStreaming();
    // The nodes are added after the conversion to streaming, where the gains hold a single frame.
    // Axis 0 is the channel axis, so 2 channels reduce to the 1,1,1,16 checked below.
    const nn::Outlet gains = s.output(0);
    const nn::Outlet mx = s.addReduce("reduce_mask_max", nn::ReduceOp::Max, gains, 0);
    const nn::Outlet sum = s.addReduce("reduce_mask_sum", nn::ReduceOp::Sum, gains, 0);
    // The mean is the sum times 1/2. The constant has four dimensions of size 1, so it applies to
    // every band.
    const nn::Outlet ch = s.addConst("ch", nn::Tensor{{1, 1, 1, 1}, {1.0f / float(kChannels)}});
    const nn::Outlet mean = s.addMul("reduce_mask_div_ch", sum, ch);
    // The order given here fixes the indices used below: 0 for both channels' gains, 1 for the
    // maximum, 2 for the mean.
    s.setOutputs({gains, mx, mean});
    EXPECT_EQ(s.outputName(1), "reduce_mask_max");
    EXPECT_EQ(nn::toString(s.outputFact(1)), "1,1,1,16,F32");
    auto plan = std::make_shared<const nn::Plan>(s);
    nn::Runner r(plan);
    std::mt19937 rng(4);
    const int64_t bands = plan->outputShape(1)[3];
    for (int frame = 0; frame < 5; ++frame) {
        r.run(pointers(randomInputs(*plan, rng)).data());
        const float* both = r.output(0);
        for (int64_t b = 0; b < bands; ++b) {
            // The second channel follows the first in memory: with 16 bands, band 3 is at 3 and at
            // 19.
            const float c0 = both[b], c1 = both[bands + b];
            // A maximum returns one of its operands unchanged, so it must match exactly; the mean
            // is rounded and gets a small tolerance.
            EXPECT_EQ(r.output(1)[b], std::max(c0, c1));
            EXPECT_FLOAT_EQ(r.output(2)[b], (c0 + c1) * 0.5f);
        }
    }
}

TEST(GraphFacts, InputsThatDisagreeWithTheModelAreRefused) {
    LoadedModel m("tiny.tar.gz");
    auto spec = m.specs["enc.onnx"];
    spec.input_facts[0].shape[3] =
        nn::Dim::fixed(spec.input_facts[0].shape[3].offset + 1);  // one band too many
    EXPECT_THROW(df::streaming_network(m.bytes("enc.onnx"), spec), nn::Error);
    // The spec is taken afresh, so the second refusal can only come from the unknown output name
    // and not from the altered band count.
    spec = m.specs["enc.onnx"];
    spec.output_names.push_back("no_such_output");
    EXPECT_THROW(df::streaming_network(m.bytes("enc.onnx"), spec), nn::Error);
}

}  // namespace
