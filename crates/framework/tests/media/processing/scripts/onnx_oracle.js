// Runs the original ONNX graphs of the neural audio models with onnxruntime
// (npm's onnxruntime-node, tools/onnx-oracle) as the reference our kernels
// are checked against. Input and output are raw little-endian float32.
//
// usage: node onnx_oracle.js dtln MODEL_1.onnx MODEL_2.onnx IN.f32 OUT.f32
//   16 kHz audio in 128-sample hops through the two-stage network with its
//   states carried from hop to hop: a 512-sample frame, its magnitude
//   spectrum through stage 1, the masked spectrum back to time, stage 2,
//   the decoded frame clamped to [-1, 1], overlap-add scaled by 4 over the
//   number of frames overlapping (at most 4). One output sample per input.
// usage: node onnx_oracle.js silero MODEL.onnx IN.f32 OUT.f32
//   one speech probability per 512-sample window at 16 kHz, each window
//   preceded by the last 64 samples of the one before (zeros at first).
"use strict";
const fs = require("fs");
const path = require("path");
const ort = require(path.join(process.env.QUON_ONNX_ORACLE, "node_modules", "onnxruntime-node"));

function readF32(file) {
  const b = fs.readFileSync(file);
  return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
}
function writeF32(file, data) {
  fs.writeFileSync(file, Buffer.from(new Float32Array(data).buffer));
}

// Real DFT of a 512-sample frame (double precision) and its inverse.
const N = 512, BINS = 257;
const COS = new Float64Array(N), SIN = new Float64Array(N);
for (let k = 0; k < N; ++k) {
  COS[k] = Math.cos((2 * Math.PI * k) / N);
  SIN[k] = Math.sin((2 * Math.PI * k) / N);
}
function rfft(x) {
  const re = new Float64Array(BINS), im = new Float64Array(BINS);
  for (let k = 0; k < BINS; ++k) {
    let r = 0, i = 0;
    for (let n = 0; n < N; ++n) {
      const idx = (k * n) % N;
      r += x[n] * COS[idx];
      i -= x[n] * SIN[idx];
    }
    re[k] = r;
    im[k] = i;
  }
  return [re, im];
}
function irfft(re, im) {
  const out = new Float64Array(N);
  for (let n = 0; n < N; ++n) {
    let s = re[0] + (n % 2 ? -re[N / 2] : re[N / 2]);
    for (let k = 1; k < N / 2; ++k) {
      const idx = (k * n) % N;
      s += 2 * (re[k] * COS[idx] - im[k] * SIN[idx]);
    }
    out[n] = s / N;
  }
  return out;
}

async function dtln(m1, m2, input, output) {
  const s1 = await ort.InferenceSession.create(m1);
  const s2 = await ort.InferenceSession.create(m2);
  const x = readF32(input);
  const hops = Math.floor(x.length / 128);
  let st1 = new ort.Tensor("float32", new Float32Array(512), [1, 2, 128, 2]);
  let st2 = new ort.Tensor("float32", new Float32Array(512), [1, 2, 128, 2]);
  const frame = new Float32Array(N);
  const ola = new Float64Array(N);
  let count = 0;
  const out = new Float32Array(hops * 128);
  for (let h = 0; h < hops; ++h) {
    frame.copyWithin(0, 128);
    frame.set(x.subarray(h * 128, h * 128 + 128), 384);
    const [re, im] = rfft(frame);
    const mag = new Float32Array(BINS);
    for (let k = 0; k < BINS; ++k) mag[k] = Math.hypot(re[k], im[k]);
    const r1 = await s1.run({ [s1.inputNames[0]]: new ort.Tensor("float32", mag, [1, 1, BINS]), [s1.inputNames[1]]: st1 });
    const mask = r1[s1.outputNames[0]].data;
    st1 = r1[s1.outputNames[1]];
    for (let k = 0; k < BINS; ++k) {
      re[k] *= mask[k];
      im[k] *= mask[k];
    }
    const y1 = Float32Array.from(irfft(re, im));
    const r2 = await s2.run({ [s2.inputNames[0]]: new ort.Tensor("float32", y1, [1, 1, N]), [s2.inputNames[1]]: st2 });
    const d = r2[s2.outputNames[0]].data;
    st2 = r2[s2.outputNames[1]];
    ola.copyWithin(0, 128);
    ola.fill(0, 384);
    for (let j = 0; j < N; ++j) ola[j] += Math.min(1, Math.max(-1, d[j]));
    count = Math.min(count + 1, 4);
    const scale = 4 / count;
    for (let j = 0; j < 128; ++j) out[h * 128 + j] = ola[j] * scale;
  }
  writeF32(output, out);
}

async function silero(model, input, output) {
  const s = await ort.InferenceSession.create(model);
  const x = readF32(input);
  let state = new ort.Tensor("float32", new Float32Array(256), [2, 1, 128]);
  const sr = new ort.Tensor("int64", BigInt64Array.from([16000n]), []);
  const windows = Math.floor(x.length / 512);
  const probs = new Float32Array(windows);
  let context = new Float32Array(64);
  for (let w = 0; w < windows; ++w) {
    const win = x.subarray(w * 512, w * 512 + 512);
    const joined = new Float32Array(576);
    joined.set(context, 0);
    joined.set(win, 64);
    context = win.slice(448);
    const r = await s.run({ input: new ort.Tensor("float32", joined, [1, 576]), state, sr });
    state = r.stateN;
    probs[w] = r.output.data[0];
  }
  writeF32(output, probs);
}

const [mode, ...args] = process.argv.slice(2);
(mode === "dtln" ? dtln(...args) : silero(...args)).catch((e) => {
  console.error(e);
  process.exit(1);
});
