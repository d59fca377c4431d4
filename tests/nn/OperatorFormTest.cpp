// Every attribute form of the supported operators, one row each: streamed frame by frame through the
// engine it either gives onnxruntime's whole-sequence frames (delayed by the frames it looks ahead),
// or it is refused at construction with an error naming the node. onnxruntime runs every row once,
// so each row is also a form that ONNX allows.
#include "OnnxModel.h"
#include "StreamCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace nn::test;

// Some rows depend on this number: "RNN with sequence lengths" repeats the 12 as a constant, and
// "look-ahead of nine frames" crops nine frames from the start, so the sequence has to be longer
// than that. Change those rows together with it.
constexpr int kFrames = 12;
// Upper bound for the worst relative error that compareRuns reports for a row, the same for both
// kernel choices.
constexpr double kMaxRelativeError = 1e-4;

// What a row should do. A null node means that it streams with the given delay; a set node means a
// refusal, and then reason must be set as well, because check() searches the message for it.
struct Expect {
    int64_t delay = 0;
    const char* node = nullptr;  // refused: the node the message names
    const char* reason = nullptr;
};
Expect streams(int64_t delay = 0) { return Expect{delay}; }
// Both texts are searched for as parts of the error message, so reason can be a short fragment of
// it. The delay of 0 is not looked at for a refused row.
Expect refused(const char* node, const char* reason) { return Expect{0, node, reason}; }

// One row of a table. The name appears in the trace of each failure, and the row's position in its
// table decides the seeds of its constants and inputs, so inserting a row changes the random
// numbers of the rows after it.
struct Form {
    const char* name;
    OnnxModel model;
    Expect expect;
    // What onnxruntime runs instead, for a form it lacks: the same computation, its random constants
    // drawn in the same order.
    std::optional<OnnxModel> reference = std::nullopt;
};

using M = OnnxModel;
// With time at index 2 it is the first spatial axis of a 2-D convolution, and frequency, at index
// 3, is the second. Kernel, stride, dilation and padding lists therefore name time first.
const std::vector<int64_t> x4 = {1, 4, S, 6};  // batch, channels, time, frequency
// The negated value still fits in int64_t, which the row that slices time backwards relies on with
// -kEnd.
constexpr int64_t kEnd = INT64_MAX;            // a slice to the end, as exporters write it

// Builds every row, runs them all in one onnxruntime process, then streams each through the engine
// (with the processor's kernels and with the generic ones).
void check(const std::vector<Form>& forms) {
    // The requests carry the paths of files written through this object, so it has to stay alive
    // until runReferenceBatch has returned.
    TempDir dir;
    std::vector<std::string> bytes;
    std::vector<RefRequest> requests;
    for (size_t k = 0; k < forms.size(); ++k) {
        // The seed depends only on the row: row 0 uses seed 1, row 1 seed 2. A reference model
        // gets the same seed below, which gives it equal constants as long as it has the same
        // random arguments in the same order.
        bytes.push_back(forms[k].model.bytes(unsigned(k + 1)));
        const std::string reference =
            forms[k].reference ? forms[k].reference->bytes(unsigned(k + 1)) : bytes.back();
        RefRequest r;
        r.modelPath = dir.write("form" + std::to_string(k) + ".onnx", reference);
        // The inputs are drawn once, for the graph the engine runs, and serve both sides, so a
        // reference model needs the same graph inputs. This parse lies outside the try block
        // below: an error thrown here leaves check() and ends the whole test, so an expected
        // refusal has to come from a later step than fromOnnx.
        r.inputs = randomInputs(nn::Graph::fromOnnx(bytes.back().data(), bytes.back().size()), kFrames,
                                unsigned(k + 100));
        // The output names are taken from the model onnxruntime really runs, since a reference may
        // end in another node. "GRU batch first" ends in n0_0, but its reference, with a Transpose
        // on either side, ends in n2_0.
        const nn::Graph ref = nn::Graph::fromOnnx(reference.data(), reference.size());
        for (size_t o = 0; o < ref.outputCount(); ++o) r.outputs.push_back(ref.outputName(o));
        requests.push_back(std::move(r));
    }
    const auto outcomes = runReferenceBatch(requests);
    for (size_t k = 0; k < forms.size(); ++k) {
        const Form& f = forms[k];
        SCOPED_TRACE(f.name);
        // This holds for rows that expect a refusal too: the engine's error counts only for a
        // model that onnxruntime can run. Without a reference result there is nothing to compare,
        // so the loop goes on with the next row.
        if (!outcomes[k].error.empty()) {
            ADD_FAILURE() << "onnxruntime refuses the row: " << outcomes[k].error;
            continue;
        }
        for (bool generic : {false, true}) {
            // Lives for one pass of the loop, so the plan is built and run under the same choice
            // of kernels.
            const KernelChoice kernels(generic);
            try {
                // Each pass parses, analyses and converts the graph again, so nothing built under
                // one kernel choice is carried over to the other.
                nn::Graph g = nn::Graph::fromOnnx(bytes[k].data(), bytes[k].size());
                g.analyse();
                auto plan = std::make_shared<const nn::Plan>(g.toStreaming());
                // Getting this far means that no step refused the model. The break leaves only the
                // loop over kernels, so a wrongly accepted row is reported once and the next row
                // still runs.
                if (f.expect.node) {
                    ADD_FAILURE() << "accepted, expected a refusal naming node '" << f.expect.node << "'";
                    break;
                }
                // An EXPECT, not an ASSERT: a wrong delay is reported and the frames are still
                // compared, which helps to tell a wrong delay from wrong values.
                EXPECT_EQ(plan->outputDelay(), f.expect.delay);
                const auto c = compareRuns(g, plan, requests[k].inputs, outcomes[k].result);
                EXPECT_LE(c.worstRelativeError, kMaxRelativeError)
                    << "output " << c.worstOutput << (generic ? ", generic kernels" : "");
            } catch (const nn::Error& e) {
                // Only nn::Error counts as a refusal; an exception of another type passes through
                // and ends the test. An nn::Error thrown while the frames are compared also lands
                // here, and a row that should stream then fails as refused.
                const std::string msg = e.what();
                if (!f.expect.node) {
                    ADD_FAILURE() << "refused: " << msg;
                    break;
                }
                // The quotes are part of the search: node 'n1' is not found in a message about
                // node 'n10'.
                EXPECT_NE(msg.find(std::string("node '") + f.expect.node + "'"), std::string::npos) << msg;
                EXPECT_NE(msg.find(f.expect.reason), std::string::npos) << msg;
                // One refusal settles the row, so the pass with the generic kernels is skipped.
                break;
            }
        }
    }
}

