#!/usr/bin/python3
"""Runs a trained model two ways on the same audio and compares them: the PyTorch networks over
the whole file with the library's frame step written in PyTorch, and the speech library itself
streaming hop by hop through its C interface (ctypes over liborvane_speech.so).

    /usr/bin/python3 tools/models/train/reference.py --checkpoint RUN/best.pt --archive MODEL.tar.gz \
        --lib build/lib/liborvane_speech.so [--input IN.wav] [--write-reference DIR]

--write-reference stores the input (16-bit) and the PyTorch output (32-bit float) as WAV files for
the C++ agreement test, with the version text of the archive they belong to."""
import argparse
import ctypes
import os
import struct
import subprocess
import sys
import tarfile
import tempfile

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import features as fx  # noqa: E402
from export import load_checkpoint  # noqa: E402

SILENT_MEAN_SQUARE = 1e-7


def read_wav(path):
    """Mono 48 kHz audio of any format sox reads, as float32."""
    with tempfile.NamedTemporaryFile(suffix=".f32") as tmp:
        subprocess.run(["sox", "-q", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r",
                        str(fx.SR), tmp.name], check=True)
        return np.fromfile(tmp.name, dtype=np.float32)


def write_wav(path, x, sr=fx.SR, pcm16=False):
    """Mono WAV: 32-bit float, or 16-bit PCM for signals already on the 16-bit grid."""
    if pcm16:
        data = np.round(np.asarray(x, np.float64) * 32768.0).astype("<i2").tobytes()
        fmt = struct.pack("<IHHIIHH", 16, 1, 1, sr, sr * 2, 2, 16)
    else:
        data = np.asarray(x, dtype="<f4").tobytes()
        fmt = struct.pack("<IHHIIHH", 16, 3, 1, sr, sr * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


@torch.no_grad()
def torch_process(net, wave, atten_db=36.0):
    """The library's df_process_frame over a whole file, in PyTorch. Hops of digital silence would
    take the library's silence shortcut, which this does not model: they are refused."""
    hops = len(wave) // fx.HOP
    x = torch.from_numpy(np.ascontiguousarray(wave[: hops * fx.HOP], dtype=np.float32))[None]
    ms = (x.reshape(hops, fx.HOP) ** 2).mean(-1)
    if bool((ms < SILENT_MEAN_SQUARE).any()):
        raise ValueError("the input has silent hops; the reference does not model the silence shortcut")
    spec = fx.analysis(x)
    feat_erb, feat_spec = fx.features(spec)
    gains, coefs, lsnr = net(feat_erb, feat_spec)
    out = fx.enhance(spec, gains, coefs, atten=fx.atten_factor(atten_db), lsnr=lsnr)
    return fx.synthesis(out)[0].numpy(), lsnr[0].numpy()


def library_process(lib_path, archive, wave, atten_db=36.0):
    lib = ctypes.CDLL(lib_path)
    lib.df_create.restype = ctypes.c_void_p
    lib.df_create.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_float]
    lib.df_process_frame.restype = ctypes.c_float
    lib.df_process_frame.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]
    lib.df_free.argtypes = [ctypes.c_void_p]
    st = lib.df_create(archive.encode(), None, ctypes.c_float(atten_db))
    if not st:
        raise RuntimeError("df_create failed")
    hops = len(wave) // fx.HOP
    out = np.zeros(hops * fx.HOP, np.float32)
    lsnr = np.zeros(hops, np.float32)
    buf_in = np.zeros(fx.HOP, np.float32)
    buf_out = np.zeros(fx.HOP, np.float32)
    p_in = buf_in.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
    p_out = buf_out.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
    for h in range(hops):
        buf_in[:] = wave[h * fx.HOP:(h + 1) * fx.HOP]
        lsnr[h] = lib.df_process_frame(st, p_in, p_out)
        out[h * fx.HOP:(h + 1) * fx.HOP] = buf_out
    lib.df_free(st)
    return out, lsnr


def test_input(seconds=1.5, seed=3):
    """Synthetic speech with pink noise at about 5 dB SNR, made with espeak-ng and sox."""
    with tempfile.TemporaryDirectory() as d:
        speech = os.path.join(d, "s.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", speech,
                        "The quick brown fox jumps over the lazy dog near the river bank."], check=True)
        x = read_wav(speech)
    n = int(seconds * fx.SR) // fx.HOP * fx.HOP
    x = np.pad(x, (0, max(0, n - len(x))))[:n]
    rng = np.random.default_rng(seed)
    spec = np.fft.rfft(rng.standard_normal(n))
    spec /= np.sqrt(np.maximum(np.arange(len(spec)), 1.0))
    noise = np.fft.irfft(spec, n)
    noise *= np.sqrt(np.mean(x ** 2) / np.mean(noise ** 2)) / 10 ** (5 / 20)
    y = x + noise
    # on the 16-bit grid, so that the committed 16-bit input is exactly what the reference saw
    return (np.round(y / np.max(np.abs(y)) * 0.5 * 32768.0) / 32768.0).astype(np.float32)


def relative_error(a, b):
    return float(np.linalg.norm(a - b) / max(np.linalg.norm(b), 1e-20))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--archive", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--input")
    ap.add_argument("--atten", type=float, default=36.0)
    ap.add_argument("--write-reference")
    a = ap.parse_args()
    net, _ = load_checkpoint(a.checkpoint)
    wave = read_wav(a.input) if a.input else test_input()
    ref, ref_lsnr = torch_process(net, wave, a.atten)
    out, lsnr = library_process(a.lib, a.archive, wave, a.atten)
    err = relative_error(out, ref)
    print(f"hops {len(lsnr)}  relative error {err:.2e}  max |diff| {np.max(np.abs(out - ref)):.2e}  "
          f"lsnr max diff {np.max(np.abs(lsnr - ref_lsnr)):.2e}")
    if a.write_reference:
        os.makedirs(a.write_reference, exist_ok=True)
        write_wav(os.path.join(a.write_reference, "trained-reference-input.wav"), wave, pcm16=True)
        write_wav(os.path.join(a.write_reference, "trained-reference-output.wav"), ref)
        with tarfile.open(a.archive) as tar:
            version = tar.extractfile("version.txt").read().decode()
        with open(os.path.join(a.write_reference, "trained-reference-version.txt"), "w") as f:
            f.write(version.strip() + "\n")
    return 0 if err <= 1e-3 else 1


if __name__ == "__main__":
    sys.exit(main())
