// Models come from outside and are built inside a host process: every malformed size or attribute
// must end as an nn::Error naming the node, never as a crash, a hang or a huge allocation. Each case
// builds a small hostile graph with the ONNX protobuf API; the real models must still build and run.
#include "platform/nn/GraphData.h"
#include "platform/nn/nn.h"
#include "speech/DfParams.h"
#include "speech/ModelConfig.h"
#include "speech/ModelNetworks.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// Only the constructor and build() translate this value. Sizes given to floats(), external() or
// ints() go into the model as they stand, negative ones included.
constexpr int64_t kSymbol = -1;  // marks the streaming dimension S in an input shape

// Builds a one-graph ONNX model: float input "x", the nodes a case adds, output "y".
class ModelBuilder {
public:
    // The shape is kept because build() needs it again for the input fact. The loop below reads
    // shape_, since inputShape has been moved from.
    explicit ModelBuilder(std::vector<int64_t> inputShape) : shape_(std::move(inputShape)) {
        model_.set_ir_version(8);
        model_.add_opset_import()->set_version(17);
        auto* in = model_.mutable_graph()->add_input();
        in->set_name("x");
        auto* tt = in->mutable_type()->mutable_tensor_type();
        tt->set_elem_type(onnx::TensorProto::FLOAT);
        for (auto d : shape_) {
            auto* dim = tt->mutable_shape()->add_dim();
            if (d == kSymbol)
                dim->set_dim_param("S");
            else
                dim->set_dim_value(d);
        }
    }

    // Returns the node inside the model so that a case can attach attributes to it. Nodes are
    // stored in call order, and ONNX expects producers before their consumers, so cases add them
    // in that order.
    onnx::NodeProto& node(const std::string& op, const std::string& name, std::vector<std::string> inputs,
                          std::vector<std::string> outputs) {
        auto* n = model_.mutable_graph()->add_node();
        n->set_op_type(op);
        n->set_name(name);
        for (auto& i : inputs) n->add_input(i);
        for (auto& o : outputs) n->add_output(o);
        return *n;
    }
    // Initializer; data is left out when `withData` is false (a size that must be refused anyway).
    void floats(const std::string& name, std::vector<int64_t> dims, bool withData = true) {
        auto* t = model_.mutable_graph()->add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto::FLOAT);
        for (auto d : dims) t->add_dims(d);
        // nn::product throws on a size that overflows, and cases are built outside the test's try
        // block. A case with such dimensions must pass withData = false, so that the refusal comes
        // from reading the model instead.
        if (withData)
            for (int64_t k = 0; k < nn::product(dims); ++k) t->add_float_data(0.1f * float(k % 7));
    }
    // Initializer whose data lives in another file.
    void external(const std::string& name, std::vector<int64_t> dims) {
        auto* t = model_.mutable_graph()->add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto::FLOAT);
        for (auto d : dims) t->add_dims(d);
        // The tensor holds no values of its own, only its dimensions and a location entry.
        t->set_data_location(onnx::TensorProto::EXTERNAL);
        auto* where = t->add_external_data();
        where->set_key("location");
        where->set_value("weights.bin");
    }
    // The result is a one-dimensional tensor even for a single value: {4} has shape [1] and is not
    // a scalar.
    void ints(const std::string& name, std::vector<int64_t> values) {
        auto* t = model_.mutable_graph()->add_initializer();
        t->set_name(name);
        t->set_data_type(onnx::TensorProto::INT64);
        t->add_dims(int64_t(values.size()));
        for (auto v : values) t->add_int64_data(v);
    }

    // Reads, analyses, streams and plans the model the way the speech library does.
    void build() {
        // The output is declared here, so each case must produce a tensor named "y". Call build()
        // once per builder, as a second call would declare the output again.
        model_.mutable_graph()->add_output()->set_name("y");
        std::string bytes;
        model_.SerializeToString(&bytes);
        nn::Graph g = nn::Graph::fromOnnx(bytes.data(), bytes.size());
        nn::Fact f;
        // The fact is filled from shape_ and has to be set before analyse(), which works out the
        // other shapes from it.
        for (auto d : shape_) f.shape.push_back(d == kSymbol ? nn::Dim::symbol() : nn::Dim::fixed(d));
        g.setInputFact(0, f);
        g.analyse();
        // Planning is the last step that may refuse a model. The plan is dropped at once, so no
        // hostile case is ever run.
        nn::Plan plan(g.toStreaming());
    }