// The delay follows from the time axis alone. A kernel reaches back dilation * (kernel - 1)
// frames, and whatever the start padding does not cover has to be looked ahead. Kernel 3 reaches 2
// frames: start padding 2 gives delay 0, the centred padding of 1 gives 1, and VALID with no
// padding gives 2. Kernel 3 with dilation 2 reaches 4, which the Pad of four zero frames before it
// covers. Padding beyond the reach, as 3 for kernel 2, still gives delay 0.
TEST(OperatorForms, Convolutions) {
    // Weights are [output channels, input channels / group, time kernel, frequency kernel], and
    // pads list both starts before both ends: {2, 1, 0, 1} is two frames before, one bin on either
    // side. The SAME modes compute their padding: width 6 with kernel 3 and stride 2 gives 3 bins
    // and needs (3 - 1) * 2 + 3 - 6 = 1 bin of padding, placed at the end by SAME_UPPER. On time,
    // SAME_LOWER puts the single frame for kernel 2 at the start, so that row is causal, while
    // SAME_UPPER splits the two frames for kernel 3 evenly and looks ahead one.
    check({
        {"1x1", M(x4).node("Conv", {X(), W({5, 4, 1, 1})}), streams()},
        {"frequency kernel 3 with kernel_shape and bias",
         M(x4).node("Conv", {X(), W({5, 4, 1, 3}), W({5})},
                    {{"kernel_shape", {1, 3}}, {"pads", {0, 1, 0, 1}}}),
         streams()},
        {"end padding on the frequency axis",
         M(x4).node("Conv", {X(), W({5, 4, 1, 1})}, {{"pads", {0, 0, 0, 1}}}), streams()},
        {"end padding on the frequency axis, group 2",
         M(x4).node("Conv", {X(), W({4, 2, 1, 1})}, {{"pads", {0, 0, 0, 1}}, {"group", 2}}), streams()},
        {"end padding on the frequency axis, time kernel 3",
         M(x4).node("Conv", {X(), W({5, 4, 3, 1})}, {{"pads", {2, 0, 0, 1}}}), streams()},
        {"start and end padding on the frequency axis, time kernel 2",
         M(x4).node("Conv", {X(), W({5, 4, 2, 1})}, {{"pads", {1, 2, 0, 1}}}), streams()},
        {"causal 3x3", M(x4).node("Conv", {X(), W({5, 4, 3, 3}), W({5})}, {{"pads", {2, 1, 0, 1}}}),
         streams()},
        {"frequency stride 2",
         M(x4).node("Conv", {X(), W({5, 4, 1, 3})}, {{"pads", {0, 1, 0, 1}}, {"strides", {1, 2}}}),
         streams()},
        {"frequency stride 3, uneven end",
         M(x4).node("Conv", {X(), W({5, 4, 1, 2})}, {{"pads", {0, 0, 0, 2}}, {"strides", {1, 3}}}),
         streams()},
        {"dilated on both axes",
         M(x4).node("Conv", {X(), W({5, 4, 2, 3})}, {{"pads", {2, 2, 0, 2}}, {"dilations", {2, 2}}}),
         streams()},
        {"group 2 with bias",
         M(x4).node("Conv", {X(), W({6, 2, 2, 3}), W({6})}, {{"pads", {1, 1, 0, 1}}, {"group", 2}}),
         streams()},
        {"depthwise", M(x4).node("Conv", {X(), W({4, 1, 3, 3})}, {{"pads", {2, 1, 0, 1}}, {"group", 4}}),
         streams()},
        {"depthwise, frequency stride 2",
         M(x4).node("Conv", {X(), W({4, 1, 1, 3})},
                    {{"pads", {0, 1, 0, 1}}, {"group", 4}, {"strides", {1, 2}}}),
         streams()},
        {"depthwise, channel multiplier 2",
         M(x4).node("Conv", {X(), W({8, 1, 1, 3})}, {{"pads", {0, 1, 0, 1}}, {"group", 4}}), streams()},
        {"auto_pad SAME_UPPER, frequency stride 2",
         M(x4).node("Conv", {X(), W({5, 4, 1, 3})}, {{"auto_pad", "SAME_UPPER"}, {"strides", {1, 2}}}),
         streams()},
        {"auto_pad SAME_LOWER, even kernel",
         M(x4).node("Conv", {X(), W({5, 4, 1, 4})}, {{"auto_pad", "SAME_LOWER"}}), streams()},
        {"auto_pad VALID", M(x4).node("Conv", {X(), W({5, 4, 1, 3})}, {{"auto_pad", "VALID"}}), streams()},
        {"auto_pad SAME_UPPER with a time kernel 3 looks ahead one frame",
         M(x4).node("Conv", {X(), W({5, 4, 3, 3})}, {{"auto_pad", "SAME_UPPER"}}), streams(1)},
        {"auto_pad SAME_LOWER with a time kernel 2 is causal",
         M(x4).node("Conv", {X(), W({5, 4, 2, 1})}, {{"auto_pad", "SAME_LOWER"}}), streams()},
        {"auto_pad VALID with a time kernel 3 looks ahead two frames",
         M(x4).node("Conv", {X(), W({5, 4, 3, 1})}, {{"auto_pad", "VALID"}}), streams(2)},
        {"centred time kernel looks ahead one frame",
         M(x4).node("Conv", {X(), W({5, 4, 3, 1})}, {{"pads", {1, 0, 1, 0}}}), streams(1)},
        {"more time padding than the kernel reaches",
         M(x4).node("Conv", {X(), W({5, 4, 2, 1}), W({5})}, {{"pads", {3, 0, 0, 0}}}), streams()},
        {"dilated time kernel over a zero Pad",
         M(x4)
             .node("Pad", {X(), I({0, 0, 4, 0, 0, 0, 0, 0})})
             .node("Conv", {P(), W({5, 4, 3, 1})}, {{"dilations", {2, 1}}}),
         streams()},
        {"1-D, dilated and causal",
         M({1, 3, S}).node("Conv", {X(), W({4, 3, 3}), W({4})}, {{"pads", {4, 0}}, {"dilations", {2}}}),
         streams()},
        {"time on the batch axis",
         M({S, 4, 1, 6}).node("Conv", {X(), W({5, 4, 1, 3})}, {{"pads", {0, 1, 0, 1}}}), streams()},
        {"time on the second spatial axis, time kernel 1",
         M({1, 4, 6, S}).node("Conv", {X(), W({5, 4, 3, 1})}, {{"pads", {1, 0, 1, 0}}}), streams()},
        {"time on the second spatial axis, time kernel 3",
         M({1, 4, 6, S}).node("Conv", {X(), W({5, 4, 1, 3})}, {{"pads", {0, 2, 0, 0}}}),
         refused("n0", "first spatial axis")},
        {"time stride 2", M(x4).node("Conv", {X(), W({5, 4, 1, 1})}, {{"strides", {2, 1}}}),
         refused("n0", "stride over the streaming axis")},
        {"3-D", M({1, 2, S, 4, 4}).node("Conv", {X(), W({3, 2, 1, 1, 1})}), refused("n0", "1-D and 2-D")},
    });
}

