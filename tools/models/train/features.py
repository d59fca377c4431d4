"""The speech library's signal path in PyTorch: analysis and synthesis, ERB bands, the two network
features with their running normalisations, band gains, the deep filter, the attenuation mix and
the local-SNR stages. Everything mirrors the C++ library operation for operation in single
precision, so that what the network sees in training is what it sees at run time."""
import math

import numpy as np
import torch

SR = 48000
FFT = 960
HOP = 480
N_FREQS = FFT // 2 + 1
NB_ERB = 32
NB_DF = 96
DF_ORDER = 5
CONV_LOOKAHEAD = 2
DF_LOOKAHEAD = 2
LOOKAHEAD = max(CONV_LOOKAHEAD, DF_LOOKAHEAD)
MIN_NB_ERB_FREQS = 2
NORM_TAU = 1.0
LSNR_MIN_DB, LSNR_MAX_DB = -15.0, 35.0  # the thresholds the library's C interface sets
UNIT_NORM_FLOOR = 1e-12


def vorbis_window(n=FFT):
    i = np.arange(n, dtype=np.float64)
    s = np.sin(np.pi / 2.0 * (i + 0.5) / (n / 2.0))
    return np.sin(np.pi / 2.0 * s * s).astype(np.float32)


def norm_alpha(sr=SR, hop=HOP, tau=NORM_TAU):
    alpha = np.float32(math.exp(-np.float32(hop) / np.float32(sr) / tau))
    for decimals in range(3, 10):
        r = np.float32(round(float(alpha) * 10 ** decimals) / 10 ** decimals)
        if r < 1.0:
            return float(r)
    return float(np.nextafter(np.float32(1.0), np.float32(0.0)))


