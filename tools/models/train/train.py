#!/usr/bin/python3
"""Trains the noise-removal networks on mixtures made on the fly.

    /usr/bin/python3 tools/models/train/train.py --data DIR --run DIR [--minutes 120] [--preset small]

DIR (data) is the output of prepare_data.py. The run folder gets the log (one JSON line per
report), checkpoints, the data manifest and the final metrics. Fixed seeds; at most 8 threads.
"""
import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features as fx  # noqa: E402
from data import Corpus, Mixer, NoiseMaker  # noqa: E402
from model import PRESETS, Net, sizes_from  # noqa: E402
from losses import lsnr_target, total_loss, si_sdr  # noqa: E402


class Stream(torch.utils.data.IterableDataset):
    def __init__(self, data, seconds, seed, babble_share=None, clean_share=0.1, silent_start=0.0):
        self.data, self.seconds, self.seed = data, seconds, seed
        self.babble_share, self.clean_share, self.silent_start = babble_share, clean_share, silent_start

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        voices = Corpus(self.data, "train_voices")
        noises = Corpus(self.data, "noises")
        maker = NoiseMaker(voices, noises, self.babble_share)
        mixer = Mixer(voices, maker, self.seconds, clean_share=self.clean_share, silent_start=self.silent_start)
        rng = np.random.default_rng([self.seed, wid])
        while True:
            clean, noise, _ = mixer.item(rng)
            yield torch.from_numpy(clean), torch.from_numpy(noise)


def validation_set(data, seed, seconds=5.0, count=8):
    """Held-out voices with pink noise at 5 and 15 dB and, at 5 dB, babble of the other held-out
    speaker groups (voices the network has never heard either, as in the acceptance files)."""
    voices = Corpus(data, "heldout_voices")
    train = Corpus(data, "train_voices")
    noises = Corpus(data, "noises")
    maker = NoiseMaker(train, noises)
    other_voices = NoiseMaker(voices, noises)
    mixer = Mixer(voices, maker, seconds)
    rng = np.random.default_rng(seed)
    sets = {}
    for name, kind, snr in (("pink5", "pink", 5), ("pink15", "pink", 15), ("babble5", "babble", 5), ("clean", None, None)):
        items = []
        for _ in range(count):
            clean, _, groups = mixer.speech(rng)
            clean = clean / max(np.max(np.abs(clean)), 1e-6) * 0.3
            if kind == "babble":  # talkers join one by one, after silence, as in the acceptance files
                noise = other_voices.babble(rng, len(clean), groups, joining=True)
            elif kind:
                noise = getattr(maker, kind)(rng, len(clean))
            else:
                noise = np.zeros_like(clean)
            if kind:
                noise *= np.sqrt(np.mean(clean ** 2) / max(np.mean(noise ** 2), 1e-20)) / 10 ** (snr / 20)
            items.append((clean.astype(np.float32), noise.astype(np.float32)))
        c = torch.from_numpy(np.stack([i[0] for i in items]))
        n = torch.from_numpy(np.stack([i[1] for i in items]))
        sets[name] = (c, n)
    return sets


def run_model(net, noisy_wave, atten, gated):
    spec = fx.analysis(noisy_wave)
    feat_erb, feat_spec = fx.features(spec)
    gains, coefs, lsnr = net(feat_erb, feat_spec)
    out = fx.enhance(spec, gains, coefs, atten=atten, lsnr=lsnr if gated else None)
    return spec, out, lsnr


def band_change_db(y, x, lo_hz=4000.0, hi_hz=12000.0):
    """Per item: the 4-12 kHz band's level of y against x's, in dB (as the evaluation tool measures)."""
    def band(sig):
        p = torch.fft.rfft(sig, dim=-1).abs() ** 2
        f = torch.fft.rfftfreq(sig.shape[-1], 1.0 / fx.SR)
        return p[:, (f >= lo_hz) & (f <= hi_hz)].sum(-1) + 1e-20
    return 10 * torch.log10(band(y) / band(x))


def set_training(net, freeze_norms):
    """Training mode; folded norms (a start from an archive) stay in evaluation mode."""
    net.train()
    if freeze_norms:
        for m in net.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.eval()