// Each row that streams has a time kernel of 1, so an input frame produces one output frame and
// only frequency is widened. With a time kernel of 2 a frame would add to two output frames, and
// that row expects a refusal. Weights start with the input channels here, followed by output
// channels / group, the reverse of Conv.
TEST(OperatorForms, TransposedConvolutions) {
    // The time kernel acts on an axis of size 1 here, so the 1 in an output_shape such as {1, 10}
    // does not fix the number of frames.
    const std::vector<int64_t> f = {S, 4, 1, 5};  // frames on the batch axis: a fixed output_shape fits
    // The full width is stride * (width - 1) + dilation * (kernel - 1) + 1 + output_padding, less
    // the pads. In the first row that is 10 + 2 + 1 + 1 - 2 = 12. For five bins, stride 2 and
    // kernel 3 it is 11 before pads, so output_shape 10 crops one bin and 9 crops two, although
    // that row gives pads of zero. In the row with padding beyond the kernel's reach, the first
    // bin writes to positions 0 and 2 and the crop of 3 removes both.
    check({
        {"frequency stride 2 with output_padding",
         M(x4).node("ConvTranspose", {X(), W({4, 3, 1, 3}), W({3})},
                    {{"strides", {1, 2}}, {"pads", {0, 1, 0, 1}}, {"output_padding", {0, 1}}}),
         streams()},
        {"group 2", M(x4).node("ConvTranspose", {X(), W({4, 2, 1, 3})}, {{"strides", {1, 2}}, {"group", 2}}),
         streams()},
        {"depthwise",
         M(x4).node("ConvTranspose", {X(), W({4, 1, 1, 3})}, {{"strides", {1, 2}}, {"group", 4}}), streams()},
        {"depthwise with padding, output_padding and bias",
         M(x4).node("ConvTranspose", {X(), W({4, 1, 1, 3}), W({4})},
                    {{"strides", {1, 2}}, {"group", 4}, {"pads", {0, 1, 0, 1}}, {"output_padding", {0, 1}}}),
         streams()},
        {"depthwise, dilated, padding beyond the kernel's reach",
         M(f).node("ConvTranspose", {X(), W({4, 1, 1, 2})},
                   {{"strides", {1, 3}}, {"group", 4}, {"dilations", {1, 2}}, {"pads", {0, 3, 0, 0}}}),
         streams()},
        {"dilated", M(x4).node("ConvTranspose", {X(), W({4, 3, 1, 3})}, {{"dilations", {1, 2}}}), streams()},
        {"auto_pad SAME_UPPER",
         M(x4).node("ConvTranspose", {X(), W({4, 3, 1, 3})},
                    {{"auto_pad", "SAME_UPPER"}, {"strides", {1, 2}}}),
         streams()},
        {"auto_pad SAME_LOWER",
         M(f).node("ConvTranspose", {X(), W({4, 3, 1, 3})},
                   {{"auto_pad", "SAME_LOWER"}, {"strides", {1, 2}}}),
         streams()},
        {"auto_pad VALID",
         M(f).node("ConvTranspose", {X(), W({4, 3, 1, 3})}, {{"auto_pad", "VALID"}, {"strides", {1, 2}}}),
         streams()},
        {"output_shape",
         M(f).node("ConvTranspose", {X(), W({4, 3, 1, 3})}, {{"output_shape", {1, 10}}, {"strides", {1, 2}}}),
         streams()},
        {"output_shape with output_padding",
         M(f).node("ConvTranspose", {X(), W({4, 3, 1, 3})},
                   {{"output_shape", {1, 11}}, {"strides", {1, 2}}, {"output_padding", {0, 1}}}),
         streams()},
        {"output_shape with auto_pad SAME_UPPER",
         M(f).node("ConvTranspose", {X(), W({4, 3, 1, 3})},
                   {{"output_shape", {1, 10}}, {"strides", {1, 2}}, {"auto_pad", "SAME_UPPER"}}),
         streams()},
        {"output_shape overrides pads",
         M(f).node("ConvTranspose", {X(), W({4, 3, 1, 3})},
                   {{"output_shape", {1, 9}}, {"strides", {1, 2}}, {"pads", {0, 0, 0, 0}}}),
         streams()},
        {"time kernel 2", M(x4).node("ConvTranspose", {X(), W({4, 3, 2, 1})}),
         refused("n0", "transposed convolution over the streaming axis")},
    });
}

