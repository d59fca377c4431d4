#!/usr/bin/python3
"""Turns a model archive exported by export.py back into a training checkpoint, so that a run can
continue from the shipped model when its checkpoints are gone.

    /usr/bin/python3 tools/models/train/from_archive.py ARCHIVE.tar.gz OUT.pt

The exporter folds every batch norm into the convolution before it; such a layer comes back as
the folded convolution followed by a norm that passes its input (unit scale, the folded bias,
zero mean, unit variance). That reproduces the archive exactly in evaluation mode; training from
it needs the norms kept in evaluation mode (train.py --freeze-norms), since batch statistics would
undo the folding. Every parameter must be found and every initialiser used, or nothing is written.
Check the result with reference.py against the library running the same archive."""
import argparse
import configparser
import os
import sys
import tarfile

import numpy as np
import onnx
import torch
from onnx import numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import Net, Sizes  # noqa: E402

GRAPHS = {"enc": "enc.onnx", "erb_dec": "erb_dec.onnx", "df_dec": "df_dec.onnx"}


def read_archive(path):
    with tarfile.open(path) as tar:
        files = {m.name.split("/")[-1]: m for m in tar.getmembers() if m.isfile()}
        graphs = {k: onnx.load_model_from_string(tar.extractfile(files[v]).read()) for k, v in GRAPHS.items()}
        config = tar.extractfile(files["config.ini"]).read().decode()
        version = tar.extractfile(files["version.txt"]).read().decode().strip() if "version.txt" in files else ""
    return graphs, config, version


def sizes_of(graphs, config):
    ini = configparser.ConfigParser()
    ini.read_string(config)
    net, df = ini["deepfilternet"], ini["df"]
    inits = {i.name: i for i in graphs["df_dec"].graph.initializer}
    width = inits["c0.weight"].dims[0]
    return Sizes(conv_ch=int(net["conv_ch"]), emb_hidden=int(net["emb_hidden_dim"]),
                 df_hidden=int(net["df_hidden_dim"]), lin_groups=int(net["linear_groups"]),
                 dec_gru=any(n.op_type == "GRU" for n in graphs["erb_dec"].graph.node),
                 df_gain=width % 2 == 1, nb_erb=int(df["nb_erb"]), nb_df=int(df["nb_df"]),
                 df_order=int(df["df_order"]))


def scope(node):
    """'/erb1/body/body.1/Conv' → 'erb1.body.1'."""
    return ".".join(node.name.strip("/").split("/")[:-1]).replace("body.body", "body")


def norm_after(conv_path, modules):
    """The batch norm that follows a bias-free convolution in our layers."""
    parent, _, last = conv_path.rpartition(".")
    if last == "point":  # UpConv: up, point, norm
        return parent + ".norm"
    body = modules[parent]  # ConvNormAct: the norm closes the body
    return f"{parent}.{len(body) - 1}"


def gru_torch_order(w, hidden):
    """ONNX gate blocks (update, reset, new) → PyTorch's (reset, update, new)."""
    z, r, n = w[:hidden], w[hidden:2 * hidden], w[2 * hidden:]
    return np.concatenate([r, z, n])


def graph_state(sub, model):
    """Parameter values of one sub-network from its graph, keyed by the sub-network's names."""
    graph = model.graph
    inits = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    modules = dict(sub.named_modules())
    own = dict(sub.state_dict())
    out, used = {}, set()

    def take(name):
        used.add(name)
        return inits[name]

    for node in graph.node:
        if node.op_type in ("Conv", "ConvTranspose"):
            path = scope(node)
            w = node.input[1]
            out[path + ".weight"] = take(w)
            bias = node.input[2] if len(node.input) > 2 and node.input[2] else None
            if path + ".bias" in own:
                out[path + ".bias"] = take(bias)
            elif bias is not None:  # a folded norm
                norm = norm_after(path, modules)
                b = take(bias)
                out[norm + ".weight"] = np.ones_like(b)
                out[norm + ".bias"] = b
                out[norm + ".running_mean"] = np.zeros_like(b)
                out[norm + ".running_var"] = np.full_like(b, 1.0 - modules[norm].eps)
        elif node.op_type == "GRU":
            path = scope(node)
            hidden = node.attribute[[a.name for a in node.attribute].index("hidden_size")].i
            w, r, b = take(node.input[1])[0], take(node.input[2])[0], take(node.input[3])[0]
            out[path + ".weight_ih_l0"] = gru_torch_order(w, hidden)
            out[path + ".weight_hh_l0"] = gru_torch_order(r, hidden)
            out[path + ".bias_ih_l0"] = gru_torch_order(b[: 3 * hidden], hidden)
            out[path + ".bias_hh_l0"] = gru_torch_order(b[3 * hidden:], hidden)
        elif node.op_type in ("MatMul", "Gemm") and node.input[1] in inits:
            out[scope(node) + ".weight"] = take(node.input[1]).T
    for name in own:  # named initialisers: grouped linear weights, biases, buffers
        if name not in out and name in inits:
            out[name] = take(name)
    missing = [k for k in own if k not in out and not k.endswith("num_batches_tracked")]
    unused = [k for k in inits if k not in used]
    if missing or unused:
        raise ValueError(f"graph does not match the model: missing {missing}, unused initialisers {unused}")
    return out


def load_archive(path):
    graphs, config, version = read_archive(path)
    net = Net(sizes_of(graphs, config))
    state = net.state_dict()
    for prefix, graph in graphs.items():
        for name, value in graph_state(getattr(net, prefix), graph).items():
            key = f"{prefix}.{name}"
            if tuple(state[key].shape) != tuple(value.shape):
                raise ValueError(f"{key}: archive shape {value.shape}, model shape {tuple(state[key].shape)}")
            state[key] = torch.from_numpy(np.array(value, dtype=np.float32, copy=True)).to(state[key].dtype)
    net.load_state_dict(state)
    net.eval()
    return net, version


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("archive")
    ap.add_argument("out")
    a = ap.parse_args()
    net, version = load_archive(a.archive)
    torch.save({"model": net.state_dict(), "sizes": net.config(), "step": 0, "norms_folded": True,
                "source": {"archive": os.path.basename(a.archive), "version": version}}, a.out)
    print(f"{a.out}: {sum(p.numel() for p in net.parameters())} parameters from '{version}'")


if __name__ == "__main__":
    sys.exit(main())
