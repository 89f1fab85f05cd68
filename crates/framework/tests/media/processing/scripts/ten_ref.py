"""NumPy reference of the TEN-style voice-activity model.

usage: ten_ref.py WEIGHTS.npz INPUT.f32 OUTPUT.f32
INPUT holds 256-sample frames; OUTPUT receives one value per frame (NaN when
the model gives no probability yet).
"""
import sys
import numpy as np

f32 = np.float32
MEAN = [-8.198236, -6.2657166, -5.4838185, -4.7586913, -4.417089, -4.142893, -3.9128504, -3.845928, -3.6570904,
        -3.7234187, -3.8761342, -3.843891, -3.6904051, -3.7560658, -3.6986961, -3.650463, -3.7004688, -3.5673213,
        -3.4989002, -3.477807, -3.458816, -3.4449239, -3.4013286, -3.3062613, -3.2785568, -3.2332509, -3.198616,
        -3.2045264, -3.2087986, -3.257838, -3.3813767, -3.5340214, -3.640868, -3.7268589, -3.773731, -3.8046672,
        -3.832901, -3.8711205, -3.990593, -4.4802895]
DEV = [5.166064, 4.9772096, 4.698896, 4.6306214, 4.634348, 4.641156, 4.6406765, 4.666367, 4.6505346, 4.640021,
       4.6374, 4.620099, 4.5963163, 4.562655, 4.5543604, 4.5669107, 4.56249, 4.5624127, 4.5852995, 4.6001797,
       4.592846, 4.5859227, 4.5834966, 4.626093, 4.626958, 4.6262894, 4.637006, 4.683016, 4.726814, 4.7342896,
       4.753227, 4.849723, 4.869435, 4.884483, 4.921327, 4.9592123, 4.996619, 5.0448236, 5.072217, 5.0964394]
NAMES = ["const_fold_opt__178",
         "StatefulPartitionedCall_vad_model_separable_conv2d_separable_conv2d_ReadVariableOp_1_0",
         "StatefulPartitionedCall_vad_model_separable_conv2d_BiasAdd_ReadVariableOp_0",
         "const_fold_opt__179",
         "StatefulPartitionedCall_vad_model_separable_conv1d_ExpandDims_2_0",
         "StatefulPartitionedCall_vad_model_separable_conv1d_BiasAdd_ReadVariableOp_0",
         "const_fold_opt__180",
         "StatefulPartitionedCall_vad_model_separable_conv1d_1_ExpandDims_2_0",
         "StatefulPartitionedCall_vad_model_separable_conv1d_1_BiasAdd_ReadVariableOp_0",
         "W0__70", "R0__71", "B0__72", "W0__99", "R0__100", "B0__101",
         "StatefulPartitionedCall_vad_model_dense_3_Tensordot_ReadVariableOp_0",
         "StatefulPartitionedCall_vad_model_dense_3_BiasAdd_ReadVariableOp_0",
         "StatefulPartitionedCall_vad_model_dense_5_Tensordot_ReadVariableOp_0",
         "StatefulPartitionedCall_vad_model_dense_5_BiasAdd_ReadVariableOp_0"]


def sig(v):
    v = np.maximum(v.astype(f32), f32(-20))
    out = (f32(1) / (f32(1) + np.exp(-v))).astype(f32)
    return np.where(v > 20, f32(1), out)


class OnnxLstm:
    """ONNX LSTM: W [1,4H,I], R [1,4H,H], B [1,8H], gate order i, o, f, c."""

    def __init__(self, w, r, b):
        self.w, self.r = w[0], r[0]
        self.b = (b[0][:256] + b[0][256:]).astype(f32)
        self.h = np.zeros(64, f32)
        self.c = np.zeros(64, f32)

    def step(self, x):
        g = (self.w @ x + self.r @ self.h + self.b).astype(f32)
        i, o, f, c = sig(g[:64]), sig(g[64:128]), sig(g[128:192]), np.tanh(g[192:])
        self.c = (i * c + f * self.c).astype(f32)
        self.h = (o * np.tanh(self.c)).astype(f32)
        return self.h


