"""Training losses: compressed spectral magnitude and complex terms on the model's output
spectrum, a multi-resolution magnitude term on the synthesised signal, and the local-SNR target."""
import torch

import features as fx

COMPRESS = 0.3
RESOLUTIONS = ((1920, 480), (960, 240), (480, 120))
LSNR_LOW, LSNR_HIGH = -20.0, 40.0


def compressed(spec):
    mag = spec.abs().clamp_min(1e-12)
    return mag ** COMPRESS, spec * (mag ** (COMPRESS - 1.0))


def spectral_loss(est, ref):
    em, ec = compressed(est)
    rm, rc = compressed(ref)
    return torch.mean((em - rm) ** 2), torch.mean((ec - rc).abs() ** 2)


def multires_loss(y, s):
    total = 0.0
    for n, hop in RESOLUTIONS:
        win = torch.hann_window(n)
        ys = torch.stft(y, n, hop, window=win, return_complex=True)
        ss = torch.stft(s, n, hop, window=win, return_complex=True)
        # the time signals are at the library's scale: bring their spectra near the frame scale
        ym, _ = compressed(ys / n)
        sm, _ = compressed(ss / n)
        total = total + torch.mean((ym - sm) ** 2)
    return total / len(RESOLUTIONS)


BAND_HZ = (4000.0, 12000.0)


def band_level_loss(est, ref, band=BAND_HZ, floor_db=-30.0):
    """Squared dB difference of the 4-12 kHz band's energy over each excerpt (the voice's
    presence and air, what a dulled voice loses first). A band that holds almost nothing in the
    reference counts from a floor this far below the excerpt's whole energy, so band-limited
    voices do not weigh without end; excerpts without a voice count for nothing."""
    lo, hi = (int(round(f / (fx.SR / fx.FFT))) for f in band)
    pe = est.real ** 2 + est.imag ** 2
    pr = ref.real ** 2 + ref.imag ** 2
    total = pr.sum((-1, -2))
    floor = total * 10 ** (floor_db / 10)
    e = pe[..., lo: hi + 1].sum((-1, -2)) + floor
    r = pr[..., lo: hi + 1].sum((-1, -2)) + floor
    voiced = total > 1e-12
    if not bool(voiced.any()):
        return torch.zeros(())
    diff = 10 * torch.log10(e[voiced] / r[voiced])
    return torch.mean(diff ** 2)


def lsnr_target(clean_spec, noise_spec):
    """Local SNR in dB of the spectrum each hop outputs (hop t outputs frame t - CONV_LOOKAHEAD),
    limited to the network's range; frames without speech or noise count as the lowest."""
    es = (clean_spec.abs() ** 2).sum(-1)
    en = (noise_spec.abs() ** 2).sum(-1)
    snr = 10 * torch.log10((es + 1e-14) / (en + 1e-14 * 1e-4))
    snr = torch.where(es < 1e-14, torch.full_like(snr, LSNR_LOW), snr).clamp(LSNR_LOW, LSNR_HIGH)
    delayed = torch.cat([torch.full_like(snr[:, :fx.CONV_LOOKAHEAD], LSNR_LOW), snr[:, :-fx.CONV_LOOKAHEAD]], dim=1)
    return delayed


def si_sdr(est, ref):
    ref = ref - ref.mean(-1, keepdim=True)
    est = est - est.mean(-1, keepdim=True)
    a = (est * ref).sum(-1, keepdim=True) / ((ref ** 2).sum(-1, keepdim=True) + 1e-12)
    t = a * ref
    return 10 * torch.log10((t ** 2).sum(-1) / (((est - t) ** 2).sum(-1) + 1e-12) + 1e-12)


def total_loss(out, clean_spec, lsnr, target_lsnr, mr_weight=1.0, skip=0, sisdr_weight=0.0, band_weight=0.0):
    """`skip` leading frames stay out of the loss (their filter taps reach before the excerpt)."""
    ref = fx.delay_frames(clean_spec, fx.CONV_LOOKAHEAD)[:, skip:]
    out, lsnr, target_lsnr = out[:, skip:], lsnr[:, skip:], target_lsnr[:, skip:]
    mag, cplx = spectral_loss(out, ref)
    y, s = (fx.synthesis(out), fx.synthesis(ref)) if mr_weight or sisdr_weight else (None, None)
    mr = multires_loss(y, s) if mr_weight else torch.zeros(())
    # SI-SDR of the signal, the figure the model is judged by (the first hop overlaps the excerpt's start)
    sdr = torch.zeros(())
    if sisdr_weight:
        voiced = (s[:, fx.HOP:] ** 2).mean(-1) > 1e-9  # excerpts that fell into a pause have no SI-SDR
        if bool(voiced.any()):
            sdr = si_sdr(y[voiced, fx.HOP:], s[voiced, fx.HOP:]).mean()
    ls = torch.mean((lsnr - target_lsnr) ** 2) / 100.0
    band = band_level_loss(out, ref) if band_weight else torch.zeros(())
    loss = 1000 * (mag + 0.5 * cplx) + 1000 * mr_weight * mr + 0.05 * ls - sisdr_weight * sdr + band_weight * band
    return loss, {"loss": float(loss), "mag": float(mag) * 1000, "cplx": float(cplx) * 1000, "mr": float(mr) * 1000,
                  "lsnr": float(ls), "sisdr": float(sdr), "band_db2": float(band)}
