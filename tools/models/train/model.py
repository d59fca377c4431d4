"""The three networks: an encoder over ERB features and low-frequency complex features, a decoder
of ERB-band gains and a decoder of deep-filter coefficients. Every convolution is causal in time
(explicit left padding), so the exported graphs need no look-ahead of their own: the library's
histories apply the outputs two hops late. The decoders may be stateless (per-frame layers only):
the library runs them only on hops that need them, so a stateless decoder streams exactly as it
trains."""
import math
from dataclasses import asdict, dataclass

import torch
import torch.nn as nn
import torch.nn.functional as F

from features import DF_ORDER, LOOKAHEAD, CONV_LOOKAHEAD, NB_DF, NB_ERB

LSNR_LOW, LSNR_HIGH = -20.0, 40.0  # range of the local-SNR output, wider than the stage thresholds


@dataclass
class Sizes:
    conv_ch: int = 32
    emb_hidden: int = 256  # encoder GRU
    df_hidden: int = 256
    lin_groups: int = 8
    enc_gru_layers: int = 1
    dec_gru: bool = False  # recurrent decoders (published layout) instead of per-frame ones
    df_gain: bool = True  # deep filter as a per-bin gain plus a correction (else a plain filter)
    nb_erb: int = NB_ERB
    nb_df: int = NB_DF
    df_order: int = DF_ORDER

    @property
    def emb(self):
        return self.conv_ch * self.nb_erb // 4


PRESETS = {
    "small": Sizes(),
    "full": Sizes(conv_ch=64, emb_hidden=256, df_hidden=256, lin_groups=16, dec_gru=True),
}


