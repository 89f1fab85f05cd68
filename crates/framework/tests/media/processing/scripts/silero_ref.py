"""NumPy reference of the Silero-style voice-activity network.

usage: silero_ref.py WEIGHTS.npz INPUT.f32 OUTPUT.f32
INPUT holds whole 512-sample windows; OUTPUT receives one probability each.
"""
import sys
import numpy as np

f32 = np.float32


def sigmoid(v):
    v = np.maximum(f32(v), f32(-20.0))
    return f32(1.0) if v > 20.0 else f32(1.0) / (f32(1.0) + np.exp(-v, dtype=f32))


def conv(xs, w, b, stride, relu=True):
    steps, _ = xs.shape
    k = w.shape[2]
    pad = k // 2
    n = (steps - (k % 2)) // stride + 1
    y = np.zeros((n, w.shape[0]), f32)
    for t in range(n):
        acc = b.astype(f32).copy()
        for tap in range(k):
            s = t * stride - pad + tap
            if 0 <= s < steps:
                acc = acc + (w[:, :, tap] @ xs[s]).astype(f32)
        y[t] = np.maximum(acc, 0) if relu else acc
    return y


def main():
    w = np.load(sys.argv[1])
    x = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, 512)
    basis = w["stft_basis"].reshape(258, 256)
    wih, whh = w["onnx::MatMul_118"], w["onnx::MatMul_119"]
    bias = (w["lstm.b_ih"] + w["lstm.b_hh"]).astype(f32)
    h = np.zeros(128, f32)
    c = np.zeros(128, f32)
    context = np.zeros(64, f32)
    out = []
    for win in x:
        padded = np.concatenate([context, win, np.zeros(64, f32)])
        for i in range(64):
            padded[576 + i] = padded[574 - i]
        context = win[448:].copy()
        spectrum = np.zeros((4, 129), f32)
        for t in range(4):
            frame = padded[128 * t:128 * t + 256]
            re = basis[:129] @ frame
            im = basis[129:] @ frame
            spectrum[t] = np.sqrt(re * re + im * im)
        e = conv(spectrum, w["enc_conv1.weight"], w["enc_conv1.bias"], 1)
        e = conv(e, w["enc_conv2.weight"], w["enc_conv2.bias"], 2)
        e = conv(e, w["enc_conv3.weight"], w["enc_conv3.bias"], 2)
        e = conv(e, w["enc_conv4.weight"], w["enc_conv4.bias"], 1)[0]
        gates = (e @ wih + h @ whh + bias).astype(f32)
        i_g = np.array([sigmoid(v) for v in gates[:128]], f32)
        f_g = np.array([sigmoid(v) for v in gates[128:256]], f32)
        g_g = np.tanh(gates[256:384])
        o_g = np.array([sigmoid(v) for v in gates[384:]], f32)
        c = i_g * g_g + f_g * c
        h = o_g * np.tanh(c)
        d = float(w["decoder.weight"].reshape(128) @ np.maximum(h, 0) + w["decoder.bias"][0])
        out.append(sigmoid(d))
    np.array(out, f32).tofile(sys.argv[3])


main()
