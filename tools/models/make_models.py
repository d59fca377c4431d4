#!/usr/bin/python3
"""Makes model archives of the DeepFilterNet3 layout for tests and benchmarks.

    /usr/bin/python3 tools/models/make_models.py --kind tiny|unity|full [--seed N] [--lsnr DB] OUT.tar.gz
    unity variants: [--tap T] [--band-gain BAND:GAIN] [--encoder-lookahead FRAMES]

The archive holds "enc.onnx", "erb_dec.onnx", "df_dec.onnx", "config.ini" and "version.txt".
Graphs are built directly with onnx.helper and follow the architecture's building blocks (causally
padded convolutions, separable and grouped convolutions, transposed convolutions, grouped linear
layers, GRUs) and the node patterns a PyTorch export emits for them (pad amounts computed through
Shape/ConstantOfShape/Concat/Reshape/Slice/Transpose/Cast, GRU initial states from the input shape,
reshape targets gathered from Shape).

tiny : small random-weight networks of the same structure, for tests.
unity: the same structure, but the networks output a fixed local SNR, ERB gains of exactly 1 and
       deep-filter coefficients whose only non-zero tap passes the time-aligned spectrum, so the
       library's output is its input delayed. --tap moves the passing deep-filter tap, --band-gain
       makes one ERB band's gain GAIN, and --encoder-lookahead shifts the encoder's inputs FRAMES
       ahead (padded at the end), so that the encoder graph itself looks ahead.
full : the published layer sizes (conv_ch 64, embedding 512, GRU hidden 256, nb_erb 32, nb_df 96,
       df_order 5) with seeded random weights, for benchmarks.
"""
import argparse
import io
import math
import tarfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIZES = {
    "tiny": dict(conv_ch=8, nb_erb=16, nb_df=16, emb_hidden=16, df_hidden=16, lin_groups=4, df_order=5),
    "unity": dict(conv_ch=8, nb_erb=16, nb_df=16, emb_hidden=16, df_hidden=16, lin_groups=4, df_order=5),
    "full": dict(conv_ch=64, nb_erb=32, nb_df=96, emb_hidden=256, df_hidden=256, lin_groups=16, df_order=5),
}
CONV_LOOKAHEAD = 2
DF_LOOKAHEAD = 2
LSNR_MIN, LSNR_MAX = -15.0, 35.0


