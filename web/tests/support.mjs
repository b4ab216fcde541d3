// SPDX-License-Identifier: MIT
// What the web tests and the benchmark share. goldenRenderBits and
// wasmAnswerLines use nothing but their arguments, so that the Chromium tests
// can run their text in a page: the same computation in Node and in the
// browser's engine.
import { execFileSync } from 'node:child_process';

// The golden test's signal (tests/processor/processor_test_support.h).
export function goldenSignal(n, seed = 0x2545f491) {
  const x = new Float32Array(n);
  let noise = seed >>> 0, phase = 0;
  const envelope = [1.25, 0.5, 0.15, 1.0].map(Math.fround);
  for (let i = 0; i < n; ++i) {
    noise = (Math.imul(noise, 1664525) + 1013904223) >>> 0;
    phase = (phase + 0x00a3d70b) >>> 0;
    const white = Math.fround(Math.fround(noise | 0) * 2 ** -31);
    const s = phase | 0;
    const magnitude = s < 0 ? (0 - s) >>> 0 : s;
    const triangle = Math.fround(Math.fround(Math.fround(magnitude) * 2 ** -30) - 1);
    const mix = Math.fround(Math.fround(Math.fround(0.8) * triangle) + Math.fround(Math.fround(0.2) * white));
    x[i] = Math.fround(envelope[Math.floor(i / 512) % 4] * mix);
  }
  return x;
}


export function fnv1a64(bytes) {
  let h = 0xcbf29ce484222325n;
  for (const b of bytes) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return '0x' + h.toString(16).toUpperCase().padStart(16, '0');
}

// A signal rich in subnormals: each sign, tiny and large, around the
// smallest normal, zeros of both signs, and ordinary samples between them.
export function subnormalSignal(n) {
  const bits = new Uint32Array(n);
  let r = 0x9e3779b9;
  const next = () => (r = (Math.imul(r, 1664525) + 1013904223) >>> 0);
  for (let i = 0; i < n; ++i) {
    const u = next(), sign = u & 0x80000000;
    switch (i % 8) {
      case 0: case 1: case 2: bits[i] = sign | (next() & 0x007fffff) | 1; break;  // subnormal
      case 3: bits[i] = sign | (1 + (next() & 0xf)); break;                       // the smallest subnormals
      case 4: bits[i] = sign | (0x00800000 + (next() & 0xff)); break;             // just above the smallest normal
      case 5: bits[i] = sign | 0x007fffff - (next() & 0xff); break;               // just below it
      case 6: bits[i] = sign; break;                                              // +0 or -0
      default: bits[i] = sign | (0x3c000000 + (next() & 0x03ffffff)); break;      // ordinary, about 2^-7 to 1
    }
  }
  return new Float32Array(bits.buffer);
}


// The golden renders of tests/processor/golden_render_test.cpp, read from its
// source: the pinned hashes, the block sizes, the signal's length and hash,
// with each render's settings (restored as a state) and its bit-depth points
// ([block, offset, bits]: at offset 0 before the block, later after it).
export function goldenRenders(source) {
  const settings = {
    'defaults: every sample taken, 16 bits': { s: [100, 16, 0], changes: [] },
    '8 bits at 25 %': { s: [25, 8, 0], changes: [] },
    '4 bits at 5 % behind a gate of 0.1': { s: [5, 4, 0.1], changes: [] },
    'bit depth moving between blocks at 50 %': { s: [50, 12, 0], changes: [[3, 0, 3], [6, 17, 10], [9, 0, 1], [12, 40, 16]] },
  };
  const pinned = [...source.matchAll(/\{"([^"]+)",[\s\S]*?(0x[0-9A-F]{16})u\}/g)].map((m) => {
    if (!settings[m[1]]) throw new Error(`a golden render the web tests do not know: ${m[1]}`);
    return { name: m[1], hash: m[2], ...settings[m[1]] };
  });
  return {
    signalHash: source.match(/kSignalHash = (0x[0-9A-F]+)u/)[1],
    blockSizes: source.match(/kBlockSizes\[\] = \{([^}]+)\}/)[1].split(',').map(Number),
    length: Number(source.match(/kSignalLength = (\d+)/)[1]),
    pinned,
  };
}

