// SPDX-License-Identifier: MIT
// What the web tests and the benchmark share.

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

