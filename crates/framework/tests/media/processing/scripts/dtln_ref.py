"""NumPy reference of the two-stage DTLN suppressor, hop by hop.

usage: dtln_ref.py WEIGHTS.npz INPUT.f32 OUTPUT.f32   (128-sample hops)
"""
import sys
import numpy as np

f32 = np.float32


def sig(v):
    v = np.maximum(v.astype(f32), f32(-20))
    return np.where(v > 20, f32(1), (f32(1) / (f32(1) + np.exp(-v))).astype(f32))


class Lstm:
    def __init__(self, wih, whh, b, hidden):
        self.wih, self.whh, self.b = wih.reshape(-1, 4 * hidden), whh.reshape(hidden, 4 * hidden), b
        self.h = np.zeros(hidden, f32)
        self.c = np.zeros(hidden, f32)
        self.n = hidden

    def step(self, x):
        n = self.n
        g = (x @ self.wih + self.h @ self.whh + self.b).astype(f32)
        i, f, c, o = sig(g[:n]), sig(g[n:2 * n]), np.tanh(g[2 * n:3 * n]), sig(g[3 * n:])
        self.c = (i * c + f * self.c).astype(f32)
        self.h = (np.tanh(self.c) * o).astype(f32)
        return self.h


def main():
    w = np.load(sys.argv[1])
    hops = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, 128)
    l1 = Lstm(w["model1_lstm1_weight_ih"], w["model1_lstm1_weight_hh"], w["model1_lstm1_bias"], 128)
    l2 = Lstm(w["model1_lstm2_weight_ih"], w["model1_lstm2_weight_hh"], w["model1_lstm2_bias"], 128)
    m1w, m1b = w["model1_dense_weight"].reshape(128, 257), w["model1_dense_bias"]
    encw, encb = w["model2_encoder_weight"].reshape(512, 256), w["model2_encoder_bias"]
    gamma, beta = w["model2_inst_norm_gamma"], w["model2_inst_norm_beta"]
    l3 = Lstm(w["model2_lstm1_weight_ih"], w["model2_lstm1_weight_hh"], w["model2_lstm1_bias"], 128)
    l4 = Lstm(w["model2_lstm2_weight_ih"], w["model2_lstm2_weight_hh"], w["model2_lstm2_bias"], 128)
    m2w, m2b = w["model2_dense_weight"].reshape(128, 256), w["model2_dense_bias"]
    decw, decb = w["model2_decoder_weight"].reshape(256, 512), w["model2_decoder_bias"]
    window = np.zeros(384, f32)
    ola = np.zeros(512, f32)
    count = 0
    out = []
    for x in hops:
        frame = np.concatenate([window, x]).astype(f32)
        window = frame[128:].copy()
        spectrum = np.fft.rfft(frame.astype(np.float64))
        mag = np.abs(spectrum).astype(f32)
        phase = np.angle(spectrum)
        h = l2.step(l1.step(mag))
        mask = np.maximum(sig(h @ m1w + m1b), f32(0.01))
        g = mag * mask
        masked = g * np.exp(1j * phase)
        masked[0] = g[0] * np.sign(np.cos(phase[0]) or 1.0)
        masked[-1] = g[-1] * np.sign(np.cos(phase[-1]) or 1.0)
        y1 = (np.fft.irfft(masked, 512)).astype(f32)
        e = (y1 @ encw + encb).astype(f32)
        mean = e.mean(dtype=f32)
        var = ((e - mean) ** 2).mean(dtype=f32)
        nrm = ((e - mean) / np.sqrt(var + f32(1e-7)) * gamma + beta).astype(f32)
        h2 = l4.step(l3.step(nrm))
        mask2 = np.maximum(sig(h2 @ m2w + m2b), f32(0.01))
        d = np.clip((mask2 * e) @ decw + decb, -1, 1).astype(f32)
        ola = np.concatenate([ola[128:], np.zeros(128, f32)]) + d
        count = min(count + 1, 4)
        out.append(ola[:128] * f32(4.0 / count))
    np.array(out, f32).tofile(sys.argv[3])


main()
