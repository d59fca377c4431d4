#!/usr/bin/python3
"""Refits the local-SNR head alone (the rest of the network frozen) on mixtures that also begin
with digital silence or hold no speech at all, so that silence and noise without speech are
reported below the silence threshold from the first hops of a recording on.

    /usr/bin/python3 tools/models/train/fit_lsnr.py --data DIR --checkpoint IN.pt --out OUT.pt
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features as fx  # noqa: E402
from data import SR, Corpus, Mixer, NoiseMaker  # noqa: E402
from export import load_checkpoint  # noqa: E402
from losses import lsnr_target  # noqa: E402
from model import LSNR_HIGH, LSNR_LOW  # noqa: E402


def batch(mixer, rng, size):
    cs, ns = [], []
    for _ in range(size):
        clean, noise, _ = mixer.item(rng)
        kind = rng.uniform()
        if kind < 0.15:
            clean[:] = 0.0  # noise without speech
        elif kind < 0.25:
            clean[:] = 0.0
            noise[:] = 0.0  # digital silence
        lead = int(rng.uniform(0.0, 1.5) * SR) // fx.HOP * fx.HOP if rng.uniform() < 0.5 else 0
        if lead:  # the recording starts with digital silence
            clean = np.concatenate([np.zeros(lead, np.float32), clean[:-lead]])
            noise = np.concatenate([np.zeros(lead, np.float32), noise[:-lead]])
        cs.append(clean)
        ns.append(noise)
    return torch.from_numpy(np.stack(cs)), torch.from_numpy(np.stack(ns))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--steps", type=int, default=300)
    ap.add_argument("--seed", type=int, default=31)
    a = ap.parse_args()
    torch.manual_seed(a.seed)
    torch.set_num_threads(4)
    net, ckpt = load_checkpoint(a.checkpoint)
    voices = Corpus(a.data, "train_voices")
    noises = Corpus(a.data, "noises")
    mixer = Mixer(voices, NoiseMaker(voices, noises), 2.4)
    rng = np.random.default_rng(a.seed)
    head = net.enc.lsnr
    opt = torch.optim.Adam(head.parameters(), lr=3e-3)
    for step in range(a.steps):
        clean, noise = batch(mixer, rng, 16)
        spec = fx.analysis(clean + noise)
        with torch.no_grad():
            emb = net.enc(*fx.features(spec))[4]
        lsnr = torch.sigmoid(head(emb))[..., 0] * (LSNR_HIGH - LSNR_LOW) + LSNR_LOW
        clean_spec = fx.analysis(clean)
        loss = torch.mean((lsnr - lsnr_target(clean_spec, spec - clean_spec)) ** 2)
        opt.zero_grad()
        loss.backward()
        opt.step()
        if step % 50 == 0:
            print(step, round(float(loss), 1), flush=True)
    ckpt["model"] = net.state_dict()
    ckpt["lsnr_refit"] = {"steps": a.steps, "seed": a.seed}
    torch.save(ckpt, a.out)


if __name__ == "__main__":
    main()
