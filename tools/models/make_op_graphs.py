#!/usr/bin/python3
"""Makes the small operator graphs the engine's tests stream and check against onnxruntime.

    /usr/bin/python3 tools/models/make_op_graphs.py OUT_DIR

Every graph has inputs whose time axis is the symbolic dim "S". Files named ok_*.onnx must stream
and match onnxruntime frame by frame; files named bad_*.onnx must be refused at construction, with
the message naming the node "bad_node".
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(3)


def rnd(*shape, scale=0.5):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


class G:
    def __init__(self, opset=17):
        self.nodes, self.inits, self.opset, self.k = [], [], opset, 0

    def c(self, arr):
        self.k += 1
        name = f"c{self.k}"
        self.inits.append(numpy_helper.from_array(np.asarray(arr), name))
        return name

    def ints(self, v):
        return self.c(np.asarray(v, np.int64))

    def op(self, op, ins, n_out=1, name=None, **attrs):
        self.k += 1
        name = name or f"{op}_{self.k}"
        outs = [f"{name}_o{j}" for j in range(n_out)]
        self.nodes.append(helper.make_node(op, ins, outs, name=name, **attrs))
        return outs if n_out > 1 else outs[0]

    def save(self, path, inputs, out, out_shape=None):
        self.nodes.append(helper.make_node("Identity", [out], ["out"], name="out_identity"))
        graph = helper.make_graph(
            self.nodes, os.path.basename(path),
            [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
            [helper.make_value_info("out", helper.make_tensor_type_proto(TensorProto.FLOAT, out_shape))],
            initializer=self.inits)
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", self.opset)])
        m.ir_version = 8
        # the output's shape is left to inference; check the graph with it filled in
        onnx.checker.check_model(onnx.shape_inference.infer_shapes(m, strict_mode=True))
        onnx.save(m, path)


def recurrences(d):
    # LSTM with peepholes and non-zero initial states (they hold for the first step only)
    g = G()
    x = g.op("Transpose", ["x"], perm=[1, 0, 2])
    H = 5
    y, _, _ = g.op("LSTM", [x, g.c(rnd(1, 4 * H, 6)), g.c(rnd(1, 4 * H, H)), g.c(rnd(1, 8 * H)), "",
                            g.c(rnd(1, 1, H)), g.c(rnd(1, 1, H)), g.c(rnd(1, 3 * H))], n_out=3, hidden_size=H)
    g.save(f"{d}/ok_lstm.onnx", [("x", [1, "S", 6])], g.op("Transpose", [g.op("Squeeze", [y, g.ints([1])])], perm=[1, 0, 2]))
    # RNN, non-zero initial state
    g = G()
    x = g.op("Transpose", ["x"], perm=[1, 0, 2])
    y, _ = g.op("RNN", [x, g.c(rnd(1, 4, 6)), g.c(rnd(1, 4, 4)), g.c(rnd(1, 8)), "", g.c(rnd(1, 1, 4))], n_out=2, hidden_size=4)
    g.save(f"{d}/ok_rnn.onnx", [("x", [1, "S", 6])], y)
    # two GRUs (reset gate after and before the linear map)
    g = G()
    x = g.op("Transpose", ["x"], perm=[1, 0, 2])
    yh = g.op("GRU", [x, g.c(rnd(1, 9, 6)), g.c(rnd(1, 9, 3)), g.c(rnd(1, 18))], hidden_size=3, linear_before_reset=0)
    y = g.op("GRU", [x, g.c(rnd(1, 9, 6)), g.c(rnd(1, 9, 3)), g.c(rnd(1, 18))], hidden_size=3, linear_before_reset=1)
    g.save(f"{d}/ok_gru_gates.onnx", [("x", [1, "S", 6])], g.op("Mul", [y, yh]))


def convolutions(d):
    # 1-D dilated causal convolution (own pads) then a 2-D one fed by a zero Pad with explicit pads
    g = G()
    a = g.op("Conv", ["x", g.c(rnd(4, 3, 3)), g.c(rnd(4))], kernel_shape=[3], dilations=[2], pads=[4, 0])
    a = g.op("Unsqueeze", [a, g.ints([3])])                                      # [1, 4, S, 1]
    a = g.op("Pad", [a, g.ints([0, 0, 6, 0, 0, 0, 0, 0])], mode="constant")      # 6 zero frames before
    a = g.op("Conv", [a, g.c(rnd(6, 2, 4, 1))], kernel_shape=[4, 1], dilations=[2, 1], group=2)
    g.save(f"{d}/ok_conv_dilated.onnx", [("x", [1, 3, "S"])], a)
    # grouped conv with frequency stride, then a grouped transposed conv with output padding
    g = G()
    a = g.op("Conv", ["x", g.c(rnd(6, 2, 2, 3))], kernel_shape=[2, 3], strides=[1, 2], pads=[1, 1, 0, 1], group=2)
    a = g.op("ConvTranspose", [a, g.c(rnd(6, 2, 1, 3)), g.c(rnd(4))], kernel_shape=[1, 3], strides=[1, 2],
             pads=[0, 1, 0, 1], output_padding=[0, 1], group=2)
    a = g.op("LeakyRelu", [a], alpha=0.2)
    # a batch normalisation that follows no convolution runs on its own
    a = g.op("BatchNormalization", [a, g.c(rnd(4) + 1), g.c(rnd(4)), g.c(rnd(4)), g.c(np.abs(rnd(4)) + 0.5)], epsilon=1e-3)
    g.save(f"{d}/ok_conv_grouped.onnx", [("x", [1, 4, "S", 8])], a)


def elementwise(d):
    g = G()
    x = "x"                                                                     # [1, 4, S, 6]
    two = g.op("Constant", [], value=numpy_helper.from_array(np.float32(2.0)))
    a = g.op("Pow", [x, two])
    a = g.op("Sqrt", [g.op("Add", [a, g.c(np.float32(0.5))])])
    a = g.op("Div", [a, g.c(rnd(1, 4, 1, 1, scale=1) ** 2 + 0.5)])
    b = g.op("Sub", [x, g.op("ReduceMean", [x], axes=[3], keepdims=1)])
    b = g.op("Clip", [b, g.c(np.float32(-0.4)), g.c(np.float32(0.6))])
    c = g.op("ReduceSum", [x, g.ints([1])], keepdims=1)                          # [1, 1, S, 6]
    c = g.op("Expand", [c, g.ints([1, 4, 1, 6])])
    cond = g.c(rng.random((1, 4, 1, 6)) > 0.5)
    e = g.op("Where", [cond, b, c])
    f = g.op("Mul", [g.op("Sigmoid", [a]), g.op("Tanh", [e])])
    mx = g.op("ReduceMax", [f], axes=[1], keepdims=1)
    f = g.op("Concat", [f, mx], axis=1)                                          # [1, 5, S, 6]
    s1, s2 = g.op("Split", [f, g.ints([2, 4])], n_out=2, axis=3)
    s2 = g.op("Slice", [s2, g.ints([3]), g.ints([-100]), g.ints([3]), g.ints([-2])])  # freq 3, 1
    f = g.op("Concat", [s1, s2], axis=3)                                         # [1, 5, S, 4]
    f = g.op("Gather", [f, g.op("Range", [g.c(np.int64(0)), g.c(np.int64(5)), g.c(np.int64(2))])], axis=1)
    f = g.op("Softmax", [f], axis=3)
    f = g.op("Cast", [f], to=TensorProto.FLOAT)
    g.save(f"{d}/ok_elementwise.onnx", [("x", [1, 4, "S", 6])], f)


def products(d):
    # Gemm over [S, F]; MatMul broadcast over leading axes; Einsum with an ellipsis
    g = G()
    a = g.op("Gemm", ["x", g.c(rnd(5, 6)), g.c(rnd(5))], transB=1, alpha=0.5, beta=2.0)   # [S, 5]
    a = g.op("Flatten", [g.op("Unsqueeze", [a, g.ints([0])])], axis=2)                     # [1·S, 5]
    g.save(f"{d}/ok_gemm.onnx", [("x", ["S", 6])], a)
    g = G()
    a = g.op("Reshape", ["x", g.ints([1, -1, 4, 1, 3])])                                  # [1, S, 4, 1, 3]
    a = g.op("MatMul", [a, g.c(rnd(4, 3, 2))])                                             # [1, S, 4, 1, 2]
    a = g.op("Reshape", [a, g.ints([1, -1, 8])])
    b = g.op("Einsum", ["x", g.c(rnd(12, 8))], equation="...i,ij->...j")
    b = g.op("Einsum", [g.op("Reshape", [b, g.ints([1, -1, 2, 4])]), g.c(rnd(2, 4, 4))], equation="btgi,gih->btgh")
    a = g.op("Add", [a, g.op("Reshape", [b, g.ints([1, -1, 8])])])
    g.save(f"{d}/ok_matmul.onnx", [("x", [1, "S", 12])], a)


def refused(d):
    def simple(name, build, shape=(1, 2, "S", 4)):
        g = G()
        g.save(f"{d}/bad_{name}.onnx", [("x", list(shape))], build(g))

    simple("pad_end", lambda g: g.op("Conv", [g.op("Pad", ["x", g.ints([0, 0, 1, 0, 0, 0, 1, 0])], name="bad_node"),
                                              g.c(rnd(2, 2, 3, 1))], kernel_shape=[3, 1]))
    simple("pad_negative", lambda g: g.op("Pad", ["x", g.ints([0, 0, -1, 0, 0, 0, 0, 0])], name="bad_node"))
    simple("conv_centred", lambda g: g.op("Conv", ["x", g.c(rnd(2, 2, 3, 1))], kernel_shape=[3, 1], pads=[1, 0, 1, 0],
                                          name="bad_node"))
    simple("conv_time_stride", lambda g: g.op("Conv", ["x", g.c(rnd(2, 2, 1, 1))], kernel_shape=[1, 1], strides=[2, 1],
                                              name="bad_node"))
    simple("slice_time", lambda g: g.op("Slice", ["x", g.ints([1]), g.ints([1 << 40]), g.ints([2])], name="bad_node"))
    simple("concat_time", lambda g: g.op("Concat", ["x", "x"], axis=2, name="bad_node"))
    simple("reduce_time", lambda g: g.op("ReduceMean", ["x"], axes=[2], keepdims=1, name="bad_node"))
    simple("unsupported_op", lambda g: g.op("CumSum", ["x", g.c(np.int64(3))], name="bad_node"))
    simple("bidirectional", lambda g: g.op("GRU", [g.op("Transpose", ["x"], perm=[1, 0, 2]), g.c(rnd(2, 9, 4)),
                                                   g.c(rnd(2, 9, 3))], hidden_size=3, direction="bidirectional",
                                           name="bad_node"), shape=(1, "S", 4))
    # the final state of a whole sequence is not known before its end
    simple("final_state", lambda g: g.op("GRU", [g.op("Transpose", ["x"], perm=[1, 0, 2]), g.c(rnd(1, 9, 4)),
                                                 g.c(rnd(1, 9, 3))], n_out=2, hidden_size=3, name="bad_node")[1],
           shape=(1, "S", 4))


def unreadable(d):
    # weights stored outside the model file
    g = G()
    w = numpy_helper.from_array(rnd(2, 2, 1, 1), "bad_weight")
    w.ClearField("raw_data")
    w.data_location = TensorProto.EXTERNAL
    w.external_data.add(key="location", value="weights.bin")
    g.inits.append(w)
    out = g.op("Conv", ["x", "bad_weight"], kernel_shape=[1, 1])
    g.nodes.append(helper.make_node("Identity", [out], ["out"], name="out_identity"))
    graph = helper.make_graph(g.nodes, "external", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2, "S", 4])],
                              [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 2, "S", 4])], initializer=g.inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    with open(f"{d}/bad_external_data.onnx", "wb") as f:
        f.write(m.SerializeToString())
    # a node with a subgraph
    g = G()
    branch = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "branch", [],
                               [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)])
    out = g.op("If", [g.c(np.array(True))], then_branch=branch, else_branch=branch, name="bad_node")
    g.nodes.append(helper.make_node("Identity", [out], ["out"], name="out_identity"))
    graph = helper.make_graph(g.nodes, "subgraph", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2, "S", 4])],
                              [helper.make_tensor_value_info("out", TensorProto.FLOAT, None)], initializer=g.inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    with open(f"{d}/bad_subgraph.onnx", "wb") as f:
        f.write(m.SerializeToString())


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    recurrences(d)
    convolutions(d)
    elementwise(d)
    products(d)
    refused(d)
    unreadable(d)


if __name__ == "__main__":
    main()