// One golden render through the module, samples in and out as float bits.
export function goldenRenderBits(GritCore, wasmModule, xBits, render, blockSizes) {
  const x = new Float32Array(Uint32Array.from(xBits).buffer);
  const g = new GritCore.GritInstance(wasmModule);
  render.s.forEach((v, row) => g.setPlain(row, Math.fround(v)));
  const out = new Float32Array(x.length);
  for (let block = 0, at = 0; at < x.length; ++block) {
    const n = Math.min(blockSizes[block % blockSizes.length], x.length - at);
    const late = [];
    for (const [b, offset, bits] of render.changes) {
      if (b !== block) continue;
      if (offset === 0) g.setNormalized(1, (bits - 1) / 15); else late.push(bits);
    }
    out.set(g.process(x.slice(at, at + n)), at);
    for (const bits of late) g.setNormalized(1, (bits - 1) / 15);
    at += n;
  }
  return Array.from(new Uint32Array(out.buffer));
}

// The normalised values the text tests ask about, per row, as [row, the
// double's bits in hex]: the ends and the middle, both zeros, subnormal and
// tiny doubles, values beyond the range, NaN and the infinities, a grid of
// 1001 and the whole steps, random floats, and gate values around the
// smallest normal float (which map to subnormal floats or round up to it).
export function textQueries(rows) {
  const values = [0, 1, 0.5, -0, 1e-40, -1e-40, 5e-324, -5e-324, 1e-310, 2.2250738585072014e-308, 1e-200,
    2, -1, 1 + 2 ** -52, 1 - 2 ** -53, NaN, Infinity, -Infinity, 1e300, -1e300];
  for (let k = 0; k <= 1000; ++k) values.push(k / 1000);
  for (let k = 0; k <= 15; ++k) values.push(k / 15);
  let r = 12345;
  for (let k = 0; k < 300; ++k) { r = (Math.imul(r, 1103515245) + 12345) >>> 0; values.push(Math.fround(r / 2 ** 32)); }
  for (const v of [1e-39, 1.1754942e-38, 1.17549435e-38, 1.1754944e-38, 1e-45, 7e-46]) values.push(v);
  const hex = (v) => { const b = new DataView(new ArrayBuffer(8)); b.setFloat64(0, v); return b.getBigUint64(0).toString(16).padStart(16, '0'); };
  const queries = [];
  for (let row = 0; row < rows; ++row) for (const v of values) queries.push([row, hex(v)]);
  return queries;
}

// The native module's answers (web/tests/native/grit_native_answers.cpp).
export function nativeAnswers(tool, bundle, queries) {
  const input = queries.map(([row, h]) => `${row} ${h}`).join('\n') + '\n';
  return execFileSync(tool, [bundle], { input, maxBuffer: 64 << 20 }).toString().trim().split('\n');
}

// The same answers from the wasm module, line for line in the native tool's
// format: text, plain, normalised, value of the text, reading (double bits),
// stored float (bits).
export function wasmAnswerLines(GritCore, wasmModule, queries) {
  const view = new DataView(new ArrayBuffer(8));
  const hex = (v) => { view.setFloat64(0, v); return view.getBigUint64(0).toString(16).padStart(16, '0'); };
  const f32hex = (v) => { view.setFloat32(0, v); return view.getUint32(0).toString(16).padStart(8, '0'); };
  const g = new GritCore.GritInstance(wasmModule);
  return queries.map(([row, h]) => {
    view.setBigUint64(0, BigInt('0x' + h));
    const v = view.getFloat64(0);
    const t = g.text(row, v);
    const plain = g.normalizedToPlain(row, v);
    const line = [t || '-', hex(plain), hex(g.plainToNormalized(row, plain)), hex(g.valueFromText(row, t)),
      hex(g.normalizedReading(row, v))];
    g.reset();
    g.setNormalized(row, v);
    line.push(f32hex(g.plain(row)));
    return line.join(' ');
  });
}