class Builder:
    """Collects nodes and initializers of one graph; names follow the exporter's Op_N style."""

    def __init__(self, rng, opset, unity=False):
        self.rng, self.opset, self.unity = rng, opset, unity
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, op):
        self.count += 1
        return f"{op}_{self.count}"

    def op(self, op, inputs, n_out=1, **attrs):
        name = self.name(op)
        outs = [f"{name}_out{k}" if n_out > 1 else f"{name}_out" for k in range(n_out)]
        self.nodes.append(helper.make_node(op, inputs, outs, name=name, **attrs))
        return outs if n_out > 1 else outs[0]

    def const(self, arr, prefix="c"):
        name = self.name(prefix)
        self.inits.append(numpy_helper.from_array(np.asarray(arr), name))
        return name

    def ints(self, values):
        return self.const(np.asarray(values, dtype=np.int64), "ints")

    def weight(self, shape, fan_in):
        w = self.rng.standard_normal(shape).astype(np.float32) * np.float32(1.0 / math.sqrt(max(1, fan_in)))
        return self.const(w, "w")

    # ---- opset-dependent forms
    def unsqueeze(self, x, axes):
        if self.opset >= 13:
            return self.op("Unsqueeze", [x, self.ints(axes)])
        return self.op("Unsqueeze", [x], axes=axes)

    def squeeze(self, x, axes):
        if self.opset >= 13:
            return self.op("Squeeze", [x, self.ints(axes)])
        return self.op("Squeeze", [x], axes=axes)

    # ---- exporter patterns
    def torch_pad(self, x, pads_last_first):
        """F.pad(x, pads) as the exporter writes it: the amounts are built in-graph from the
        (last dim first) torch list through ConstantOfShape, Concat, Reshape, Slice(-1), Transpose, Cast."""
        rank = 4
        pad = self.ints(pads_last_first)
        ext = self.ints([2 * rank - len(pads_last_first)])
        zeros = self.op("ConstantOfShape", [ext], value=numpy_helper.from_array(np.zeros(1, np.int64)))
        allp = self.op("Concat", [pad, zeros], axis=0)
        pairs = self.op("Reshape", [allp, self.ints([-1, 2])])
        flipped = self.op("Slice", [pairs, self.ints([-1]), self.ints([-(2 ** 63) + 1]), self.ints([0]), self.ints([-1])])
        tr = self.op("Transpose", [flipped], perm=[1, 0])
        flat = self.op("Reshape", [tr, self.ints([-1])])
        amounts = self.op("Cast", [flat], to=TensorProto.INT64)
        return self.op("Pad", [x, amounts, self.const(np.array(0.0, np.float32), "padv")], mode="constant")

    def shape_dim(self, x, axis):
        return self.unsqueeze(self.op("Gather", [self.op("Shape", [x]), self.const(np.array(axis, np.int64), "idx")], axis=0), [0])

    def flatten_time(self, x):
        """[b, t, f, c] → [b, t, f·c] with the target gathered from Shape, as a view(b, t, -1) exports."""
        target = self.op("Concat", [self.shape_dim(x, 0), self.shape_dim(x, 1), self.ints([-1])], axis=0)
        return self.op("Reshape", [x, target])

    # ---- layers
    def batchnorm(self, x, ch, shift=None):
        scale = (1.0 + 0.1 * self.rng.standard_normal(ch)).astype(np.float32)
        bias = (0.1 * self.rng.standard_normal(ch)).astype(np.float32) if shift is None else np.asarray(shift, np.float32)
        mean = (0.1 * self.rng.standard_normal(ch)).astype(np.float32)
        var = (1.0 + 0.1 * np.abs(self.rng.standard_normal(ch))).astype(np.float32)
        if shift is not None:
            scale[:] = 1.0
            mean[:] = 0.0
            var[:] = 1.0 - 1e-5
        return self.op("BatchNormalization", [x, self.const(scale), self.const(bias), self.const(mean), self.const(var)],
                       epsilon=1e-5)

    def conv(self, x, cin, cout, k, fstride=1, groups=1, pads=None, bias=False, zero=False):
        kt, kf = k
        if pads is None:
            pads = [0, kf // 2, 0, kf // 2]
        w = self.const(np.zeros((cout, cin // groups, kt, kf), np.float32), "w") if zero else \
            self.weight((cout, cin // groups, kt, kf), cin // groups * kt * kf)
        ins = [x, w] + ([self.const((0.1 * self.rng.standard_normal(cout)).astype(np.float32))] if bias else [])
        return self.op("Conv", ins, kernel_shape=[kt, kf], strides=[1, fstride], pads=pads, group=groups, dilations=[1, 1])

    def conv_norm_act(self, x, cin, cout, k, fstride=1, separable=False, act="Relu", causal="pad", shift=None, zero=False):
        """Causal in time: kernel kt is preceded by kt-1 zero frames, either through an exported Pad
        or through the convolution's own padding."""
        kt, kf = k
        if kt > 1 and causal == "pad":
            x = self.torch_pad(x, [0, 0, kt - 1, 0])
            pads = [0, kf // 2, 0, kf // 2]
        else:
            pads = [kt - 1, kf // 2, 0, kf // 2]
        if separable and math.gcd(cin, cout) > 1:
            g = math.gcd(cin, cout)
            x = self.op("Conv", [x, self.weight((cout, cin // g, kt, kf), cin // g * kt * kf)], kernel_shape=[kt, kf],
                        strides=[1, fstride], pads=pads, group=g)
            x = self.conv(x, cout, cout, (1, 1), pads=[0, 0, 0, 0], zero=zero)
        else:
            w = self.const(np.zeros((cout, cin, kt, kf), np.float32), "w") if zero else \
                self.weight((cout, cin, kt, kf), cin * kt * kf)
            x = self.op("Conv", [x, w], kernel_shape=[kt, kf], strides=[1, fstride], pads=pads)
        x = self.batchnorm(x, cout, shift)
        return self.op(act, [x]) if act else x

    def conv_transpose_norm_act(self, x, ch, fstride=2):
        w = self.weight((ch, 1, 1, 3), 3)
        x = self.op("ConvTranspose", [x, w], kernel_shape=[1, 3], strides=[1, fstride], pads=[0, 1, 0, 1],
                    output_padding=[0, fstride - 1], group=ch)
        x = self.conv(x, ch, ch, (1, 1), pads=[0, 0, 0, 0])
        return self.op("Relu", [self.batchnorm(x, ch)])

    def grouped_linear(self, x, din, dout, groups, form="matmul", zero=False):
        """[b, t, din] → [b, t, dout] with `groups` independent blocks."""
        gi, go = din // groups, dout // groups
        w = np.zeros((groups, gi, go), np.float32) if zero else \
            (self.rng.standard_normal((groups, gi, go)) / math.sqrt(gi)).astype(np.float32)
        target = self.op("Concat", [self.shape_dim(x, 0), self.shape_dim(x, 1), self.ints([groups, gi])], axis=0)
        xg = self.op("Reshape", [x, target])
        if form == "einsum" and self.opset >= 12:
            y = self.op("Einsum", [xg, self.const(w)], equation="btgi,gih->btgh")
        else:
            xg = self.unsqueeze(xg, [3])                       # [b, t, g, 1, gi]
            y = self.op("MatMul", [xg, self.const(w)])          # [b, t, g, 1, go]
            y = self.squeeze(y, [3])
        return self.flatten_time(y)

    def gru(self, x, din, hidden, lbr=1, zero=False):
        """batch-first GRU [b, t, din] → [b, t, hidden]; the initial state is built from the input's
        batch size with Shape and ConstantOfShape."""
        xt = self.op("Transpose", [x], perm=[1, 0, 2])
        scale = 0.0 if zero else 1.0 / math.sqrt(hidden)
        W = (self.rng.standard_normal((1, 3 * hidden, din)) * scale).astype(np.float32)
        R = (self.rng.standard_normal((1, 3 * hidden, hidden)) * scale).astype(np.float32)
        B = (self.rng.standard_normal((1, 6 * hidden)) * scale).astype(np.float32)
        h0shape = self.op("Concat", [self.ints([1]), self.shape_dim(xt, 1), self.ints([hidden])], axis=0)
        h0 = self.op("ConstantOfShape", [h0shape], value=numpy_helper.from_array(np.zeros(1, np.float32)))
        y, _ = self.op("GRU", [xt, self.const(W), self.const(R), self.const(B), "", h0], n_out=2,
                       hidden_size=hidden, linear_before_reset=lbr)
        y = self.squeeze(y, [1])
        return self.op("Transpose", [y], perm=[1, 0, 2])

    def squeezed_gru(self, x, din, hidden, dout, groups, lbr=1, zero=False):
        x = self.op("Relu", [self.grouped_linear(x, din, hidden, groups, zero=zero)])
        x = self.gru(x, hidden, hidden, lbr=lbr, zero=zero)
        if dout:
            x = self.op("Relu", [self.grouped_linear(x, hidden, dout, groups, form="einsum", zero=zero)])
        return x

    def model(self, inputs, outputs, name):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, initializer=self.inits)
        m = helper.make_model(graph, producer_name="orvane-make-models",
                              opset_imports=[helper.make_opsetid("", self.opset)])
        m.ir_version = 8
        onnx.checker.check_model(m)
        return m.SerializeToString()


def vinfo(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def encoder(b, s):
    C, E, F = s["conv_ch"], s["nb_erb"], s["nb_df"]
    emb = C * E // 4
    feat_erb, feat_spec = "feat_erb", "feat_spec"
    if s["encoder_lookahead"]:
        # F.pad(x, (0, 0, -L, L)): frame t of the features becomes frame t + L, zeros at the end
        look = s["encoder_lookahead"]
        feat_erb = b.torch_pad(feat_erb, [0, 0, -look, look])
        feat_spec = b.torch_pad(feat_spec, [0, 0, -look, look])
    e0 = b.conv_norm_act(feat_erb, 1, C, (3, 3), causal="pad")
    e1 = b.conv_norm_act(e0, C, C, (1, 3), fstride=2, separable=True)
    e2 = b.conv_norm_act(e1, C, C, (1, 3), fstride=2, separable=True)
    e3 = b.conv_norm_act(e2, C, C, (1, 3), separable=True)
    c0 = b.conv_norm_act(feat_spec, 2, C, (3, 3), causal="own")
    c1 = b.conv_norm_act(c0, C, C, (1, 3), fstride=2, separable=True)
    cemb = b.flatten_time(b.op("Transpose", [c1], perm=[0, 2, 3, 1]))            # [b, t, F/2·C]
    cemb = b.op("Relu", [b.grouped_linear(cemb, C * F // 2, emb, s["lin_groups"], form="einsum")])
    x = b.flatten_time(b.op("Transpose", [e3], perm=[0, 2, 3, 1]))               # [b, t, E/4·C]
    x = b.op("Add", [x, cemb])
    x = b.squeezed_gru(x, emb, s["emb_hidden"], emb, s["lin_groups"])
    emb_out = b.op("Identity", [x])
    lin = b.op("MatMul", [x, b.weight((emb, 1), emb)])
    lin = b.op("Add", [lin, b.const(np.zeros(1, np.float32))])
    lsnr = b.op("Add", [b.op("Mul", [b.op("Sigmoid", [lin]), b.const(np.float32(LSNR_MAX - LSNR_MIN))]),
                        b.const(np.float32(LSNR_MIN))])
    if b.unity:
        lsnr = b.op("Add", [b.op("Mul", [lsnr, b.const(np.float32(0.0))]), b.const(np.float32(s["lsnr"]))])
    outs = {"e0": e0, "e1": e1, "e2": e2, "e3": e3, "emb": emb_out, "c0": c0, "lsnr": lsnr}
    for k, v in outs.items():
        b.nodes.append(helper.make_node("Identity", [v], [k], name=f"out_{k}"))
    return b.model([vinfo("feat_erb", [1, 1, "S", E]), vinfo("feat_spec", [1, 2, "S", F])],
                   [vinfo("e0", [1, C, "S", E]), vinfo("e1", [1, C, "S", E // 2]), vinfo("e2", [1, C, "S", E // 4]),
                    vinfo("e3", [1, C, "S", E // 4]), vinfo("emb", [1, "S", emb]), vinfo("c0", [1, C, "S", F]),
                    vinfo("lsnr", [1, "S", 1])], "encoder")


def erb_decoder(b, s):
    C, E = s["conv_ch"], s["nb_erb"]
    emb = C * E // 4
    x = b.squeezed_gru("emb", emb, s["emb_hidden"], emb, s["lin_groups"], lbr=0)
    t = b.op("Concat", [b.shape_dim(x, 0), b.shape_dim(x, 1), b.ints([E // 4, C])], axis=0)
    x = b.op("Transpose", [b.op("Reshape", [x, t])], perm=[0, 3, 1, 2])            # [b, C, t, E/4]
    x = b.op("Add", [b.conv_norm_act("e3", C, C, (1, 1)), x])
    x = b.conv_norm_act(x, C, C, (1, 3), separable=True)
    x = b.op("Add", [b.conv_norm_act("e2", C, C, (1, 1)), x])
    x = b.conv_transpose_norm_act(x, C)
    x = b.op("Add", [b.conv_norm_act("e1", C, C, (1, 1)), x])
    x = b.conv_transpose_norm_act(x, C)
    x = b.op("Add", [b.conv_norm_act("e0", C, C, (1, 1)), x])
    shift = [100.0] if b.unity else None
    m = b.conv_norm_act(x, C, 1, (1, 3), act="Sigmoid", shift=shift, zero=b.unity)
    if s["band_gain"]:
        band, gain = s["band_gain"]
        gains = np.ones((1, 1, 1, E), np.float32)
        gains[0, 0, 0, band] = gain
        m = b.op("Mul", [m, b.const(gains)])
    b.nodes.append(helper.make_node("Identity", [m], ["m"], name="out_m"))
    return b.model([vinfo("emb", [1, "S", emb]), vinfo("e3", [1, C, "S", E // 4]), vinfo("e2", [1, C, "S", E // 4]),
                    vinfo("e1", [1, C, "S", E // 2]), vinfo("e0", [1, C, "S", E])],
                   [vinfo("m", [1, 1, "S", E])], "erb_decoder")


def df_decoder(b, s):
    C, E, F, O = s["conv_ch"], s["nb_erb"], s["nb_df"], s["df_order"]
    emb = C * E // 4
    H = s["df_hidden"]
    x = b.squeezed_gru("emb", emb, H, 0, s["lin_groups"])
    x = b.op("Add", [x, b.grouped_linear("emb", emb, H, s["lin_groups"])])         # skip path
    # coefficient pathway from c0: causal time kernel 5 over the spectrum features
    shift = None
    if b.unity:
        # only the real part of the tap that reads the spectrum aligned with the output is 1
        lookahead = max(CONV_LOOKAHEAD, DF_LOOKAHEAD)
        tap = max(O, lookahead) - 1 - CONV_LOOKAHEAD if s["tap"] is None else s["tap"]
        shift = np.zeros(2 * O, np.float32)
        shift[2 * tap] = 1.0
    p = b.conv_norm_act("c0", C, 2 * O, (5, 1), causal="pad", shift=shift, zero=b.unity)  # [b, 2·O, t, F]
    p = b.op("Transpose", [p], perm=[0, 2, 3, 1])                                  # [b, t, F, 2·O]
    w = np.zeros((H, F * O * 2), np.float32) if b.unity else \
        (b.rng.standard_normal((H, F * O * 2)) / math.sqrt(H)).astype(np.float32)
    out = b.op("Tanh", [b.op("MatMul", [x, b.const(w)])])
    t = b.op("Concat", [b.shape_dim(out, 0), b.shape_dim(out, 1), b.ints([F, 2 * O])], axis=0)
    out = b.op("Add", [b.op("Reshape", [out, t]), p])
    t5 = b.op("Concat", [b.shape_dim(out, 0), b.shape_dim(out, 1), b.ints([F, O, 2])], axis=0)
    coefs = b.op("Reshape", [out, t5])
    b.nodes.append(helper.make_node("Identity", [coefs], ["coefs"], name="out_coefs"))
    return b.model([vinfo("emb", [1, "S", emb]), vinfo("c0", [1, C, "S", F])],
                   [vinfo("coefs", [1, "S", F, O, 2])], "df_decoder")


def config_ini(s):
    return f"""[deepfilternet]
model = deepfilternet3
conv_lookahead = {CONV_LOOKAHEAD}
conv_ch = {s["conv_ch"]}
conv_depthwise = True
emb_hidden_dim = {s["emb_hidden"]}
df_hidden_dim = {s["df_hidden"]}
df_order = {s["df_order"]}
df_lookahead = {DF_LOOKAHEAD}
linear_groups = {s["lin_groups"]}

[df]
sr = 48000
fft_size = 960
hop_size = 480
nb_erb = {s["nb_erb"]}
nb_df = {s["nb_df"]}
min_nb_erb_freqs = 2
norm_tau = 1
lsnr_max = {int(LSNR_MAX)}
lsnr_min = {int(LSNR_MIN)}
df_order = {s["df_order"]}
df_lookahead = {DF_LOOKAHEAD}

[train]
model = deepfilternet3
"""


def write_archive(files, out):
    """A gzip-compressed tar of name → bytes, entries at its root, reproducible."""
    with tarfile.open(out, "w:gz", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 0
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kind", choices=sorted(SIZES), required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--lsnr", type=float, default=20.0, help="local SNR in dB the unity model reports")
    ap.add_argument("--opset", type=int, default=17, choices=range(11, 18))
    ap.add_argument("--tap", type=int, help="unity: the deep-filter tap that passes the spectrum")
    ap.add_argument("--band-gain", help="unity: BAND:GAIN, the ERB gain of one band (the others stay 1)")
    ap.add_argument("--encoder-lookahead", type=int, default=0, help="frames the encoder's inputs are shifted ahead")
    ap.add_argument("out")
    a = ap.parse_args()
    band_gain = None
    if a.band_gain:
        band, gain = a.band_gain.split(":")
        band_gain = (int(band), float(gain))
    s = dict(SIZES[a.kind], lsnr=a.lsnr, tap=a.tap, band_gain=band_gain, encoder_lookahead=a.encoder_lookahead)
    unity = a.kind == "unity"
    rng = np.random.default_rng(a.seed)
    files = {
        "enc.onnx": encoder(Builder(rng, a.opset, unity), s),
        "erb_dec.onnx": erb_decoder(Builder(rng, a.opset, unity), s),
        "df_dec.onnx": df_decoder(Builder(rng, a.opset, unity), s),
        "config.ini": config_ini(s).encode(),
        "version.txt": f"orvane-{a.kind}-seed{a.seed}-opset{a.opset}".encode(),
    }
    write_archive(files, a.out)


if __name__ == "__main__":
    main()