def erb_widths(sr=SR, fft=FFT, nb=NB_ERB, min_freqs=MIN_NB_ERB_FREQS):
    f32 = np.float32
    scale, freq = f32(9.265), f32(24.7) * f32(9.265)
    freq2erb = lambda hz: scale * f32(np.log1p(f32(hz) / freq))
    erb2freq = lambda e: freq * (f32(np.exp(f32(e) / scale)) - f32(1.0))
    width = f32(sr) / f32(fft)
    step = freq2erb(sr // 2) / f32(nb)
    widths, prev, over = [], 0, 0
    for i in range(1, nb + 1):
        f = erb2freq(f32(i) * step)
        r = np.round(f / width)
        fb = int(r) if r > 0 else 0
        n = fb - prev - over
        if n < min_freqs:
            over, n = min_freqs - n, min_freqs
        else:
            over = 0
        widths.append(n)
        prev = fb
    widths[-1] += 1
    widths[-1] += fft // 2 + 1 - sum(widths)
    assert all(w > 0 for w in widths)
    return widths


WINDOW = torch.from_numpy(vorbis_window())
WIDTHS = erb_widths()
WINDOW_NORM = float(np.float32(1.0) / (np.float32(FFT * FFT) / np.float32(2 * HOP)))
ALPHA = norm_alpha()


def band_index():
    """[N_FREQS] band number of every bin."""
    return torch.repeat_interleave(torch.arange(NB_ERB), torch.tensor(WIDTHS))


BAND_OF_BIN = band_index()


def analysis(x):
    """[B, L] samples (L a multiple of HOP) → [B, L/HOP, N_FREQS] complex spectra. Frame h covers
    samples (h-1)·HOP … (h+1)·HOP, with zeros before the start, as the streaming analysis does."""
    b, n = x.shape
    assert n % HOP == 0
    padded = torch.cat([x.new_zeros(b, FFT - HOP), x], dim=1)
    frames = padded.unfold(1, FFT, HOP)  # [B, T, FFT]
    return torch.fft.rfft(frames * WINDOW.to(x.device), dim=-1) * WINDOW_NORM


def synthesis(spec):
    """[B, T, N_FREQS] → [B, T·HOP]: unscaled inverse transform, window, overlap-add. Output hop h
    is the first half of frame h plus the second half of frame h-1, as the streaming synthesis."""
    frames = torch.fft.irfft(spec, n=FFT, dim=-1) * FFT * WINDOW.to(spec.real.device)
    first, second = frames[..., :HOP], frames[..., HOP:]
    prev = torch.cat([torch.zeros_like(second[:, :1]), second[:, :-1]], dim=1)
    return (first + prev).reshape(spec.shape[0], -1)


def band_power_db(spec):
    """[B, T, F] complex → [B, T, NB_ERB] 10·log10(mean power per band + 1e-10)."""
    p = spec.real ** 2 + spec.imag ** 2
    sums = torch.zeros(*p.shape[:-1], NB_ERB, dtype=p.dtype, device=p.device)
    sums.index_add_(-1, BAND_OF_BIN.to(p.device), p)
    mean = sums / torch.tensor(WIDTHS, dtype=p.dtype, device=p.device)
    return 10.0 * torch.log10(mean + 1e-10)


def initial_mean_norm_state(nb=NB_ERB):
    step = np.float32(30.0) / np.float32(nb - 1)
    return torch.tensor([np.float32(-60.0) - np.float32(i) * step for i in range(nb)], dtype=torch.float32)


def initial_unit_norm_state(nb=NB_DF):
    step = np.float32(0.0009) / np.float32(nb - 1)
    return torch.tensor([np.float32(0.001) - np.float32(i) * step for i in range(nb)], dtype=torch.float32)


def features(spec, alpha=ALPHA):
    """Noisy spectra [B, T, N_FREQS] → (feat_erb [B, 1, T, NB_ERB], feat_spec [B, 2, T, NB_DF]),
    the running normalisations started from their initial states as a new runtime does."""
    with torch.no_grad():
        a = torch.tensor(alpha, dtype=torch.float32)
        one_minus = torch.tensor(1.0, dtype=torch.float32) - a
        erb = band_power_db(spec)
        b, t, _ = erb.shape
        mean_state = initial_mean_norm_state().to(spec.real.device).expand(b, -1).clone()
        unit_state = initial_unit_norm_state().to(spec.real.device).expand(b, -1).clone()
        low = spec[..., :NB_DF]
        mag = low.abs()
        feat_erb = torch.empty_like(erb)
        divisor = torch.empty_like(mag)
        for i in range(t):
            mean_state = mean_state * a + erb[:, i] * one_minus
            feat_erb[:, i] = (erb[:, i] - mean_state) / 40.0
            unit_state = unit_state * a + mag[:, i] * one_minus
            divisor[:, i] = torch.sqrt(torch.clamp(unit_state, min=UNIT_NORM_FLOOR))
        cplx = torch.complex(low.real / divisor, low.imag / divisor)
        feat_spec = torch.stack([cplx.real, cplx.imag], dim=1)
    return feat_erb.unsqueeze(1), feat_spec


def delay_frames(spec, n):
    """Shift [B, T, ...] later by n frames with zeros in front (frame t gets frame t-n)."""
    if n == 0:
        return spec
    return torch.cat([torch.zeros_like(spec[:, :n]), spec[:, :-n]], dim=1)


def apply_gains(spec, gains):
    """spec [B, T, N_FREQS] complex, gains [B, T, NB_ERB] → every bin times its band's gain."""
    g = gains[..., BAND_OF_BIN.to(gains.device)]
    return spec * g


def deep_filter(noisy, coefs):
    """noisy [B, T, N_FREQS] complex; coefs [B, T, NB_DF, DF_ORDER, 2] made at hop t. Tap k reads
    the noisy spectrum of hop t - (DF_ORDER - 1) + k; returns [B, T, NB_DF] complex."""
    c = torch.complex(coefs[..., 0], coefs[..., 1])
    out = 0
    for k in range(DF_ORDER):
        out = out + delay_frames(noisy[..., :NB_DF], DF_ORDER - 1 - k) * c[..., k]
    return out


def enhance(noisy, gains, coefs, atten=None, lsnr=None):
    """The frame step over a whole file: noisy [B, T, N_FREQS] analysis spectra; gains [B, T,
    NB_ERB] and coefs from the networks run at hop t; returns enhanced spectra [B, T, N_FREQS]
    where entry t is the output of hop t (the spectrum of hop t - CONV_LOOKAHEAD).
    With `lsnr` [B, T] the library's stages are applied: below LSNR_MIN_DB the gains are zero
    and no deep filter runs; above LSNR_MAX_DB the spectrum passes unchanged."""
    y = apply_gains(delay_frames(noisy, CONV_LOOKAHEAD), gains)
    df = deep_filter(noisy, coefs)
    if lsnr is not None:
        run = ((lsnr >= LSNR_MIN_DB) & (lsnr <= LSNR_MAX_DB)) | torch.isnan(lsnr)
        low_gain = torch.where(lsnr < LSNR_MIN_DB, 0.0, 1.0)
        aligned = delay_frames(noisy, CONV_LOOKAHEAD)
        passthrough = (lsnr > LSNR_MAX_DB).unsqueeze(-1)
        y = torch.where(run.unsqueeze(-1), y, torch.where(passthrough, aligned, aligned * low_gain.unsqueeze(-1)))
        df = torch.where(run.unsqueeze(-1), df, y[..., :NB_DF])
    y = torch.cat([df, y[..., NB_DF:]], dim=-1)
    if atten is not None:
        reference = delay_frames(noisy, LOOKAHEAD)
        y = y * (1.0 - atten) + reference * atten
    return y


def atten_factor(db):
    a = abs(db)
    if a >= 100.0:
        return None
    if a < 0.01:
        return 1.0
    return float(np.float32(10.0) ** (np.float32(-a) / np.float32(20.0)))