private:
    std::vector<int64_t> shape_;
    onnx::ModelProto model_;
};

// Adds an integer-list attribute to a node, unlike ModelBuilder::ints, which adds an initializer.
// The length is not checked, so cases can pass lists that are too short.
void ints(onnx::NodeProto& n, const std::string& name, std::vector<int64_t> v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto x : v) a->add_ints(x);
}
void attr(onnx::NodeProto& n, const std::string& name, int64_t v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(v);
}
// A literal 0, as in the group case, still picks the int64_t overload above, because an integer
// conversion ranks ahead of one that constructs a string.
void attr(onnx::NodeProto& n, const std::string& name, const std::string& v) {
    auto* a = n.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::STRING);
    a->set_s(v);
}

// A 2-D convolution named "bad" over a [1, channels, S, 4] input with a [2, 2/group, 1, 3] kernel.
void conv(ModelBuilder& b, const std::function<void(onnx::NodeProto&)>& attrs,
          const std::string& op = "Conv") {
    // Without further attributes the shapes agree: two input channels, two output channels and a
    // width of 4 - 3 + 1 = 2. The attribute set by attrs is then the only thing wrong. A case that
    // needs other weights builds its own node.
    b.floats("w", {2, 2, 1, 3});
    auto& n = b.node(op, "bad", {"x", "w"}, {"y"});
    attrs(n);
}

// An integer computation "bad" folded at analysis time, whose result reshapes x.
void foldedInts(ModelBuilder& b, const std::string& op, int64_t lhs, int64_t rhs) {
    // Each operand has one element, so the result is a one-element shape. Only the arithmetic node
    // is called "bad"; an error that named the reshape instead would fail the test.
    b.ints("a", {lhs});
    b.ints("b", {rhs});
    b.node(op, "bad", {"a", "b"}, {"c"});
    b.node("Reshape", "reshape", {"x", "c"}, {"y"});
}

// One malformed model: the text shown when it fails, the input shape with kSymbol for the
// streaming axis, the function that adds nodes and initializers, and the text the error must
// contain.
struct HostileCase {
    const char* what;
    std::vector<int64_t> input;
    std::function<void(ModelBuilder&)> make;
    const char* named;  // the message names this node (or initializer)
};

