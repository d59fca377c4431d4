"""Widen a trained checkpoint's recurrent and per-frame hidden layers (encoder GRU, decoders' hidden
width) without changing what it computes: every old unit keeps its weights, each new unit starts
from a fresh draw, and every weight that carries a new unit into an old one or into an output
starts at zero. Training then grows the new units from a network that already works, which takes
a fraction of the time a wider network needs from scratch.

    widen.py --checkpoint IN.pt --sizes '{"emb_hidden": 256, "df_hidden": 256}' --out OUT.pt"""
import argparse
import json

import torch

from model import Net, sizes_from


def hidden_map(old, new, groups):
    """Where old unit j of a grouped hidden vector sits in the wider one (same group, same offset)."""
    go, gn = old // groups, new // groups
    return torch.tensor([(j // go) * gn + j % go for j in range(old)])


def grouped_out(old_w, new_w):
    """GroupedLinear [g, gi, go] whose outputs grew: old outputs copied, new ones keep their draw."""
    w = new_w.clone()
    w[:, :, : old_w.shape[2]] = old_w
    return w


def grouped_in(old_w, new_w):
    """GroupedLinear [g, gi, go] whose inputs grew: new inputs enter at zero."""
    w = torch.zeros_like(new_w)
    w[:, : old_w.shape[1], :] = old_w
    return w


def gru(old, new, prefix, m):
    """nn.GRU weights [3H, H] per gate block (reset, update, new): old units read old inputs and
    hidden units as before and new ones at zero; new units keep their draw."""
    h_old, h_new = old[prefix + "weight_hh_l0"].shape[1], new[prefix + "weight_hh_l0"].shape[1]
    rows = torch.cat([m + g * h_new for g in range(3)])
    out = {}
    for kind in ("weight_ih_l0", "weight_hh_l0"):
        w = new[prefix + kind].clone()
        w[rows] = 0.0
        w[rows.unsqueeze(1), m.unsqueeze(0)] = old[prefix + kind]
        out[prefix + kind] = w
    for kind in ("bias_ih_l0", "bias_hh_l0"):
        b = new[prefix + kind].clone()
        b[rows] = old[prefix + kind]
        out[prefix + kind] = b
    assert h_old == m.numel()
    return out


def widen(old_state, old_sizes, new_sizes, seed):
    torch.manual_seed(seed)
    net = Net(new_sizes)
    new = net.state_dict()
    g = new_sizes.lin_groups
    me = hidden_map(old_sizes.emb_hidden, new_sizes.emb_hidden, g)
    md = hidden_map(old_sizes.df_hidden, new_sizes.df_hidden, g)
    grown = {}
    grown["enc.gru.inp.weight"] = grouped_out(old_state["enc.gru.inp.weight"], new["enc.gru.inp.weight"])
    grown.update(gru(old_state, new, "enc.gru.gru.", me))
    grown["enc.gru.out.weight"] = grouped_in(old_state["enc.gru.out.weight"], new["enc.gru.out.weight"])
    grown["erb_dec.emb.a.weight"] = grouped_out(old_state["erb_dec.emb.a.weight"], new["erb_dec.emb.a.weight"])
    grown["erb_dec.emb.b.weight"] = grouped_in(old_state["erb_dec.emb.b.weight"], new["erb_dec.emb.b.weight"])
    grown["df_dec.emb.a.weight"] = grouped_out(old_state["df_dec.emb.a.weight"], new["df_dec.emb.a.weight"])
    grown["df_dec.skip.weight"] = grouped_out(old_state["df_dec.skip.weight"], new["df_dec.skip.weight"])
    w = torch.zeros_like(new["df_dec.out.weight"])
    w[:, md] = old_state["df_dec.out.weight"]
    grown["df_dec.out.weight"] = w
    for k, v in new.items():
        if k in grown:
            continue
        if old_state[k].shape != v.shape:
            raise SystemExit(f"{k}: {tuple(old_state[k].shape)} -> {tuple(v.shape)} is not a width this tool grows")
        grown[k] = old_state[k]
    net.load_state_dict(grown)
    return net


def same_output(a, b, frames=200, seed=5):
    """Largest difference between the two networks' outputs on random features."""
    gen = torch.Generator().manual_seed(seed)
    s = a.sizes
    erb = torch.randn(2, 1, frames, s.nb_erb, generator=gen)
    spec = torch.randn(2, 2, frames, s.nb_df, generator=gen) * 0.1
    a.eval(), b.eval()
    with torch.no_grad():
        return max((x - y).abs().max().item() for x, y in zip(a(erb, spec), b(erb, spec)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--sizes", required=True, help="JSON of the widths to grow (emb_hidden, df_hidden)")
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=97)
    a = ap.parse_args()
    ck = torch.load(a.checkpoint, map_location="cpu")
    old_sizes = sizes_from(ck["sizes"])
    grow = json.loads(a.sizes)
    if set(grow) - {"emb_hidden", "df_hidden"}:
        raise SystemExit("only emb_hidden and df_hidden grow")
    new_sizes = sizes_from({**ck["sizes"], **grow})
    if new_sizes.emb_hidden < old_sizes.emb_hidden or new_sizes.df_hidden < old_sizes.df_hidden:
        raise SystemExit("widths only grow")
    old = Net(old_sizes)
    old.load_state_dict(ck["model"])
    net = widen(ck["model"], old_sizes, new_sizes, a.seed)
    diff = same_output(old, net)
    print(f"largest output difference {diff:.3g}")
    if diff > 1e-5:
        raise SystemExit("the wider network does not compute what the checkpoint did")
    torch.save({**ck, "model": net.state_dict(), "sizes": net.config(), "step": 0,
                "widened_from": {"checkpoint": a.checkpoint, "sizes": ck["sizes"]}}, a.out)


if __name__ == "__main__":
    main()