def main():
    w = np.load(sys.argv[1])
    a = [w[n] for n in NAMES]
    frames = np.fromfile(sys.argv[2], dtype="<f4").reshape(-1, 256)
    n = np.arange(768, dtype=f32)
    window = (f32(0.5) * (f32(1) - np.cos(f32(2 * np.pi) * n / f32(767)))).astype(f32)
    bins = []
    for m in range(42):
        mel = f32(m) * f32(2840.0232) / f32(41)
        hz = f32(700) * (np.power(f32(10), mel / f32(2595)) - f32(1))
        bins.append(int(hz * f32(1025) / f32(16000)))
    fb = np.zeros((40, 513), f32)
    for j in range(40):
        lo, ce, hi = bins[j], bins[j + 1], bins[j + 2]
        for k in range(lo, min(ce, 513)):
            fb[j, k] = f32(k - lo) / f32(ce - lo)
        for k in range(ce, min(hi, 513)):
            fb[j, k] = f32(hi - k) / f32(hi - ce)
    lstm1 = OnnxLstm(a[9], a[10], a[11])
    lstm2 = OnnxLstm(a[12], a[13], a[14])
    hist = np.zeros(0, f32)
    ctx = np.zeros((3, 41), f32)
    count = 0
    out = []
    for fr in frames:
        hist = np.concatenate([hist, fr])
        if len(hist) < 768:
            out.append(np.nan)
            continue
        x = hist[:768]
        z = np.zeros(1024, np.complex128)
        z[:768] = x * window
        spectrum = np.fft.fft(z)[:513]
        power = (np.abs(spectrum) ** 2).astype(f32)
        mel = np.log(fb @ power + f32(1e-10)).astype(f32)
        feat = np.zeros(41, f32)
        feat[:40] = (mel - np.array(MEAN, f32)) / np.array(DEV, f32)
        best, lag_best = 0.0, 32
        for lag in range(32, 320):
            num = float(np.dot(x[:768 - lag], x[lag:768]))
            den = float(np.dot(x[:768 - lag], x[:768 - lag]))
            ratio = num / den if den > 1e-10 else 0.0
            if ratio > best:
                best, lag_best = ratio, lag
        pitch = 16000.0 / lag_best if best > 0.3 else 0.0
        feat[40] = (f32(pitch) - f32(92.3569)) / f32(115.21369)
        ctx = np.vstack([ctx[1:], feat])
        hist = hist[256:]
        count += 1
        if count <= 2:
            out.append(np.nan)
            continue
        k = a[0].reshape(3, 3)
        d = np.array([np.sum(ctx[:, p:p + 3] * k) for p in range(39)], f32)
        pw = np.maximum(np.outer(a[1].reshape(16), d) + a[2][:, None], 0)
        p1 = np.maximum(pw[:, 0:38:2], pw[:, 1:38:2])
        k2 = a[3].reshape(16, 3)
        e2 = p1[:, 0:17] * k2[:, 0:1] + p1[:, 1:18] * k2[:, 1:2] + p1[:, 2:19] * k2[:, 2:3]
        g2 = np.maximum(a[5][:, None] + a[4].reshape(16, 16) @ e2, 0)
        k3 = a[6].reshape(16, 3)
        e3 = g2[:, 0:15] * k3[:, 0:1] + g2[:, 1:16] * k3[:, 1:2] + g2[:, 2:17] * k3[:, 2:3]
        g3 = np.maximum(a[8][:, None] + a[7].reshape(16, 16) @ e3, 0)
        v = g3.reshape(16, 5, 3).max(axis=2).reshape(80).astype(f32)
        h1 = lstm1.step(v)
        h2 = lstm2.step(h1)
        cat = np.concatenate([h1, h2])
        d1 = np.maximum(cat @ a[15] + a[16], 0).astype(f32)
        p = sig(d1 @ a[17] + a[18])[0]
        out.append(p)
    np.array(out, f32).tofile(sys.argv[3])


main()