const std::vector<HostileCase> kCases = {
    {"weights stored outside the model",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         // These weights would fit the two input channels, so their storage is the only reason to
         // refuse them, and the error must name the tensor.
         b.external("w", {2, 2, 1, 1});
         b.node("Conv", "conv", {"x", "w"}, {"y"});
     },
     "tensor 'w'"},
    {"a node holding a subgraph",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         b.ints("cond", {1});
         auto* branch = b.node("If", "bad", {"cond"}, {"y"}).add_attribute();
         branch->set_name("then_branch");
         branch->set_type(onnx::AttributeProto::GRAPH);
         branch->mutable_g()->set_name("branch");
     },
     "node 'bad'"},
    {"a node that claims to be the engine's constant",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         // The ONNX operator is called Constant. This node uses another name and carries neither a
         // value nor an input.
         b.node("Const", "bad", {}, {"c"});
         b.node("Add", "add", {"x", "c"}, {"y"});
     },
     "node 'bad'"},
    {"a node that claims to be the engine's frame delay",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { b.node("FrameDelay", "bad", {"x"}, {"y"}); },
     "node 'bad'"},
    {"split without outputs",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // The Identity node supplies "y", so the graph still has its output and the Split is what
         // must be refused.
         b.node("Split", "bad", {"x"}, {});
         b.node("Identity", "id", {"x"}, {"y"});
     },
     "node 'bad'"},
    {"same-padded conv with stride 0",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         // Same padding sizes the output as the input width divided by the stride, rounded up,
         // which has no answer for 4 / 0.
         conv(b, [](auto& n) {
             attr(n, "auto_pad", "SAME_UPPER");
             ints(n, "strides", {1, 0});
         });
     },
     "node 'bad'"},
    {"conv with stride 0",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) {
                               ints(n, "strides", {1, 0});
                           }); },
     "node 'bad'"},
    {"conv with group 0",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) { attr(n, "group", 0); }); },
     "node 'bad'"},
    {"conv with channels not divisible by the group",
     {1, 3, kSymbol, 4},
     [](ModelBuilder& b) {
         // Two groups divide neither the three input channels nor the three kernels.
         b.floats("w", {3, 1, 1, 3});
         attr(b.node("Conv", "bad", {"x", "w"}, {"y"}), "group", 2);
     },
     "node 'bad'"},
    {"conv with dilation 0",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) {
                               // The kernel's reach would be 0 * (3 - 1) + 1 = 1, a plausible
                               // size, so the arithmetic alone does not expose the bad dilation.
                               ints(n, "dilations", {1, 0});
                           }); },
     "node 'bad'"},
    {"conv with too few strides",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) { ints(n, "strides", {1}); }); },
     "node 'bad'"},
    {"conv with too few pads",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) {
                               // Two spatial axes need four pads, a begin and an end for each.
                               ints(n, "pads", {0, 1});
                           }); },
     "node 'bad'"},
    {"conv with a kernel_shape unlike the weights",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) {
                               ints(n, "kernel_shape", {1, 5});
                           }); },
     "node 'bad'"},
    {"conv with a huge dilation",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) { conv(b, [](auto& n) {
                               // The huge dilation is on the axis where the kernel has one row, so
                               // its reach is still dilation * (1 - 1) + 1 = 1. Sizing does not
                               // overflow, and the value itself has to be rejected.
                               ints(n, "dilations", {INT64_MAX / 2, 1});
                           }); },
     "node 'bad'"},
    {"transposed conv with a short output_padding",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         conv(
             b, [](auto& n) { ints(n, "output_padding", {0}); }, "ConvTranspose");
     },
     "node 'bad'"},
    {"transposed conv with a short output_shape",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         conv(
             b, [](auto& n) { ints(n, "output_shape", {4}); }, "ConvTranspose");
     },
     "node 'bad'"},
    {"conv with a bias of the wrong size",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         b.floats("w", {2, 2, 1, 3});
         b.floats("bias", {1});
         b.node("Conv", "bad", {"x", "w", "bias"}, {"y"});
     },
     "node 'bad'"},
    {"conv without output channels, then a batch normalisation",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         // The normalisation's parameters are empty too and so agree with the zero channels; the
         // error must come from the convolution, not from the node after it.
         b.floats("w", {0, 2, 1, 3});
         for (const char* p : {"scale", "shift", "mean", "var"}) b.floats(p, {0});
         b.node("Conv", "bad", {"x", "w"}, {"c"});
         b.node("BatchNormalization", "bn", {"c", "scale", "shift", "mean", "var"}, {"y"});
     },
     "node 'bad'"},
    {"batch normalisation with a short mean",
     {1, 2, kSymbol, 4},
     [](ModelBuilder& b) {
         b.floats("w", {2, 2, 1, 3});
         for (const char* p : {"scale", "shift", "var"}) b.floats(p, {2});
         // One mean for two channels; the other three parameters have the right length.
         b.floats("mean", {1});
         b.node("Conv", "conv", {"x", "w"}, {"c"});
         b.node("BatchNormalization", "bad", {"c", "scale", "shift", "mean", "var"}, {"y"});
     },
     "node 'bad'"},
    {"gather declaring a second output",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         b.ints("shape", {1, 1, 1, 4});
         b.ints("idx", {0});
         b.node("Gather", "bad", {"shape", "idx"}, {"g", "extra"});
         b.node("Identity", "id", {"x"}, {"y"});
     },
     "node 'bad'"},
    {"concatenation of floats and integers",
     {4},
     [](ModelBuilder& b) {
         // Both inputs have four elements, so only the element types disagree.
         b.ints("i", {1, 2, 3, 4});
         attr(b.node("Concat", "bad", {"x", "i"}, {"y"}), "axis", 0);
     },
     "node 'bad'"},
    {"transpose with a negative permutation entry",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // Counted from the end, -1 would mean axis 3 and complete the permutation, yet it must be
         // refused.
         ints(b.node("Transpose", "bad", {"x"}, {"y"}), "perm", {0, 1, 2, -1});
     },
     "node 'bad'"},
    {"initializer whose size wraps to zero",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits and would then agree with the missing
         // data. The error must name the initializer, not the node that uses it.
         b.floats("huge", {int64_t(1) << 32, int64_t(1) << 32, 1, 1, 1}, false);
         b.node("Add", "bad", {"x", "huge"}, {"y"});
     },
     "initializer 'huge'"},
    {"constant of an 8 GiB shape",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         b.ints("shape", {1, 1, 1, int64_t(1) << 31});
         b.node("ConstantOfShape", "bad", {"shape"}, {"c"});
         b.node("Add", "add", {"x", "c"}, {"y"});
     },
     "node 'bad'"},
    {"integer constant of 2^21 entries",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // Nothing reads "c", so the limit on integer constants must hold even for a result that
         // does not reach the output.
         b.ints("shape", {int64_t(1) << 21});
         auto* value = b.node("ConstantOfShape", "bad", {"shape"}, {"c"}).add_attribute();
         value->set_name("value");
         value->set_type(onnx::AttributeProto::TENSOR);
         value->mutable_t()->set_data_type(onnx::TensorProto::INT64);
         value->mutable_t()->add_dims(1);
         value->mutable_t()->add_int64_data(7);
         b.node("Identity", "id", {"x"}, {"y"});
     },
     "node 'bad'"},
    {"expand to a huge shape",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // 2^14 * 2^14 * 4 is 2^30 elements, or 4 GiB of floats.
         b.ints("shape", {1 << 14, 1 << 14, 1, 1, 4});
         b.node("Expand", "bad", {"x", "shape"}, {"y"});
     },
     "node 'bad'"},
    {"expand to a negative shape",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         b.ints("shape", {-3, 1, 1, 1, 4});
         b.node("Expand", "bad", {"x", "shape"}, {"y"});
     },
     "node 'bad'"},
    {"tile with a huge repeat",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         b.ints("reps", {1, 1, 1, int64_t(1) << 40});
         b.node("Tile", "bad", {"x", "reps"}, {"y"});
     },
     "node 'bad'"},
    {"range over the whole 64-bit span",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // The span is 2^64 - 1, which does not fit in a signed 64-bit integer, so the element
         // count cannot be found by plain subtraction.
         b.ints("lo", {INT64_MIN});
         b.ints("hi", {INT64_MAX});
         b.ints("step", {1});
         b.node("Range", "bad", {"lo", "hi", "step"}, {"r"});
         b.node("Identity", "id", {"x"}, {"y"});
     },
     "node 'bad'"},
    {"range with step 0",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // With step 0 the range would never get from 0 to 10.
         b.ints("lo", {0});
         b.ints("hi", {10});
         b.ints("step", {0});
         b.node("Range", "bad", {"lo", "hi", "step"}, {"r"});
         b.node("Identity", "id", {"x"}, {"y"});
     },
     "node 'bad'"},
    {"pad by a huge amount",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // Pads list all begins, then all ends, so the last axis gets INT64_MAX on both sides. The
         // new width, 4 plus twice INT64_MAX, would wrap to 2 and look harmless.
         b.ints("pads", {0, 0, 0, INT64_MAX, 0, 0, 0, INT64_MAX});
         b.node("Pad", "bad", {"x", "pads"}, {"y"});
     },
     "node 'bad'"},
    {"slice with fewer ends than starts",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // Two starts and two axes, but an end for only the first.
         b.ints("starts", {0, 0});
         b.ints("ends", {1});
         b.ints("axes", {1, 3});
         b.node("Slice", "bad", {"x", "starts", "ends", "axes"}, {"y"});
     },
     "node 'bad'"},
    {"einsum term longer than its input",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) { attr(b.node("Einsum", "bad", {"x"}, {"y"}), "equation", "abcdefg...->abcdefg"); },
     "node 'bad'"},
    {"integer sum with one input",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         b.ints("a", {4});
         b.node("Add", "bad", {"a"}, {"c"});
         b.node("Reshape", "reshape", {"x", "c"}, {"y"});
     },
     "node 'bad'"},
    {"selection with two inputs",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) {
         // Where takes a condition and two alternatives; the second alternative is absent.
         b.ints("cond", {1});
         b.node("Where", "bad", {"cond", "x"}, {"y"});
     },
     "node 'bad'"},
    {"integer division INT64_MIN / -1",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) { foldedInts(b, "Div", INT64_MIN, -1); },
     "node 'bad'"},
    {"integer division by zero",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) { foldedInts(b, "Div", 4, 0); },
     "node 'bad'"},
    {"integer remainder by zero",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) { foldedInts(b, "Mod", 4, 0); },
     "node 'bad'"},
    {"integer product that overflows",
     {1, 1, kSymbol, 4},
     [](ModelBuilder& b) { foldedInts(b, "Mul", INT64_MAX / 2, 3); },
     "node 'bad'"},
};

