#!/usr/bin/python3
"""Acceptance figures on held-out recorded voices, through the built plug-in bundle.

    /usr/bin/python3 tools/models/train/heldout_eval.py --data DIR --build build --out DIR [--files 16]

Makes test files from the held-out speaker groups (never trained on): each file joins clips of one
group with short pauses. Conditions: pink noise at 5 and 15 dB SNR, babble of other held-out
voices at 5 dB SNR (SNR over the whole file), and the voice without noise. Each file is rendered
with orvane-render --compensate-latency and Davev Eruzo at 100, then scored by tools/models/evaluate.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from data import SR, Corpus, shaped_noise  # noqa: E402
from reference import write_wav  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EVALUATE = os.path.join(HERE, "..", "evaluate")


def write_stereo(path, x):
    """32-bit float stereo WAV (the same signal on both channels)."""
    import struct
    data = np.repeat(np.asarray(x, "<f4")[:, None], 2, axis=1).tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, SR, SR * 8, 8, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def voice_file(corpus, group, rng, seconds):
    ids = corpus.by_group[group]
    n = int(seconds * SR)
    out = np.zeros(n, np.float32)
    pos = int(0.4 * SR)
    while pos < n - SR // 2:
        c = corpus.clip(int(rng.choice(ids)))[: n - pos - SR // 4]
        out[pos: pos + len(c)] = c / max(np.sqrt(np.mean(c ** 2)), 1e-6) * 0.05
        pos += len(c) + int(rng.uniform(0.3, 0.8) * SR)
    return out


def babble(corpus, exclude, rng, n):
    ids = [i for g in corpus.groups if g != exclude for i in corpus.by_group[g]]
    x = np.zeros(n, np.float32)
    for _ in range(5):
        pos = int(rng.integers(0, SR))
        while pos < n:
            c = corpus.clip(int(rng.choice(ids)))[: n - pos]
            x[pos: pos + len(c)] += c / max(np.sqrt(np.mean(c ** 2)), 1e-6)
            pos += len(c) + int(rng.integers(0, SR // 5))
    return x


def render(build, inp, out):
    subprocess.run([os.path.join(build, "bin", "orvane-render"), "--compensate-latency", "--set", "clear_voice=100",
                    inp, out], check=True, capture_output=True)


def score(inp, out, clean=None):
    cmd = ["/usr/bin/python3", EVALUATE, "--input", inp, "--output", out, "--json"]
    if clean:
        cmd += ["--clean", clean]
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", required=True)
    ap.add_argument("--files", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--seed", type=int, default=2024)
    ap.add_argument("--without", action="append", default=[], metavar="GROUP",
                    help="also report the figures without this group's files (repeatable)")
    ap.add_argument("--resummarise", action="store_true",
                    help="only summarise the per-file results already in --out again (nothing rendered)")
    a = ap.parse_args()
    if a.resummarise:
        with open(os.path.join(a.out, "summary.json")) as f:
            old = json.load(f)
        write_summary(a.out, old["files"], old["summary"]["groups"], a.without)
        return
    os.makedirs(a.out, exist_ok=True)
    corpus = Corpus(a.data, "heldout_voices")
    rng = np.random.default_rng(a.seed)
    results = {"pink5": [], "pink15": [], "babble5": [], "clean": []}
    for k in range(a.files):
        group = corpus.groups[k % len(corpus.groups)]
        clean = voice_file(corpus, group, rng, a.seconds)
        n = len(clean)
        noises = {"pink5": (shaped_noise(rng, n, -3.0), 5.0), "pink15": (shaped_noise(rng, n, -3.0), 15.0),
                  "babble5": (babble(corpus, group, rng, n), 5.0), "clean": (np.zeros(n, np.float32), None)}
        for cond, (noise, snr) in noises.items():
            if snr is not None:
                noise = noise * np.sqrt(np.mean(clean ** 2) / np.mean(noise ** 2)) / 10 ** (snr / 20)
            mix = clean + noise
            g = 0.5 / max(np.max(np.abs(mix)), 1e-9)
            stem = os.path.join(a.out, f"{k:02d}-{group}-{cond}")
            write_stereo(stem + "-in.wav", mix * g)
            write_stereo(stem + "-clean.wav", clean * g)
            render(a.build, stem + "-in.wav", stem + "-out.wav")
            r = score(stem + "-in.wav", stem + "-out.wav", None if cond == "clean" else stem + "-clean.wav")
            r.update(file=os.path.basename(stem), group=group)
            results[cond].append(r)
            print(json.dumps({"file": r["file"], **{k2: round(v, 2) for k2, v in r.items()
                                                     if isinstance(v, float)}}), flush=True)
    write_summary(a.out, results, corpus.groups, a.without)


def summarise(results):
    summary = {}
    for cond, rs in results.items():
        keys = ["si_sdr_improvement_db", "si_sdr_in_db", "si_sdr_out_db"] if cond != "clean" else \
            ["si_sdr_out_vs_in_db", "band_4_12k_change_db", "speech_level_change_db"]
        keys += ["pause_floor_change_db", "speech_level_change_db"] if cond != "clean" else []
        summary[cond] = {key: round(float(np.mean([r[key] for r in rs if r.get(key) is not None])), 2)
                         for key in keys}
        summary[cond]["files"] = len(rs)
        if cond == "clean":
            summary[cond]["worst_si_sdr_out_vs_in_db"] = round(float(min(r["si_sdr_out_vs_in_db"] for r in rs)), 2)
            summary[cond]["worst_band_4_12k_change_db"] = round(
                float(max(abs(r["band_4_12k_change_db"]) for r in rs)), 2)
    return summary


def write_summary(out, results, groups, without):
    """The figures over all files, and again without the files of the groups named in `without`."""
    summary = summarise(results)
    summary["groups"] = groups
    if without:
        kept = {cond: [r for r in rs if r["group"] not in without] for cond, rs in results.items()}
        summary["without"] = {"groups": sorted(without), **summarise(kept)}
    with open(os.path.join(out, "summary.json"), "w") as f:
        json.dump({"summary": summary, "files": results}, f, indent=1)
    print(json.dumps(summary, indent=1))


if __name__ == "__main__":
    main()