// A recurrence can stream because its state passes from one frame to the next. Refused are the
// forms that need the end of the sequence, such as a reverse direction or a final state that
// another node reads, and those whose initial state or sequence lengths are given as inputs. A
// final state that is only declared as an output does no harm: the row with two outputs and a
// reader of the first one streams.
TEST(OperatorForms, Recurrences) {
    const std::vector<int64_t> seq = {S, 1, 6};  // time, batch, features
    // Weight shapes are multiples of this: one block per gate, so 3 for GRU, 4 for LSTM and 1 for
    // RNN. Bias tensors hold two sets of blocks, for the input and for the recurrence, hence 6 *
    // H, 8 * H and 2 * H.
    const int H = 4;
    // Adds hidden_size to the attributes of a row. It works on its own copy of the list, and the
    // LSTM and RNN rows use it as well.
    auto gru = [&](std::vector<Attr> attrs = {}) {
        attrs.push_back({"hidden_size", H});
        return attrs;
    };
    // The rows with layout 1 have a reference with time first: the input is transposed to [time,
    // batch, features], and perm {2, 0, 1, 3} turns the output [time, directions, batch, hidden]
    // into [batch, time, directions, hidden]. The Transposes draw no random values, so the weights
    // stay equal. In "GRU over frames on the batch axis" the sequence has length 1 and each frame
    // is a sequence of its own, so no state passes between frames. none() fills the place of the
    // sequence lengths, input 4, ahead of the initial state, input 5.
    check({
        {"GRU", M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})}, gru()), streams()},
        {"GRU with bias and linear_before_reset 1",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H}), W({1, 6 * H})},
                     gru({{"linear_before_reset", 1}})),
         streams()},
        {"GRU with an initial state",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H}), W({1, 6 * H}), none(), W({1, 1, H})},
                     gru()),
         streams()},
        {"GRU batch first",
         M({1, S, 6}).node("GRU",
                           {X(), W({1, 3 * H, 6}), W({1, 3 * H, H}), W({1, 6 * H}), none(), W({1, 1, H})},
                           gru({{"layout", 1}})),
         streams(),
         M({1, S, 6})
             .node("Transpose", {X()}, {{"perm", {1, 0, 2}}})
             .node("GRU", {P(), W({1, 3 * H, 6}), W({1, 3 * H, H}), W({1, 6 * H}), none(), W({1, 1, H})},
                   gru())
             .node("Transpose", {P()}, {{"perm", {2, 0, 1, 3}}})},
        {"GRU of two sequences", M({S, 2, 6}).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})}, gru()),
         streams()},
        {"GRU over frames on the batch axis",
         M({1, S, 6}).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H}), W({1, 6 * H})}, gru()),
         streams()},
        {"GRU with its activations named",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})},
                     gru({{"activations", std::vector<std::string>{"Sigmoid", "Tanh"}}})),
         streams()},
        {"GRU with a clip",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})}, gru({{"clip", 0.5}})), streams()},
        {"GRU whose final state is declared, not used",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})}, gru(), 2).node("Identity", {P()}),
         streams()},
        {"GRU final state used",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})}, gru(), 2).node("Identity", {P(1)}),
         refused("n0", "final state")},
        {"GRU other activations",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})},
                     gru({{"activations", std::vector<std::string>{"HardSigmoid", "Tanh"}}})),
         refused("n0", "activations")},
        {"GRU reverse",
         M(seq).node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H})}, gru({{"direction", "reverse"}})),
         refused("n0", "reverse")},
        {"GRU bidirectional",
         M(seq).node("GRU", {X(), W({2, 3 * H, 6}), W({2, 3 * H, H})}, gru({{"direction", "bidirectional"}})),
         refused("n0", "bidirectional")},
        {"GRU initial state from the input",
         M(seq, {1, 1, H})
             .node("GRU", {X(), W({1, 3 * H, 6}), W({1, 3 * H, H}), none(), none(), X(1)}, gru()),
         refused("n0", "initial state")},
        {"LSTM", M(seq).node("LSTM", {X(), W({1, 4 * H, 6}), W({1, 4 * H, H}), W({1, 8 * H})}, gru()),
         streams()},
        {"LSTM with peepholes and initial states",
         M(seq).node("LSTM",
                     {X(), W({1, 4 * H, 6}), W({1, 4 * H, H}), W({1, 8 * H}), none(), W({1, 1, H}),
                      W({1, 1, H}), W({1, 3 * H})},
                     gru()),
         streams()},
        {"LSTM with coupled gates",
         M(seq).node("LSTM", {X(), W({1, 4 * H, 6}), W({1, 4 * H, H})}, gru({{"input_forget", 1}})),
         streams()},
        {"LSTM batch first",
         M({1, S, 6}).node("LSTM", {X(), W({1, 4 * H, 6}), W({1, 4 * H, H})}, gru({{"layout", 1}})),
         streams(),
         M({1, S, 6})
             .node("Transpose", {X()}, {{"perm", {1, 0, 2}}})
             .node("LSTM", {P(), W({1, 4 * H, 6}), W({1, 4 * H, H})}, gru())
             .node("Transpose", {P()}, {{"perm", {2, 0, 1, 3}}})},
        {"LSTM with a clip",
         M(seq).node("LSTM", {X(), W({1, 4 * H, 6}), W({1, 4 * H, H})}, gru({{"clip", 0.3}})), streams()},
        {"LSTM cell state used",
         M(seq).node("LSTM", {X(), W({1, 4 * H, 6}), W({1, 4 * H, H})}, gru(), 3).node("Identity", {P(2)}),
         refused("n0", "final state")},
        {"RNN",
         M(seq).node("RNN", {X(), W({1, H, 6}), W({1, H, H}), W({1, 2 * H}), none(), W({1, 1, H})}, gru()),
         streams()},
        {"RNN with a clip", M(seq).node("RNN", {X(), W({1, H, 6}), W({1, H, H})}, gru({{"clip", 0.2}})),
         streams()},
        {"RNN with Relu",
         M(seq).node("RNN", {X(), W({1, H, 6}), W({1, H, H})},
                     gru({{"activations", std::vector<std::string>{"Relu"}}})),
         refused("n0", "activations")},
        {"RNN with sequence lengths",
         M({S, 1, 6}).node("RNN", {X(), W({1, H, 6}), W({1, H, H}), none(), I32({12})}, gru()),
         refused("n0", "sequence lengths")},
    });
}