// Each case gets a fresh builder, so no model can affect the next. Accepting a model is recorded
// as a non-fatal failure and the loop goes on, so one run reports on the remaining cases as well.
TEST(NnHostileModel, IsRefusedWithAnErrorNamingTheNode) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ModelBuilder b(c.input);
        c.make(b);
        try {
            b.build();
            ADD_FAILURE() << "accepted";
        } catch (const nn::Error& e) {
            // A substring match is enough, so the rest of the message may change freely. Only
            // nn::Error is caught; an exception of another type, such as a failed allocation,
            // fails the test.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(NnHostileModel, IntegerHelpersRefuseOverflowAndZeroDivisors) {
    // -7 / 2 is -3.5, which floors to -4, where C++ division would truncate to -3.
    EXPECT_EQ(nn::floorDiv(-7, 2), -4);
    EXPECT_EQ(nn::floorDiv(7, -2), -4);
    EXPECT_EQ(nn::floorDiv(INT64_MIN, 1), INT64_MIN);
    // The quotient would be 2^63, one more than INT64_MAX. The remainder for the same operands is
    // 0, so checkedMod returns it instead of throwing.
    EXPECT_THROW(nn::floorDiv(INT64_MIN, -1), nn::Error);
    EXPECT_THROW(nn::floorDiv(1, 0), nn::Error);
    EXPECT_EQ(nn::checkedMod(INT64_MIN, -1), 0);
    EXPECT_THROW(nn::checkedMod(1, 0), nn::Error);
    EXPECT_EQ(nn::product({2, 3, 4}), 24);
    // A zero dimension makes the tensor empty, however large the other one is.
    EXPECT_EQ(nn::product({0, int64_t(1) << 40}), 0);
    EXPECT_THROW(nn::product({int64_t(1) << 32, int64_t(1) << 32}), nn::Error);
    EXPECT_THROW(nn::product({nn::kMaxTensorElements + 1}), nn::Error);
    EXPECT_THROW(nn::product({2, -1}), nn::Error);
}

