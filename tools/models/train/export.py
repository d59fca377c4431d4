#!/usr/bin/python3
"""Exports the three networks to ONNX and packs the model archive the speech library reads.

    /usr/bin/python3 tools/models/train/export.py --checkpoint RUN/best.pt OUT.tar.gz
    /usr/bin/python3 tools/models/train/export.py --preset full --random [--seed N] OUT.tar.gz

The archive holds "enc.onnx", "erb_dec.onnx", "df_dec.onnx", "config.ini" and "version.txt".
`--random` exports a seeded, untrained model of a preset's sizes (for speed work on a PyTorch
export of the published layer sizes)."""
import argparse
import io
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import features as fx  # noqa: E402
from make_models import write_archive  # noqa: E402
from model import PRESETS, Net, sizes_from  # noqa: E402

OPSET = 17


def onnx_bytes(module, args, inputs, outputs, time_axes):
    buf = io.BytesIO()
    dynamic = {name: {axis: "S"} for name, axis in time_axes.items()}
    torch.onnx.export(module, args, buf, input_names=inputs, output_names=outputs, opset_version=OPSET,
                      do_constant_folding=True, dynamic_axes=dynamic)
    return buf.getvalue()


def config_ini(s):
    return f"""[deepfilternet]
model = deepfilternet3
conv_lookahead = {fx.CONV_LOOKAHEAD}
conv_ch = {s.conv_ch}
emb_hidden_dim = {s.emb_hidden}
df_hidden_dim = {s.df_hidden}
df_order = {s.df_order}
df_lookahead = {fx.DF_LOOKAHEAD}
linear_groups = {s.lin_groups}

[df]
sr = {fx.SR}
fft_size = {fx.FFT}
hop_size = {fx.HOP}
nb_erb = {s.nb_erb}
nb_df = {s.nb_df}
min_nb_erb_freqs = {fx.MIN_NB_ERB_FREQS}
norm_tau = {fx.NORM_TAU:g}
lsnr_max = {int(fx.LSNR_MAX_DB)}
lsnr_min = {int(fx.LSNR_MIN_DB)}
df_order = {s.df_order}
df_lookahead = {fx.DF_LOOKAHEAD}

[train]
model = deepfilternet3
"""


def export(net, version):
    net.eval()
    s = net.sizes
    T = 7
    C, E, Fq = s.conv_ch, s.nb_erb, s.nb_df
    feat_erb = torch.randn(1, 1, T, E)
    feat_spec = torch.randn(1, 2, T, Fq)
    with torch.no_grad():
        e0, e1, e2, e3, emb, c0, _ = net.enc(feat_erb, feat_spec)
    files = {}
    files["enc.onnx"] = onnx_bytes(
        net.enc, (feat_erb, feat_spec), ["feat_erb", "feat_spec"],
        ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"],
        {"feat_erb": 2, "feat_spec": 2, "e0": 2, "e1": 2, "e2": 2, "e3": 2, "emb": 1, "c0": 2, "lsnr": 1})
    files["erb_dec.onnx"] = onnx_bytes(
        net.erb_dec, (emb, e3, e2, e1, e0), ["emb", "e3", "e2", "e1", "e0"], ["m"],
        {"emb": 1, "e3": 2, "e2": 2, "e1": 2, "e0": 2, "m": 2})
    files["df_dec.onnx"] = onnx_bytes(
        net.df_dec, (emb, c0), ["emb", "c0"], ["coefs"], {"emb": 1, "c0": 2, "coefs": 1})
    files["config.ini"] = config_ini(s).encode()
    files["version.txt"] = version.encode()
    return files


def load_checkpoint(path):
    ckpt = torch.load(path, map_location="cpu")
    sizes = dict(ckpt["sizes"])
    if "df_gain" not in sizes:  # told apart by the width of the filter's output
        sizes["df_gain"] = ckpt["model"]["df_dec.c0.weight"].shape[0] % 2 == 1
    net = Net(sizes_from(sizes))
    net.load_state_dict(ckpt["model"])
    net.eval()
    return net, ckpt


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--checkpoint")
    ap.add_argument("--preset", choices=sorted(PRESETS))
    ap.add_argument("--random", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--version", default="")
    ap.add_argument("out")
    a = ap.parse_args()
    if a.random:
        if not a.preset:
            ap.error("--random needs --preset")
        torch.manual_seed(a.seed)
        net = Net(PRESETS[a.preset])
        # untrained batch norms would pass the statistics of nothing: give them plausible ones
        for m in net.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.running_mean.normal_(0, 0.1)
                m.running_var.uniform_(0.8, 1.2)
        version = a.version or f"orvane-random-{a.preset}-seed{a.seed}"
    else:
        if not a.checkpoint:
            ap.error("give --checkpoint or --random")
        net, ckpt = load_checkpoint(a.checkpoint)
        version = a.version or f"orvane-denoise-step{ckpt['step']}"
    write_archive(export(net, version), a.out)


if __name__ == "__main__":
    main()