// What matters is whether time is among the summed axes. A product that keeps time in its result
// can be computed frame by frame, even when both operands have a time axis. A sum over time needs
// the whole sequence: [1, 4, S] by [1, S, 3] gives [1, 4, 3], with no time axis left. Gemm with
// time in its right operand is refused too, although its result of [3, S] would keep time.
TEST(OperatorForms, Products) {
    // In an Einsum equation the letter t shows the difference: "bti,btj->btij" keeps it in the
    // result, "bti,bti->bi" sums over it. In "products through reshapes" each Reshape leaves time
    // to the -1. The 12 features become 4 groups of 3, the MatMul gives 4 groups of 2 and n2 holds
    // them as 8 features. The other branch starts again from the input, also ends with 8 features
    // after n6, and the last node adds the two, so Out(2) has to follow if a node is inserted
    // before n2.
    check({
        {"MatMul by a matrix", M({1, S, 6}).node("MatMul", {X(), W({6, 5})}), streams()},
        {"MatMul broadcast over leading axes", M({1, S, 4, 6}).node("MatMul", {X(), W({6, 3})}), streams()},
        {"MatMul broadcast batch of the constant", M({1, S, 6}).node("MatMul", {X(), W({2, 6, 3})}),
         streams()},
        {"MatMul by a vector", M({1, S, 6}).node("MatMul", {X(), W({6})}), streams()},
        // a linear layer as exporters write it (the plan adds the bias in the product), the bias on
        // either side, and sums the product cannot take: over rows, or of a product of several rows
        {"MatMul then a bias", M({1, S, 6}).node("MatMul", {X(), W({6, 5})}).node("Add", {P(), W({5})}),
         streams()},
        {"a [1, 1, N] bias then MatMul",
         M({1, S, 6}).node("MatMul", {X(), W({6, 5})}).node("Add", {W({1, 1, 5}), P()}), streams()},
        {"MatMul then a bias over rows",
         M({1, S, 4, 6}).node("MatMul", {X(), W({6, 3})}).node("Add", {P(), W({4, 1})}), streams()},
        {"MatMul of rows then a bias",
         M({1, S, 4, 6}).node("MatMul", {X(), W({6, 3})}).node("Add", {P(), W({3})}), streams()},
        {"MatMul of a vector by frames", M({1, 6, S}).node("MatMul", {W({6}), X()}), streams()},
        {"MatMul of two time inputs", M({1, S, 4, 6}, {1, S, 6, 3}).node("MatMul", {X(), X(1)}), streams()},
        {"MatMul summing over time", M({1, 4, S}, {1, S, 3}).node("MatMul", {X(), X(1)}),
         refused("n0", "sums over the streaming axis")},
        {"Gemm with transB, alpha, beta and a bias row",
         M({S, 6}).node("Gemm", {X(), W({5, 6}), W({5})}, {{"transB", 1}, {"alpha", 0.5}, {"beta", 2.0}}),
         streams()},
        {"Gemm without C", M({S, 6}).node("Gemm", {X(), W({6, 5})}), streams()},
        {"Gemm with a scalar C", M({S, 6}).node("Gemm", {X(), W({6, 5}), F(0.25f)}), streams()},
        {"Gemm with a [1, N] C", M({S, 6}).node("Gemm", {X(), W({6, 5}), W({1, 5})}, {{"beta", -1.0}}),
         streams()},
        {"Gemm with transA", M({6, S}).node("Gemm", {X(), W({6, 5}), W({5})}, {{"transA", 1}}), streams()},
        {"Gemm with a time C", M({S, 6}, {S, 5}).node("Gemm", {X(), W({5, 6}), X(1)}, {{"transB", 1}}),
         streams()},
        {"Gemm with time in B", M({4, S}).node("Gemm", {W({3, 4}), X()}), refused("n0", "right operand")},
        {"Einsum with an ellipsis",
         M({1, S, 6}).node("Einsum", {X(), W({6, 4})}, {{"equation", "...i,ij->...j"}}), streams()},
        {"Einsum grouped linear",
         M({1, S, 2, 3}).node("Einsum", {X(), W({2, 3, 4})}, {{"equation", "btgi,gih->btgh"}}), streams()},
        {"Einsum of two time inputs",
         M({1, S, 3}, {1, S, 3}).node("Einsum", {X(), X(1)}, {{"equation", "bti,btj->btij"}}), streams()},
        {"products through reshapes",
         M({1, S, 12})
             .node("Reshape", {X(), I({1, -1, 4, 1, 3})})
             .node("MatMul", {P(), W({4, 3, 2})})
             .node("Reshape", {P(), I({1, -1, 8})})
             .node("Einsum", {X(), W({12, 8})}, {{"equation", "...i,ij->...j"}})
             .node("Reshape", {P(), I({1, -1, 2, 4})})
             .node("Einsum", {P(), W({2, 4, 4})}, {{"equation", "btgi,gih->btgh"}})
             .node("Reshape", {P(), I({1, -1, 8})})
             .node("Add", {Out(2), P()}),
         streams()},
        {"Einsum summing over time",
         M({1, S, 3}, {1, S, 3}).node("Einsum", {X(), X(1)}, {{"equation", "bti,bti->bi"}}),
         refused("n0", "sums over the streaming axis")},
    });
}

// Padding frequency is local to a frame, so its modes and values are tested freely. At the start
// of time only zeros are accepted; the rows with 0.5 or edge values there expect a refusal. Zero
// frames at the start shift the output within the model and do not count as look-ahead, so those
// rows expect a delay of 0.
TEST(OperatorForms, Padding) {
    // Pads list the starts of the axes in order and then their ends: on four axes {0, 0, 0, 1, 0,
    // 0, 0, 2} adds one bin before and two after, 6 + 1 + 2 = 9. Negative numbers crop, so -1 and
    // -2 leave 3 bins. On time, -2 at the start with 2 at the end makes output frame t the input
    // frame t + 2, hence a delay of 2. One frame at the end gives a delay of 1 once a convolution
    // with time kernel 2 and no padding of its own reads it.
    check({
        {"constant value on the frequency axis",
         M(x4).node("Pad", {X(), I({0, 0, 0, 1, 0, 0, 0, 2}), F(0.5f)}), streams()},
        {"reflect on the frequency axis",
         M(x4).node("Pad", {X(), I({0, 0, 0, 2, 0, 0, 0, 1})}, {{"mode", "reflect"}}), streams()},
        {"edge on the frequency axis",
         M(x4).node("Pad", {X(), I({0, 0, 0, 2, 0, 0, 0, 3})}, {{"mode", "edge"}}), streams()},
        {"negative on the frequency axis", M(x4).node("Pad", {X(), I({0, 0, 0, -1, 0, 0, 0, -2})}),
         streams()},
        {"pads and value as attributes (opset 10)",
         M(x4, 10).node("Pad", {X()}, {{"pads", {0, 1, 0, 1, 0, 0, 0, 1}}, {"value", 0.25}}), streams()},
        {"axes input (opset 18)", M(x4, 18).node("Pad", {X(), I({1, 2}), F(-1.0f), I({-1})}), streams()},
        {"causal padding of a time kernel",
         M(x4).node("Pad", {X(), I({0, 0, 2, 0, 0, 0, 0, 0})}).node("Conv", {P(), W({5, 4, 3, 1})}),
         streams()},
        {"time padding that is a graph output", M(x4).node("Pad", {X(), I({0, 0, 1, 0, 0, 0, 0, 0})}),
         streams()},
        {"time padding before an element-wise operator",
         M(x4).node("Pad", {X(), I({0, 0, 2, 1, 0, 0, 0, 0})}).node("Sigmoid", {P()}), streams()},
        {"time padding before a recurrence",
         M({S, 1, 6})
             .node("Pad", {X(), I({1, 0, 0, 0, 0, 0})})
             .node("GRU", {P(), W({1, 12, 6}), W({1, 12, 4})}, {{"hidden_size", 4}}),
         streams()},
        {"end padding on the time axis looks ahead",
         M(x4).node("Pad", {X(), I({0, 0, 0, 0, 0, 0, 1, 0})}).node("Conv", {P(), W({5, 4, 2, 1})}),
         streams(1)},
        {"shift of two frames ahead", M(x4).node("Pad", {X(), I({0, 0, -2, 0, 0, 0, 2, 0})}), streams(2)},
        {"reflect at the end of the time axis",
         M(x4).node("Pad", {X(), I({0, 0, 0, 0, 0, 0, 2, 0})}, {{"mode", "reflect"}}), streams()},
        {"non-zero value at the start of the time axis",
         M(x4).node("Pad", {X(), I({0, 0, 1, 0, 0, 0, 0, 0}), F(0.5f)}), refused("n0", "zeros")},
        {"edge at the start of the time axis",
         M(x4).node("Pad", {X(), I({0, 0, 1, 0, 0, 0, 0, 0})}, {{"mode", "edge"}}), refused("n0", "zeros")},
    });
}

