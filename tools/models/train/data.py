"""Training mixtures made on the fly: a recorded voice (optionally in a synthetic room), one or two
synthetic or packaged noises at a random SNR, a random level. Much packaged speech is band-limited
(8-22 kHz sample rates); so that the model does not learn that speech has no high end, such clips
are either extended upward with a shifted copy of their top octave (a full-band target), or mixed
with noise band-limited the same way, or mixed with full-band noise whose part above the voice's
band is removed from the target."""
import json
import os

import numpy as np

SR = 48000


class Corpus:
    def __init__(self, folder, name):
        self.audio = np.load(os.path.join(folder, f"{name}.npy"), mmap_mode="r")
        with open(os.path.join(folder, f"{name}.json")) as f:
            self.items = json.load(f)
        self.groups = sorted({e["group"] for e in self.items})
        self.by_group = {g: [i for i, e in enumerate(self.items) if e["group"] == g] for g in self.groups}

    def sample(self, rng, exclude=()):
        """A clip index, from a speaker group not in `exclude`: half the time from a group chosen
        uniformly (the many small groups heard as often as the two large casts), half the time any
        clip (each group as much as it holds). Voices to keep and babble are drawn alike, so that
        who is talking tells the network nothing about which voice to keep."""
        groups = [g for g in self.groups if g not in exclude] or self.groups
        if rng.uniform() < 0.5:
            ids = self.by_group[groups[int(rng.integers(len(groups)))]]
            return ids[int(rng.integers(len(ids)))]
        while True:
            i = int(rng.integers(len(self.items)))
            if self.items[i]["group"] in groups:
                return i

    def clip(self, i):
        e = self.items[i]
        return np.asarray(self.audio[e["offset"]: e["offset"] + e["length"]], dtype=np.float32) / 32767.0


def shaped_noise(rng, n, slope_db_per_oct):
    """Gaussian noise whose power falls by `slope` dB per octave (0 white, -3 pink, -6 brown)."""
    spec = rng.standard_normal(n // 2 + 1) + 1j * rng.standard_normal(n // 2 + 1)
    f = np.maximum(np.arange(n // 2 + 1), 1.0)
    spec *= f ** (slope_db_per_oct / 20.0 / np.log10(2.0))
    spec[0] = 0
    return np.fft.irfft(spec, n).astype(np.float32)


def lowpass(x, cutoff_hz):
    spec = np.fft.rfft(x)
    spec[int(cutoff_hz / SR * len(x)) + 1:] = 0
    return np.fft.irfft(spec, len(x)).astype(np.float32)


def bandpass_shape(rng, x, lo, hi):
    spec = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / SR)
    spec *= 1.0 / (1.0 + (lo / np.maximum(f, 1.0)) ** 4) / (1.0 + (f / hi) ** 4)
    return np.fft.irfft(spec, len(x)).astype(np.float32)


def slow_modulation(rng, n, depth, rate_hz):
    t = np.arange(n) / SR
    m = 1.0 + depth * np.sin(2 * np.pi * rate_hz * t + rng.uniform(0, 2 * np.pi))
    m *= 1.0 + 0.5 * depth * np.sin(2 * np.pi * rate_hz * 0.37 * t + rng.uniform(0, 2 * np.pi))
    return m.astype(np.float32)


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64)) + 1e-20))