class ConvNormAct(nn.Module):
    """Conv over (time, freq), causal in time; optional frequency stride; separable when asked."""

    def __init__(self, cin, cout, k=(1, 3), fstride=1, separable=False, act=True, bias=False):
        super().__init__()
        kt, kf = k
        self.pad = (kf // 2, kf // 2, kt - 1, 0)
        groups = math.gcd(cin, cout) if separable else 1
        layers = [nn.Conv2d(cin, cout, k, stride=(1, fstride), groups=groups, bias=bias)]
        if groups > 1 and (cin != 1):
            layers.append(nn.Conv2d(cout, cout, 1, bias=False))
        layers.append(nn.BatchNorm2d(cout))
        self.body = nn.Sequential(*layers)
        self.act = act

    def forward(self, x):
        if any(self.pad):
            x = F.pad(x, self.pad)
        x = self.body(x)
        return F.relu(x) if self.act else x


class UpConv(nn.Module):
    """Frequency upsampling by 2: depthwise transposed conv, pointwise conv, norm, ReLU."""

    def __init__(self, ch):
        super().__init__()
        self.up = nn.ConvTranspose2d(ch, ch, (1, 3), stride=(1, 2), padding=(0, 1), output_padding=(0, 1),
                                     groups=ch, bias=False)
        self.point = nn.Conv2d(ch, ch, 1, bias=False)
        self.norm = nn.BatchNorm2d(ch)

    def forward(self, x):
        return F.relu(self.norm(self.point(self.up(x))))


class GroupedLinear(nn.Module):
    """[B, T, din] → [B, T, dout] with independent blocks."""

    def __init__(self, din, dout, groups):
        super().__init__()
        assert din % groups == 0 and dout % groups == 0
        self.groups, self.gi, self.go = groups, din // groups, dout // groups
        self.weight = nn.Parameter(torch.randn(groups, self.gi, self.go) / math.sqrt(self.gi))

    def forward(self, x):
        b, t, _ = x.shape
        y = torch.einsum("btgi,gio->btgo", x.reshape(b, t, self.groups, self.gi), self.weight)
        return y.reshape(b, t, self.groups * self.go)


class SqueezedGRU(nn.Module):
    def __init__(self, din, hidden, dout, groups, layers=1):
        super().__init__()
        self.inp = GroupedLinear(din, hidden, groups)
        self.gru = nn.GRU(hidden, hidden, num_layers=layers, batch_first=True)
        self.out = GroupedLinear(hidden, dout, groups) if dout else None

    def forward(self, x):
        x, _ = self.gru(F.relu(self.inp(x)))
        return F.relu(self.out(x)) if self.out is not None else x


class Encoder(nn.Module):
    def __init__(self, s: Sizes):
        super().__init__()
        C = s.conv_ch
        self.erb0 = ConvNormAct(1, C, (3, 3))
        self.erb1 = ConvNormAct(C, C, (1, 3), fstride=2, separable=True)
        self.erb2 = ConvNormAct(C, C, (1, 3), fstride=2, separable=True)
        self.erb3 = ConvNormAct(C, C, (1, 3), separable=True)
        self.df0 = ConvNormAct(2, C, (3, 3))
        self.df1 = ConvNormAct(C, C, (1, 3), fstride=2, separable=True)
        self.df_emb = GroupedLinear(C * s.nb_df // 2, s.emb, s.lin_groups)
        self.gru = SqueezedGRU(s.emb, s.emb_hidden, s.emb, s.lin_groups, s.enc_gru_layers)
        self.lsnr = nn.Linear(s.emb, 1)

    def forward(self, feat_erb, feat_spec):
        e0 = self.erb0(feat_erb)
        e1 = self.erb1(e0)
        e2 = self.erb2(e1)
        e3 = self.erb3(e2)
        c0 = self.df0(feat_spec)
        c1 = self.df1(c0)
        b, _, t, _ = c1.shape
        cemb = F.relu(self.df_emb(c1.permute(0, 2, 3, 1).reshape(b, t, -1)))
        x = e3.permute(0, 2, 3, 1).reshape(b, t, -1) + cemb
        emb = self.gru(x)
        lsnr = torch.sigmoid(self.lsnr(emb)) * (LSNR_HIGH - LSNR_LOW) + LSNR_LOW
        return e0, e1, e2, e3, emb, c0, lsnr


class FrameMLP(nn.Module):
    """The per-frame stand-in for a decoder GRU."""

    def __init__(self, din, hidden, dout, groups):
        super().__init__()
        self.a = GroupedLinear(din, hidden, groups)
        self.b = GroupedLinear(hidden, dout, groups) if dout else None

    def forward(self, x):
        x = F.relu(self.a(x))
        return F.relu(self.b(x)) if self.b is not None else x


class ErbDecoder(nn.Module):
    def __init__(self, s: Sizes):
        super().__init__()
        C = s.conv_ch
        self.C, self.bands = C, s.nb_erb // 4
        self.emb = SqueezedGRU(s.emb, s.emb_hidden, s.emb, s.lin_groups) if s.dec_gru else \
            FrameMLP(s.emb, s.emb_hidden, s.emb, s.lin_groups)
        self.skip3 = ConvNormAct(C, C, (1, 1))
        self.conv3 = ConvNormAct(C, C, (1, 3), separable=True)
        self.skip2 = ConvNormAct(C, C, (1, 1))
        self.up2 = UpConv(C)
        self.skip1 = ConvNormAct(C, C, (1, 1))
        self.up1 = UpConv(C)
        self.skip0 = ConvNormAct(C, C, (1, 1))
        self.out = ConvNormAct(C, 1, (1, 3), act=False)

    def forward(self, emb, e3, e2, e1, e0):
        b, t, _ = emb.shape
        x = self.emb(emb).reshape(b, t, self.bands, self.C).permute(0, 3, 1, 2)
        x = self.conv3(self.skip3(e3) + x)
        x = self.up2(self.skip2(e2) + x)
        x = self.up1(self.skip1(e1) + x)
        return torch.sigmoid(self.out(self.skip0(e0) + x))  # [B, 1, T, nb_erb]


class DfDecoder(nn.Module):
    """Deep-filter coefficients as a per-bin gain on the tap that reads the output's own spectrum,
    plus a bounded complex correction over all taps. The gain alone already denoises like a
    mask and starts near 1 (passing the spectrum), so the filter trains quickly and stays safe."""

    GAIN_START = 4.0  # sigmoid(4) = 0.98
    CORRECTION_SCALE = 0.5

    def __init__(self, s: Sizes):
        super().__init__()
        self.s = s
        C, H, O, Fq = s.conv_ch, s.df_hidden, s.df_order, s.nb_df
        self.emb = SqueezedGRU(s.emb, H, 0, s.lin_groups) if s.dec_gru else FrameMLP(s.emb, H, 0, s.lin_groups)
        self.skip = GroupedLinear(s.emb, H, s.lin_groups)
        self.width = O * 2 + (1 if s.df_gain else 0)
        self.out = nn.Linear(H, Fq * self.width)
        self.c0 = nn.Conv2d(C, self.width, 1)
        for p in (self.out.weight, self.out.bias, self.c0.weight, self.c0.bias):
            nn.init.zeros_(p)
        # The tap that reads the spectrum the output belongs to (the look-ahead counted from the end).
        ident = torch.zeros(Fq, O, 2)
        ident[:, O - 1 - CONV_LOOKAHEAD, 0] = 1.0
        self.register_buffer("identity", ident)

    def forward(self, emb, c0):
        b, t, _ = emb.shape
        O, Fq = self.s.df_order, self.s.nb_df
        x = self.emb(emb) + self.skip(emb)
        y = self.out(x).reshape(b, t, Fq, self.width) + self.c0(c0).permute(0, 2, 3, 1)
        if not self.s.df_gain:  # a plain filter: a bounded change of the identity
            return torch.tanh(y).reshape(b, t, Fq, O, 2) + self.identity
        correction = torch.tanh(y[..., : O * 2]) * self.CORRECTION_SCALE
        gain = torch.sigmoid(y[..., O * 2:] + self.GAIN_START)  # [B, T, nb_df, 1]
        return correction.reshape(b, t, Fq, O, 2) + gain.unsqueeze(-1) * self.identity


class Net(nn.Module):
    def __init__(self, s: Sizes):
        super().__init__()
        self.sizes = s
        self.enc = Encoder(s)
        self.erb_dec = ErbDecoder(s)
        self.df_dec = DfDecoder(s)

    def forward(self, feat_erb, feat_spec):
        e0, e1, e2, e3, emb, c0, lsnr = self.enc(feat_erb, feat_spec)
        m = self.erb_dec(emb, e3, e2, e1, e0)
        coefs = self.df_dec(emb, c0)
        return m[:, 0], coefs, lsnr[..., 0]

    def config(self):
        return asdict(self.sizes)


def sizes_from(d):
    return Sizes(**{k: v for k, v in d.items() if k in Sizes.__dataclass_fields__})