// Checks how look-ahead adds up across a graph. Along a chain it is summed: two centred kernels of
// 3 need one frame each, 1 + 1 = 2. Where branches meet, or where outputs differ, the largest one
// counts, and the less delayed branch has to be held back to line up with the other.
TEST(OperatorForms, LookAhead) {
    // In the first row the shift needs two future frames, and the second Pad adds the two past
    // frames that time kernel 3 reaches, so the total stays 2. The Slice from frame 3 gives 3, and
    // the convolution after it covers its own reach with padding of 2. Adding a frame shifted by
    // one to the present frame gives 1. For the outputs Out(0) and Out(1), which need 2 and 0
    // frames, the plan reports 2. Nine frames are refused, with the count in the message.
    check({
        {"shifted input before causal convolutions",
         M(x4)
             .node("Pad", {X(), I({0, 0, -2, 0, 0, 0, 2, 0})})
             .node("Pad", {P(), I({0, 0, 2, 1, 0, 0, 0, 1})})
             .node("Conv", {P(), W({5, 4, 3, 3})})
             .node("Relu", {P()}),
         streams(2)},
        {"look-ahead and a present frame added",
         M(x4).node("Pad", {X(), I({0, 0, -1, 0, 0, 0, 1, 0})}).node("Add", {P(), X()}), streams(1)},
        {"outputs of different look-ahead",
         M(x4).node("Pad", {X(), I({0, 0, -2, 0, 0, 0, 2, 0})}).node("Neg", {X()}).outputs({Out(0), Out(1)}),
         streams(2)},
        {"look-ahead before a recurrence",
         M({S, 1, 6})
             .node("Pad", {X(), I({-1, 0, 0, 1, 0, 0})})
             .node("GRU", {P(), W({1, 12, 6}), W({1, 12, 4}), W({1, 24})}, {{"hidden_size", 4}}),
         streams(1)},
        {"look-ahead before a causal convolution's own padding",
         M(x4)
             .node("Slice", {X(), I({3}), I({kEnd}), I({2})})
             .node("Conv", {P(), W({5, 4, 3, 1}), W({5})}, {{"pads", {2, 0, 0, 0}}}),
         streams(3)},
        {"look-ahead of a centred time kernel after a delay",
         M(x4)
             .node("Conv", {X(), W({4, 4, 3, 1})}, {{"pads", {1, 0, 1, 0}}})
             .node("Conv", {P(), W({4, 4, 3, 1})}, {{"pads", {1, 0, 1, 0}}}),
         streams(2)},
        {"look-ahead of nine frames", M(x4).node("Pad", {X(), I({0, 0, -9, 0, 0, 0, 9, 0})}),
         refused("n0", "looks ahead 9 frames")},
    });
}