class NoiseMaker:
    KINDS = ["white", "pink", "brown", "coloured", "hum", "fan", "babble", "keyboard", "rumble", "texture"]
    WEIGHTS = [0.08, 0.16, 0.08, 0.12, 0.08, 0.14, 0.12, 0.07, 0.07, 0.08]

    def __init__(self, voices, noises, babble_share=None):
        self.voices, self.noises = voices, noises
        self.weights = np.array(self.WEIGHTS, np.float64)
        if babble_share is not None:  # babble takes this share, the others keep their proportions
            b = self.KINDS.index("babble")
            rest = np.delete(self.weights, b)
            self.weights = np.insert(rest / rest.sum() * (1.0 - babble_share), b, babble_share)
        self.weights /= self.weights.sum()
        self.clicks = [i for i, e in enumerate(noises.items) if e["package"] == "bucklespring-data"]
        # spoken channel names and test signals are voices, not noise
        self.textures = [i for i, e in enumerate(noises.items) if e["package"] != "bucklespring-data"
                         and not e["file"].startswith(("audio-channel-", "audio-test-"))]

    def make(self, rng, n, exclude=()):
        """A noise of a random kind; babble leaves out the speaker groups in `exclude`."""
        kind = rng.choice(self.KINDS, p=self.weights)
        if kind == "babble":
            return self.babble(rng, n, exclude), kind
        return getattr(self, kind)(rng, n), kind

    def white(self, rng, n):
        return rng.standard_normal(n).astype(np.float32)

    def pink(self, rng, n):
        return shaped_noise(rng, n, -3.0)

    def brown(self, rng, n):
        return shaped_noise(rng, n, -6.0)

    def coloured(self, rng, n):
        return bandpass_shape(rng, shaped_noise(rng, n, rng.uniform(-7, 1)), rng.uniform(20, 400),
                              rng.uniform(2000, 22000))

    def hum(self, rng, n):
        f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01)
        t = np.arange(n) / SR
        x = np.zeros(n, np.float32)
        for h in range(1, int(rng.integers(3, 30))):
            if h * f0 > 20000:
                break
            x += (rng.uniform(0.1, 1.0) / h ** rng.uniform(0.3, 1.5)) * np.sin(2 * np.pi * h * f0 * t + rng.uniform(0, 6.3))
        return x + 0.05 * rms(x) * shaped_noise(rng, n, -3.0) / max(rms(shaped_noise(rng, 4800, -3.0)), 1e-9)

    def fan(self, rng, n):
        x = bandpass_shape(rng, shaped_noise(rng, n, rng.uniform(-4, -1)), rng.uniform(50, 300), rng.uniform(1500, 9000))
        f = rng.uniform(80, 400)
        t = np.arange(n) / SR
        tone = 0.3 * rms(x) * np.sqrt(2) * np.sin(2 * np.pi * f * t)
        return (x + rng.uniform(0, 1) * tone) * slow_modulation(rng, n, rng.uniform(0.02, 0.2), rng.uniform(0.1, 2.0))

    def babble(self, rng, n, exclude=(), joining=None):
        """Several talkers at once (clips of one speaker group joined by short breaths), each at its
        own level, talking to the end: either all already when the excerpt starts, or joining one
        by one soon after, after digital silence when the excerpt begins with it (`joining` chooses;
        by default either, as often). No talker comes from a group in `exclude`
        (the foreground voice's): babble of the same speakers as the voice to keep would ask for
        the impossible, and a held-out recording's babble is other people."""
        x = np.zeros(n, np.float32)
        joining = rng.uniform() < 0.5 if joining is None else joining
        for _ in range(int(rng.integers(3, 8))):
            first = self.voices.sample(rng, exclude)
            ids = self.voices.by_group[self.voices.items[first]["group"]]
            gain = 10 ** (rng.uniform(-4, 4) / 20)
            clip = self.voices.clip(first)
            if joining:  # within the first second and a half, perhaps after the voice began
                start = int(rng.integers(0, min(n, 3 * SR // 2)))
            else:  # already talking when the excerpt starts
                clip = clip[int(rng.integers(0, len(clip))):]
                start = 0
            while start < n:
                seg = clip[: n - start]
                x[start: start + len(seg)] += seg * (gain / max(rms(clip), 1e-6))
                start += len(seg) + int(rng.integers(0, SR // 5))
                clip = self.voices.clip(int(rng.choice(ids)))
        return x

    def keyboard(self, rng, n):
        x = np.zeros(n, np.float32)
        pos = int(rng.integers(0, SR // 5))
        rate = rng.uniform(3, 10)
        while pos < n and self.clicks:
            c = self.noises.clip(int(rng.choice(self.clicks)))[: SR // 4]
            x[pos: pos + len(c)] += c[: n - pos] * rng.uniform(0.3, 1.0)
            pos += int(rng.exponential(SR / rate)) + SR // 40
        return x + 0.01 * self.white(rng, n)

    def rumble(self, rng, n):
        x = lowpass(shaped_noise(rng, n, -6.0), rng.uniform(150, 600))
        return x * slow_modulation(rng, n, rng.uniform(0.2, 0.6), rng.uniform(0.05, 0.5))

    def texture(self, rng, n):
        x = np.zeros(n, np.float32)
        pos = 0
        while pos < n and self.textures:
            c = self.noises.clip(int(rng.choice(self.textures)))
            x[pos: pos + len(c)] += c[: n - pos]
            pos += len(c) + int(rng.integers(0, SR))
        return x + 0.02 * rms(x) * self.pink(rng, n) / max(rms(self.pink(rng, 4800)), 1e-9)


def room_impulse(rng):
    rt60 = rng.uniform(0.15, 0.8)
    n = int(rt60 * SR)
    t = np.arange(n) / SR
    tail = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    tail = bandpass_shape(rng, tail.astype(np.float32), 80.0, rng.uniform(3000, 12000))
    h = tail * rng.uniform(0.1, 0.5) / max(np.max(np.abs(tail)), 1e-9)
    h[: int(0.002 * SR)] = 0
    h[0] = 1.0
    for _ in range(int(rng.integers(2, 8))):  # early reflections
        d = int(rng.uniform(0.003, 0.04) * SR)
        if d < n:
            h[d] += rng.uniform(-0.6, 0.6)
    return h.astype(np.float32)


def convolve(x, h):
    n = len(x) + len(h) - 1
    size = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[: len(x)].astype(np.float32)


def extend_bandwidth(rng, x, cutoff_hz):
    """Fill the band above `cutoff_hz` with shifted copies of the octave below it, falling off
    with frequency, so that band-limited speech becomes a plausible full-band target."""
    n = len(x)
    spec = np.fft.rfft(x)
    bins = len(spec)
    cut = int(cutoff_hz / SR * n)
    width = cut // 2
    if width < 16:
        return x
    start = cut
    tilt_db_per_oct = rng.uniform(-9, -3)
    while start < bins:
        stop = min(start + width, bins)
        src = spec[cut - width: cut - width + (stop - start)]
        octaves = np.log2((np.arange(start, stop) + 1) / (cut + 1))
        spec[start:stop] = src * 10 ** ((tilt_db_per_oct * (octaves + 0.5)) / 20.0)
        start = stop
    return np.fft.irfft(spec, n).astype(np.float32)


class Mixer:
    def __init__(self, voices, noise_maker, seconds, clean_share=0.1, silent_start=0.0):
        self.voices, self.noise, self.clean_share = voices, noise_maker, clean_share
        self.silent_start = silent_start
        self.n = int(seconds * SR) // 480 * 480

    def speech(self, rng):
        """A stretch of voice n samples long, clips joined with short pauses; its content cutoff and
        its speaker groups."""
        out = np.zeros(self.n, np.float32)
        pos = int(rng.integers(0, SR // 2))
        cutoff = SR / 2
        groups = set()
        while pos < self.n:
            i = self.voices.sample(rng)
            c = self.voices.clip(i)
            if len(c) > self.n - pos:
                off = int(rng.integers(0, len(c) - (self.n - pos) + 1))
                c = c[off: off + self.n - pos]
            out[pos: pos + len(c)] = c / max(rms(c), 1e-6) * 0.05
            cutoff = min(cutoff, self.voices.items[i]["cutoff_hz"])
            groups.add(self.voices.items[i]["group"])
            pos += len(c) + int(rng.integers(SR // 20, SR // 2))
        return out, cutoff, groups

    def item(self, rng):
        clean, cutoff, groups = self.speech(rng)
        mode = "full"
        if cutoff < 20000:
            mode = rng.choice(["extend", "limit_noise", "full_noise"], p=[0.4, 0.2, 0.4])
            if mode == "extend":
                clean = extend_bandwidth(rng, clean, cutoff)
        if rng.uniform() < 0.25:
            clean = convolve(clean, room_impulse(rng))
        if rng.uniform() < self.clean_share:  # a voice alone: the target is the input itself
            noise = np.zeros(self.n, np.float32)
            snr = None
        else:
            noise, kind = self.noise.make(rng, self.n, groups)
            if rng.uniform() < 0.3:
                extra, _ = self.noise.make(rng, self.n, groups)
                noise = noise / max(rms(noise), 1e-9) + extra / max(rms(extra), 1e-9) * rng.uniform(0.2, 1.0)
            if mode == "limit_noise":
                noise = lowpass(noise, cutoff)
            # babble louder than the voice leaves no way to tell which talker to keep
            snr = rng.uniform(-3, 15) if kind == "babble" else rng.uniform(-5, 25)
            noise *= rms(clean) / max(rms(noise), 1e-9) / 10 ** (snr / 20)
        level = 10 ** (rng.uniform(-35, -5) / 20) / max(np.max(np.abs(clean + noise)), 1e-6)
        level = min(level, 0.95 / max(np.max(np.abs(clean + noise)), 1e-6))
        clean, noise = clean * level, noise * level
        if rng.uniform() < self.silent_start:
            # A recording that begins with digital silence: the feature normalisations fall to
            # their floor and then meet the sound. A network never trained on that start can
            # settle into passing everything for the rest of the recording.
            lead = int(rng.uniform(0.05, 1.5) * SR)
            clean[:lead] = 0.0
            noise[:lead] = 0.0
        target_cutoff = cutoff if mode == "full_noise" else SR / 2
        return clean.astype(np.float32), noise.astype(np.float32), np.float32(target_cutoff)