@torch.no_grad()
def evaluate(net, sets, atten, freeze_norms=False):
    net.eval()
    result = {}
    for name, (clean, noise) in sets.items():
        noisy = clean + noise
        spec, out, _ = run_model(net, noisy, atten, gated=True)
        y = fx.synthesis(out)
        s = fx.synthesis(fx.delay_frames(fx.analysis(clean), fx.CONV_LOOKAHEAD))
        x = fx.synthesis(fx.delay_frames(spec, fx.CONV_LOOKAHEAD))
        skip = 3 * fx.HOP
        sdr_out = si_sdr(y[:, skip:], s[:, skip:])
        sdr_in = si_sdr(x[:, skip:], s[:, skip:])
        if name == "clean":
            clean_sdr = si_sdr(y[:, skip:], x[:, skip:])
            result["clean_sdr"] = float(clean_sdr.mean())
            result["clean_worst"] = float(clean_sdr.min())
            band = band_change_db(y[:, skip:], x[:, skip:])
            result["clean_band_db"] = float(band.mean())
            result["clean_band_worst"] = float(band.abs().max())
        else:
            result[name] = float((sdr_out - sdr_in).mean())
    set_training(net, freeze_norms)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True)
    ap.add_argument("--run", required=True)
    ap.add_argument("--preset", default="small", choices=sorted(PRESETS))
    ap.add_argument("--sizes", default="", help="JSON overriding preset sizes")
    ap.add_argument("--minutes", type=float, default=120)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--eval-every", type=int, default=400)
    ap.add_argument("--mr-weight", type=float, default=1.0, help="weight of the multi-resolution term")
    ap.add_argument("--sisdr-weight", type=float, default=0.0, help="weight of the negative SI-SDR term (per dB)")
    ap.add_argument("--babble-share", type=float, default=None, help="share of babble among the noises")
    ap.add_argument("--clean-share", type=float, default=0.1, help="share of voices without noise (target = input)")
    ap.add_argument("--silent-start", type=float, default=0.0,
                    help="share of excerpts that begin with digital silence (0.05-1.5 s); use it with long "
                         "excerpts and no --warm-seconds, since the warm-up runs only the normalisations, "
                         "never the network, which then would not see what the silence did to its state")
    ap.add_argument("--band-weight", type=float, default=0.0, help="weight of the 4-12 kHz band-level term (per dB²)")
    ap.add_argument("--freeze-norms", action="store_true",
                    help="keep batch norms in evaluation mode (needed when starting from an archive's folded norms)")
    ap.add_argument("--warm-seconds", type=float, default=0.0,
                    help="audio before each excerpt that only warms the feature normalisations (half the batches)")
    ap.add_argument("--init", default="", help="checkpoint to start from")
    a = ap.parse_args()
    os.makedirs(a.run, exist_ok=True)
    torch.manual_seed(a.seed)
    np.random.seed(a.seed)
    torch.set_num_threads(a.threads)

    sizes = sizes_from({**PRESETS[a.preset].__dict__, **json.loads(a.sizes or "{}")})
    net = Net(sizes)
    if a.init:
        init = torch.load(a.init, map_location="cpu")
        if init.get("norms_folded") and not a.freeze_norms:
            sys.exit("this checkpoint's norms are folded from an archive: train it with --freeze-norms")
        net.load_state_dict(init["model"])
    params = sum(p.numel() for p in net.parameters())
    atten = fx.atten_factor(36.0)  # the plug-in's limit

    with open(os.path.join(a.data, "summary.json")) as f:
        summary = json.load(f)
    manifest = {"args": vars(a), "sizes": net.config(), "parameters": params, "data": summary,
                "heldout_groups": sorted(summary["heldout_voices"]), "torch": torch.__version__}
    with open(os.path.join(a.run, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)

    warm = int(a.warm_seconds * fx.SR) // fx.HOP
    loader = torch.utils.data.DataLoader(Stream(a.data, a.seconds + warm * fx.HOP / fx.SR, a.seed, a.babble_share, a.clean_share, a.silent_start), batch_size=a.batch,
                                         num_workers=a.workers, persistent_workers=a.workers > 0,
                                         prefetch_factor=4 if a.workers else None)
    sets = validation_set(a.data, a.seed + 1000)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    log = open(os.path.join(a.run, "log.jsonl"), "a")
    start = time.time()
    budget = a.minutes * 60
    best = -1e9
    step = 0
    skipped = 0
    running = {}
    set_training(net, a.freeze_norms)
    if a.init:  # the starting point's figures, the baseline of this run's curves
        ev = evaluate(net, sets, atten, a.freeze_norms)
        log.write(json.dumps({"step": 0, "min": 0.0, "eval": ev}) + "\n")
        log.flush()
    for clean, noise in loader:
        elapsed = time.time() - start
        frac = elapsed / budget
        if frac >= 1.0:
            break
        lr = a.lr * min(1.0, (step + 1) / 300) * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr
        noisy = clean + noise
        spec = fx.analysis(noisy)
        feat_erb, feat_spec = fx.features(spec)
        clean_spec = fx.analysis(clean)
        # Half the batches start at the excerpt with normalisations already running (as they are
        # in the middle of a recording), half from their initial states (a recording's start).
        first = warm if warm and step % 2 == 0 else 0
        frames = spec.shape[1] - warm
        sl = slice(first, first + frames)
        spec, clean_spec = spec[:, sl], clean_spec[:, sl]
        gains, coefs, lsnr = net(feat_erb[:, :, sl], feat_spec[:, :, sl])
        out = fx.enhance(spec, gains, coefs, atten=atten)
        target_lsnr = lsnr_target(clean_spec, spec - clean_spec)
        loss, parts = total_loss(out, clean_spec, lsnr, target_lsnr, a.mr_weight,
                                 skip=fx.DF_ORDER - 1 if first else 0, sisdr_weight=a.sisdr_weight,
                                 band_weight=a.band_weight)
        opt.zero_grad()
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        step += 1
        if torch.isfinite(loss) and torch.isfinite(norm):
            opt.step()
            for k, v in parts.items():
                running[k] = running.get(k, 0.0) + v
            running["steps"] = running.get("steps", 0) + 1
        else:  # one bad batch must not turn every weight into NaN
            skipped += 1
        if step % 50 == 0:
            used = max(running.pop("steps", 0), 1)
            rec = {"step": step, "min": round(elapsed / 60, 2), "lr": lr, "skipped": skipped,
                   **{k: v / used for k, v in running.items()}}
            running = {}
            log.write(json.dumps(rec) + "\n")
            log.flush()
        if step % a.eval_every == 0:
            ev = evaluate(net, sets, atten, a.freeze_norms)
            score = ev["pink5"] + ev["pink15"] + ev["babble5"] + min(ev["clean_sdr"], 25.0)
            rec = {"step": step, "min": round(elapsed / 60, 2), "eval": ev, "score": score}
            log.write(json.dumps(rec) + "\n")
            log.flush()
            ckpt = {"model": net.state_dict(), "sizes": net.config(), "step": step, "eval": ev,
                    "norms_folded": a.freeze_norms}
            torch.save(ckpt, os.path.join(a.run, "last.pt"))
            torch.save(ckpt, os.path.join(a.run, f"step{step}.pt"))  # small: every evaluated point stays
            if score > best:
                best = score
                torch.save(ckpt, os.path.join(a.run, "best.pt"))
    ev = evaluate(net, sets, atten, a.freeze_norms)
    ckpt = {"model": net.state_dict(), "sizes": net.config(), "step": step, "eval": ev, "norms_folded": a.freeze_norms}
    torch.save(ckpt, os.path.join(a.run, "last.pt"))
    with open(os.path.join(a.run, "final_metrics.json"), "w") as f:
        json.dump({"steps": step, "minutes": round((time.time() - start) / 60, 1), "final": ev, "best_score": best}, f,
                  indent=1)
    log.write(json.dumps({"done": True, "step": step, "eval": ev}) + "\n")
    log.close()


if __name__ == "__main__":
    main()