// Operators that reorder or regroup data stream as long as each frame stays whole and in order.
// Time may move to another position, as under Transpose, but it may not be merged with another
// axis, reversed, tiled, split, or indexed by fixed positions. A bound counted from the end of the
// sequence, or a fixed end frame, has no meaning while frames are still arriving; the end at frame
// 100 is refused although the test sequence has only 12 frames.
TEST(OperatorForms, DataMovement) {
    // Dropping the first frame makes output t the input t + 1, so that Slice has a delay of 1,
    // while dropping the last frame leaves the others where they are. The backward Slice over
    // frequency takes bins 5, 3 and 1, with its end of -100 clamped. In the Reshape {0, 0, -1, 3,
    // 2} the zeros copy batch and channels and 3 * 2 uses up the 6 bins, so the -1 is exactly
    // time. In the last row Where is n1, but the refusal has to name n0, the Greater that computes
    // the condition.
    check({
        {"Slice with a negative step on the frequency axis",
         M(x4).node("Slice", {X(), I({-1}), I({-100}), I({3}), I({-2})}), streams()},
        {"Slice without axes", M(x4).node("Slice", {X(), I({0, 1, 0, 2}), I({1, 3, kEnd, 5})}), streams()},
        {"Slice as attributes (opset 9)",
         M(x4, 9).node("Slice", {X()}, {{"starts", {1}}, {"ends", {5}}, {"axes", {3}}}), streams()},
        {"Slice of the whole time axis", M(x4).node("Slice", {X(), I({0}), I({kEnd}), I({2})}), streams()},
        {"Slice dropping the first frame looks ahead", M(x4).node("Slice", {X(), I({1}), I({kEnd}), I({2})}),
         streams(1)},
        {"Slice dropping the last frame", M(x4).node("Slice", {X(), I({0}), I({-1}), I({2})}), streams()},
        {"Slice with a time step 2", M(x4).node("Slice", {X(), I({0}), I({kEnd}), I({2}), I({2})}),
         refused("n0", "slice with step 2 over the streaming axis")},
        {"Slice reversing time", M(x4).node("Slice", {X(), I({-1}), I({-kEnd}), I({2}), I({-1})}),
         refused("n0", "over the streaming axis")},
        {"Slice of the last frames", M(x4).node("Slice", {X(), I({-2}), I({kEnd}), I({2})}),
         refused("n0", "slice over the streaming axis")},
        {"Slice ending at a fixed frame", M(x4).node("Slice", {X(), I({0}), I({100}), I({2})}),
         refused("n0", "slice over the streaming axis")},
        {"Transpose moving time", M(x4).node("Transpose", {X()}, {{"perm", {0, 2, 3, 1}}}), streams()},
        {"Transpose without perm", M(x4).node("Transpose", {X()}), streams()},
        {"Transpose of a plane of odd sizes",
         M({1, 5, S, 7}).node("Transpose", {X()}, {{"perm", {0, 2, 3, 1}}}), streams()},
        {"Reshape with 0 and -1", M(x4).node("Reshape", {X(), I({0, 0, -1, 3, 2})}), streams()},
        {"Reshape with allowzero", M(x4, 14).node("Reshape", {X(), I({1, 4, -1, 6})}, {{"allowzero", 1}}),
         streams()},
        {"Reshape merging time with features", M({1, S, 4}).node("Reshape", {X(), I({1, -1})}),
         refused("n0", "streaming axis")},
        {"Flatten after time", M({1, S, 4, 6}).node("Flatten", {X()}, {{"axis", 2}}), streams()},
        {"Flatten merging channels with time", M(x4).node("Flatten", {X()}, {{"axis", 3}}),
         refused("n0", "streaming axis")},
        {"Squeeze and Unsqueeze with axes attributes (opset 11)",
         M(x4, 11).node("Unsqueeze", {X()}, {{"axes", {-1}}}).node("Squeeze", {P()}, {{"axes", {0}}}),
         streams()},
        {"Squeeze and Unsqueeze with axes inputs",
         M(x4).node("Unsqueeze", {X(), I({0, 5})}).node("Squeeze", {P(), I({-1})}), streams()},
        {"Squeeze without axes", M(x4).node("Squeeze", {X()}).node("Transpose", {P()}, {{"perm", {1, 0, 2}}}),
         streams()},
        {"Gather of a negative index", M(x4).node("Gather", {X(), I({0, -1, 2})}, {{"axis", 3}}), streams()},
        {"Gather of a scalar index", M(x4).node("Gather", {X(), I({2}, {})}, {{"axis", 1}}), streams()},
        {"Gather of a 2-D index", M(x4).node("Gather", {X(), I({0, 1, 3, 2}, {2, 2})}, {{"axis", 3}}),
         streams()},
        {"Gather along time", M(x4).node("Gather", {X(), I({0})}, {{"axis", 2}}),
         refused("n0", "along the streaming axis")},
        {"Concat of two time inputs", M(x4, {1, 2, S, 6}).node("Concat", {X(), X(1)}, {{"axis", 1}}),
         streams()},
        {"Concat of three along frequency",
         M(x4, {1, 4, S, 2}).node("Concat", {X(1), X(), X(1)}, {{"axis", -1}}), streams()},
        {"Concat along time", M(x4).node("Concat", {X(), X()}, {{"axis", 2}}),
         refused("n0", "along the streaming axis")},
        {"Split by an attribute (opset 11)",
         M(x4, 11).node("Split", {X()}, {{"axis", 3}, {"split", {2, 4}}}, 2), streams()},
        {"Split by an input", M(x4).node("Split", {X(), I({1, 5})}, {{"axis", -1}}, 2), streams()},
        {"Split in equal parts", M(x4).node("Split", {X()}, {{"axis", 1}}, 2), streams()},
        {"Split by num_outputs (opset 18)",
         M(x4, 18).node("Split", {X()}, {{"axis", 3}, {"num_outputs", 3}}, 3), streams()},
        {"Split along time", M(x4).node("Split", {X()}, {{"axis", 2}}, 2), refused("n0", "split")},
        {"Expand", M({1, 1, S, 6}).node("Expand", {X(), I({2, 3, 1, 1, 6})}), streams()},
        {"Tile", M(x4).node("Tile", {X(), I({1, 2, 1, 2})}), streams()},
        {"Tile along time", M(x4).node("Tile", {X(), I({1, 1, 2, 1})}),
         refused("n0", "tiling along the streaming axis")},
        {"Where of a constant condition", M(x4).node("Where", {B({1, 0, 0, 1, 1, 0}, {6}), X(), F(0.5f)}),
         streams()},
        {"Where of a computed condition",
         M(x4).node("Greater", {X(), F(0.0f)}).node("Where", {P(), X(), F(0.0f)}),
         refused("n0", "computed at run time")},
    });
}