// Builds every network of an archive and runs a few frames: the limits leave real models alone.
void buildAndRun(const std::string& path) {
    // A failed assertion below returns from this helper only, so the archives after it are still
    // tried; the trace tells which one failed.
    SCOPED_TRACE(path);
    const df::DfParams model = df::DfParams::from_file(path);
    for (const auto& spec : df::network_specs(df::ModelConfig::read(model.config), 1)) {
        auto plan = std::make_shared<const nn::Plan>(
            df::streaming_network(df::network_bytes(model, spec.entry), spec));
        nn::Runner runner(plan);
        std::vector<std::vector<float>> inputs;
        std::vector<const float*> ptrs;
        for (size_t i = 0; i < plan->inputCount(); ++i) {
            inputs.emplace_back(size_t(nn::product(plan->inputShape(i))), 0.25f);
            // The pointer stays valid when inputs grows, because moving a vector keeps its heap
            // buffer.
            ptrs.push_back(inputs.back().data());
        }
        // Each frame gets the same constant input, and the outputs are read only after the third,
        // so values left by earlier frames have had a chance to show up in them.
        for (int frame = 0; frame < 3; ++frame) runner.run(ptrs.data());
        for (size_t o = 0; o < plan->outputCount(); ++o) {
            const float* y = runner.output(o);
            for (int64_t k = 0; k < nn::product(plan->outputShape(o)); ++k)
                ASSERT_TRUE(std::isfinite(y[k])) << spec.entry;
        }
    }
}

// The counterpart to the refusals above: a limit set too tight would make one of these builds
// throw.
TEST(NnHostileModel, CommittedAndFullSizeModelsStillBuildAndRun) {
    for (const char* name : {"tiny.tar.gz", "tiny-opset11.tar.gz", "unity.tar.gz"})
        buildAndRun(std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/" + name);
    buildAndRun(ORVANE_FULL_MODEL);
}

}  // namespace
