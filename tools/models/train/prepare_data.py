#!/usr/bin/python3
"""Builds the voice corpus for training from Debian packages.

    /usr/bin/python3 tools/models/train/prepare_data.py --root DIR --out DIR

Downloads nothing itself: DIR holds the packages fetched with `apt-get download` and unpacked
(see README); espeak-ng (installed) reads the synthetic voices.
Every clip is decoded with sox to 48 kHz mono, its content bandwidth is measured (much packaged
speech is 8-22 kHz), and the clips are stored as int16 in one file per split with a JSON manifest
(package, speaker group, file, sample rate, content cutoff). Held-out speakers are whole groups
that training never sees; synthetic voices are training data only.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import game_lines  # noqa: E402
import synthetic_voices  # noqa: E402

SR = 48000

# Voice sources: (package, path prefix inside the package, how to name the speaker group).
# Fillets: each language pack was spoken by its own cast; Klettres and KTuberling: one native
# speaker (or a small cast) per language folder.
VOICE_SOURCES = [
    ("fillets-ng-data", "usr/share/games/fillets-ng/sound", "fillets-{lang}"),
    ("fillets-ng-data-cs", "usr/share/games/fillets-ng/sound", "fillets-{lang}"),
    ("fillets-ng-data-nl", "usr/share/games/fillets-ng/sound", "fillets-{lang}"),
    ("klettres-data", "usr/share/klettres", "klettres-{lang}"),
    ("ktuberling-data", "usr/share/ktuberling/sounds", "ktuberling-{lang}"),
]
# Whole speaker groups kept out of training and used for every reported figure.
HELD_OUT = {"fillets-en", "klettres-it", "klettres-de", "ktuberling-da"}
NOISE_SOURCES = [
    ("bucklespring-data", "usr/share/buckle/wav"),
    ("sound-theme-freedesktop", "usr/share/sounds/freedesktop/stereo"),
]
MIN_SECONDS = 0.3
GAME_SCRIPTS = "usr/share/games/fillets-ng/script"
# The game's base sound folders hold its effects and music beside the spoken lines: effect clips
# are named "<level>-x-<what>", typing clips "key*", "space*" and "enter*", and music says so.
NOT_VOICE = re.compile(r"(-x-|^(key|space|enter)\d*\.|music)")


def is_voice(pkg, rel, lines):
    """Fillets clips count as voice only if their subtitle has words (see game_lines)."""
    if not pkg.startswith("fillets"):
        return True
    return not NOT_VOICE.search(os.path.basename(rel)) and game_lines.spoken(lines, rel)


def group_of(pkg, rel, pattern):
    parts = rel.split("/")
    if pkg.startswith("fillets"):
        lang = parts[-2]  # sound/<level>/<lang>/file.ogg
        if lang not in ("en", "cs", "nl"):
            return None  # music and effects
    else:
        lang = parts[0]
    return pattern.format(lang=lang)


def decode(path):
    with tempfile.NamedTemporaryFile(suffix=".f32", delete=True) as tmp:
        cmd = ["sox", "-q", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", str(SR),
               tmp.name, "remix", "-", "rate", "-v", str(SR)]
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            return None, 0
        rate = subprocess.run(["soxi", "-r", path], capture_output=True, text=True).stdout.strip()
        return np.fromfile(tmp.name, dtype=np.float32), int(float(rate or 0))


def content_cutoff_hz(x):
    """Highest frequency where the long-term spectrum stays within 55 dB of its peak."""
    n = 2048
    if len(x) < n:
        return 0.0
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[:: n // 2]
    spec = np.mean(np.abs(np.fft.rfft(frames * np.hanning(n), axis=1)) ** 2, axis=0)
    db = 10 * np.log10(spec + 1e-20)
    above = np.nonzero(db > db.max() - 55.0)[0]
    return float(above[-1] * SR / n) if len(above) else 0.0


def load(item):
    path, meta = item
    x, rate = decode(path)
    if x is None or len(x) < MIN_SECONDS * SR or not np.all(np.isfinite(x)):
        return None
    peak = float(np.max(np.abs(x)))
    if peak < 1e-3:
        return None
    x = x / peak * 0.9
    meta = dict(meta, source_rate=rate, cutoff_hz=min(content_cutoff_hz(x), rate / 2 if rate else SR / 2),
                seconds=round(len(x) / SR, 3))
    return (np.clip(x * 32767, -32767, 32767).astype(np.int16), meta)


def collect(root):
    voices, noises = [], []
    lines = game_lines.english_lines(os.path.join(root, "fillets-ng-data", GAME_SCRIPTS))
    for pkg, prefix, pattern in VOICE_SOURCES:
        base = os.path.join(root, pkg, prefix)
        for dirpath, _, files in os.walk(base):
            for f in sorted(files):
                if not f.endswith((".ogg", ".wav", ".flac")):
                    continue
                full = os.path.join(dirpath, f)
                rel = os.path.relpath(full, base)
                group = group_of(pkg, rel, pattern)
                if group and is_voice(pkg, rel, lines):
                    voices.append((full, {"package": pkg, "group": group, "file": rel}))
    for pkg, prefix in NOISE_SOURCES:
        base = os.path.join(root, pkg, prefix)
        for dirpath, _, files in os.walk(base):
            for f in sorted(files):
                # spoken channel names and test signals are voices, not noise
                if f.endswith((".ogg", ".oga", ".wav")) and not f.startswith(("audio-channel-", "audio-test-")):
                    full = os.path.join(dirpath, f)
                    noises.append((full, {"package": pkg, "group": pkg, "file": os.path.relpath(full, base)}))
    return sorted(voices, key=lambda v: v[0]), sorted(noises, key=lambda v: v[0]), lines


def store(out, name, results):
    results = [r for r in results if r is not None]
    offsets = np.cumsum([0] + [len(a) for a, _ in results])
    data = np.concatenate([a for a, _ in results]) if results else np.zeros(0, np.int16)
    np.save(os.path.join(out, f"{name}.npy"), data)
    manifest = [dict(m, offset=int(o), length=int(len(a))) for (a, m), o in zip(results, offsets)]
    with open(os.path.join(out, f"{name}.json"), "w") as f:
        json.dump(manifest, f, indent=0)
    return manifest


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--root", required=True, help="folder with each package unpacked under its name")
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=8)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    voices, noises, lines = collect(a.root)
    # synthetic readers never read the lines of a held-out voice
    held_lines = {game_lines.line_key(m["file"]) for _, m in voices if m["group"] in HELD_OUT}
    tmp = tempfile.TemporaryDirectory()
    voices += synthetic_voices.render(lines, held_lines, tmp.name)
    with Pool(a.jobs) as pool:
        loaded = pool.map(load, voices, chunksize=16)
        noise_loaded = pool.map(load, noises, chunksize=4)
    train = [r for r in loaded if r and r[1]["group"] not in HELD_OUT]
    held = [r for r in loaded if r and r[1]["group"] in HELD_OUT]
    summary = {}
    for name, part in (("train_voices", train), ("heldout_voices", held), ("noises", noise_loaded)):
        m = store(a.out, name, part)
        groups = {}
        for e in m:
            g = groups.setdefault(e["group"], [0, 0.0])
            g[0] += 1
            g[1] += e["seconds"]
        summary[name] = {g: {"clips": c, "seconds": round(s, 1)} for g, (c, s) in sorted(groups.items())}
    with open(os.path.join(a.out, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    for name, groups in summary.items():
        total = sum(v["seconds"] for v in groups.values())
        print(f"{name}: {len(groups)} groups, {total / 60:.1f} min")


if __name__ == "__main__":
    sys.exit(main())
