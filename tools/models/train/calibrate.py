#!/usr/bin/python3
"""Chooses the model's operating point on training voices: shifts of the ERB gains', the deep
filter's own-spectrum tap's and the local-SNR estimate's values before their output
nonlinearities (less suppression, less distortion of the voice; more hops passed whole), picked on
a grid by the training's score (with the voice-alone case scored scale-dependently, so that no
operating point may make the voice louder or quieter, and digital silence must still take the
silence stage), and written
into a new checkpoint. Held-out voices are never used here.

    /usr/bin/python3 tools/models/train/calibrate.py --data DIR --checkpoint IN.pt --out OUT.pt
"""
import argparse
import itertools
import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features as fx  # noqa: E402
from data import Corpus, Mixer, NoiseMaker  # noqa: E402
from export import load_checkpoint  # noqa: E402
from losses import si_sdr  # noqa: E402

OWN_TAP = fx.DF_ORDER - 1 - fx.CONV_LOOKAHEAD


def training_voice_sets(data, seed, seconds=5.0, count=8):
    voices = Corpus(data, "train_voices")
    noises = Corpus(data, "noises")
    maker = NoiseMaker(voices, noises)
    mixer = Mixer(voices, maker, seconds)
    rng = np.random.default_rng(seed)
    sets = {}
    for name, kind, snr in (("pink5", "pink", 5), ("pink15", "pink", 15), ("babble5", "babble", 5), ("clean", None, None)):
        cs, ns = [], []
        for _ in range(count):
            clean = mixer.speech(rng)[0]
            clean = clean / max(np.max(np.abs(clean)), 1e-6) * 0.3
            noise = np.zeros_like(clean)
            if kind:
                noise = getattr(maker, kind)(rng, len(clean))
                noise *= np.sqrt(np.mean(clean ** 2) / max(np.mean(noise ** 2), 1e-20)) / 10 ** (snr / 20)
            cs.append(clean.astype(np.float32))
            ns.append(noise.astype(np.float32))
        sets[name] = (torch.from_numpy(np.stack(cs)), torch.from_numpy(np.stack(ns)))
    return sets


def shift(net, erb, df, lsnr):
    with torch.no_grad():
        net.erb_dec.out.body[-1].bias += erb
        net.df_dec.c0.bias[OWN_TAP * 2] += df
        net.enc.lsnr.bias += lsnr


@torch.no_grad()
def score(net, sets):
    atten = fx.atten_factor(36.0)
    r = {}
    for name, (clean, noise) in sets.items():
        spec = fx.analysis(clean + noise)
        g, c, l = net(*fx.features(spec))
        y = fx.synthesis(fx.enhance(spec, g, c, atten=atten, lsnr=l))[:, 3 * fx.HOP:]
        x = fx.synthesis(fx.delay_frames(spec, fx.CONV_LOOKAHEAD))[:, 3 * fx.HOP:]
        s = fx.synthesis(fx.delay_frames(fx.analysis(clean), fx.CONV_LOOKAHEAD))[:, 3 * fx.HOP:]
        if name == "clean":  # scale counts here: a louder or quieter voice is a change too
            r[name] = float((10 * torch.log10((x ** 2).sum(-1) / ((y - x) ** 2).sum(-1).clamp_min(1e-20))).mean())
        else:
            r[name] = float((si_sdr(y, s) - si_sdr(x, s)).mean())
    r["score"] = r["pink5"] + r["pink15"] + r["babble5"] + min(r["clean"], 25.0)
    return r


@torch.no_grad()
def silence_stays_silent(net):
    """Half a second of digital silence must keep taking the silence stage (a local SNR below its
    threshold)."""
    spec = fx.analysis(torch.zeros(1, fx.SR // 2))
    lsnr = net(*fx.features(spec))[2]
    return bool((lsnr < fx.LSNR_MIN_DB - 0.5).all())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=4242)
    a = ap.parse_args()
    torch.set_num_threads(2)
    sets = training_voice_sets(a.data, a.seed)
    net, ckpt = load_checkpoint(a.checkpoint)
    if getattr(net.sizes, "df_gain", False):
        sys.exit("calibration shifts the plain filter's own tap; this checkpoint has the gain form")
    results = []
    for erb, df, lsnr in itertools.product((0.0, 2.0), (0.0, 0.5, 1.0), (0.0, 1.0, 2.0)):
        shift(net, erb, df, lsnr)
        r = score(net, sets)
        r["silence_stage"] = silence_stays_silent(net)
        shift(net, -erb, -df, -lsnr)
        results.append({"erb_shift": erb, "df_shift": df, "lsnr_shift": lsnr, **r})
        print(json.dumps({k: round(v, 2) if isinstance(v, float) else v for k, v in results[-1].items()}), flush=True)
    best = max((r for r in results if r["silence_stage"]), key=lambda r: r["score"])
    shift(net, best["erb_shift"], best["df_shift"], best["lsnr_shift"])
    ckpt["model"] = net.state_dict()
    ckpt["calibration"] = best
    torch.save(ckpt, a.out)
    print("chosen", json.dumps(best))


if __name__ == "__main__":
    main()