// Element-wise operators work within a frame, and so do reductions and Softmax as long as time is
// not among their axes. ReduceMean without axes covers all of them, time included, and is refused.
// Some inputs are kept in the domain of the operator: Abs precedes Pow with exponent 1.5, Abs plus
// 0.1 precedes Sqrt and Log, and the BatchNormalization variances are fixed positive numbers,
// because random ones may be negative. PRelu and CumSum stand for operators that onnxruntime runs
// and the engine does not support.
TEST(OperatorForms, ElementWiseAndReductions) {
    // The last row refers to nodes by number, so inserting one means renumbering each Out after
    // it. Its shapes also depend on each other. n15 appends the channel maximum as a fifth
    // channel, and Range gives 0, 2, 4, so Gather picks three channels including the appended one.
    // Split cuts the 6 bins into 2 and 4; the Slice takes bins 3 and 1 of the second part, and n18
    // joins them to the first part for 4 bins. The row for noop_with_empty_axes compares with
    // Identity, since with no axes given the sum leaves its input unchanged.
    check({
        {"Add with per-channel broadcasting", M(x4).node("Add", {X(), W({4, 1, 1})}), streams()},
        {"Sub of a scalar", M(x4).node("Sub", {F(1.0f), X()}), streams()},
        {"Mul of two time inputs", M(x4, {1, 1, S, 6}).node("Mul", {X(), X(1)}), streams()},
        {"Div by a row", M(x4).node("Div", {X(), F({2, 3, 4, 5, 6, 7}, {6})}), streams()},
        {"Pow", M(x4).node("Abs", {X()}).node("Pow", {P(), F(1.5f)}), streams()},
        {"Max and Min", M(x4).node("Max", {X(), F(-0.2f)}).node("Min", {P(), W({1, 4, 1, 6})}), streams()},
        {"Relu, Sigmoid, Tanh", M(x4).node("Relu", {X()}).node("Sigmoid", {P()}).node("Tanh", {P()}),
         streams()},
        {"LeakyRelu, Elu, HardSigmoid with their attributes",
         M(x4)
             .node("LeakyRelu", {X()}, {{"alpha", 0.3}})
             .node("Elu", {P()}, {{"alpha", 0.7}})
             .node("HardSigmoid", {P()}, {{"alpha", 0.3}, {"beta", 0.4}}),
         streams()},
        {"Softplus, Erf, Exp, Neg",
         M(x4).node("Softplus", {X()}).node("Erf", {P()}).node("Exp", {P()}).node("Neg", {P()}), streams()},
        {"Sqrt, Log, Reciprocal",
         M(x4)
             .node("Abs", {X()})
             .node("Add", {P(), F(0.1f)})
             .node("Sqrt", {P()})
             .node("Log", {P()})
             .node("Reciprocal", {P()}),
         streams()},
        {"Floor, Ceil, Sin, Cos",
         M(x4)
             .node("Floor", {X()})
             .node("Ceil", {X()})
             .node("Sin", {X()})
             .node("Cos", {P()})
             .outputs({Out(0), Out(1), Out(3)}),
         streams()},
        {"Clip with attributes (opset 6)", M(x4, 6).node("Clip", {X()}, {{"min", -0.3}, {"max", 0.4}}),
         streams()},
        {"Clip with a minimum input only", M(x4).node("Clip", {X(), F(-0.3f)}), streams()},
        {"Clip with a maximum input only", M(x4).node("Clip", {X(), none(), F(0.2f)}), streams()},
        {"BatchNormalization alone",
         M(x4).node("BatchNormalization", {X(), W({4}), W({4}), W({4}), F({1, 2, 0.5, 0.25}, {4})},
                    {{"epsilon", 0.01}}),
         streams()},
        {"Cast to float", M(x4).node("Cast", {X()}, {{"to", 1}}), streams()},
        {"Softmax on the last axis", M(x4).node("Softmax", {X()}), streams()},
        {"Softmax on the channel axis", M(x4).node("Softmax", {X()}, {{"axis", 1}}), streams()},
        {"Softmax over flattened axes (opset 11)", M({1, S, 4}, 11).node("Softmax", {X()}, {{"axis", 2}}),
         streams()},
        {"Softmax over time", M(x4).node("Softmax", {X()}, {{"axis", 2}}), refused("n0", "streaming axis")},
        {"ReduceMean with axes attribute", M(x4).node("ReduceMean", {X()}, {{"axes", {1, 3}}}), streams()},
        {"ReduceSum with axes input, keepdims 0", M(x4).node("ReduceSum", {X(), I({-1})}, {{"keepdims", 0}}),
         streams()},
        {"ReduceMax with axes input (opset 18)", M(x4, 18).node("ReduceMax", {X(), I({1})}), streams()},
        {"ReduceMin, ReduceProd, ReduceSumSquare, ReduceL2",
         M(x4)
             .node("ReduceMin", {X()}, {{"axes", {3}}})
             .node("ReduceProd", {X()}, {{"axes", {1}}, {"keepdims", 1}})
             .node("ReduceSumSquare", {P()}, {{"axes", {1}}})
             .node("ReduceL2", {P()}, {{"axes", {3}}})
             .outputs({Out(0), Out(3)}),
         streams()},
        {"ReduceSum with no axes and noop_with_empty_axes",
         M(x4).node("ReduceSum", {X()}, {{"noop_with_empty_axes", 1}}), streams(),
         M(x4).node("Identity", {X()})},
        {"ReduceMean over time", M(x4).node("ReduceMean", {X()}, {{"axes", {2}}}),
         refused("n0", "reduction over the streaming axis")},
        {"ReduceMean over all axes", M(x4).node("ReduceMean", {X()}),
         refused("n0", "reduction over the streaming axis")},
        {"PRelu", M(x4).node("PRelu", {X(), W({4, 1, 1})}), refused("n0", "not supported")},
        {"CumSum over time", M(x4).node("CumSum", {X(), I({2}, {})}), refused("n0", "not supported")},
        // constants folded through Constant, Range and Gather; selections, reductions and splits
        {"an element-wise chain",
         M(x4)
             .node("Constant", {}, {{"value_float", 2.0}})  // n0
             .node("Pow", {X(), P()})
             .node("Add", {P(), F(0.5f)})
             .node("Sqrt", {P()})                                        // n1-n3
             .node("Div", {P(), F({1.5, 0.7, 2.0, 0.9}, {1, 4, 1, 1})})  // n4
             .node("ReduceMean", {X()}, {{"axes", {3}}})
             .node("Sub", {X(), P()})                 // n5, n6
             .node("Clip", {P(), F(-0.4f), F(0.6f)})  // n7
             .node("ReduceSum", {X(), I({1})})
             .node("Expand", {P(), I({1, 4, 1, 6})})                             // n8, n9
             .node("Where", {B({1, 0, 0, 1, 1, 0}, {1, 1, 1, 6}), Out(7), P()})  // n10
             .node("Sigmoid", {Out(4)})
             .node("Tanh", {Out(10)})
             .node("Mul", {Out(11), P()})  // n11-n13
             .node("ReduceMax", {P()}, {{"axes", {1}}})
             .node("Concat", {Out(13), P()}, {{"axis", 1}})                    // n14, n15
             .node("Split", {P(), I({2, 4})}, {{"axis", 3}}, 2)                // n16
             .node("Slice", {Out(16, 1), I({3}), I({-100}), I({3}), I({-2})})  // n17
             .node("Concat", {Out(16), P()}, {{"axis", 3}})                    // n18
             .node("Range", {I({0}, {}), I({5}, {}), I({2}, {})})
             .node("Gather", {Out(18), P()}, {{"axis", 1}})
             .node("Softmax", {P()}, {{"axis", 3}}),
         streams()},
    });
}

}  // namespace
