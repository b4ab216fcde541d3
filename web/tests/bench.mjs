// SPDX-License-Identifier: MIT
// The module's cost per sample: the WebAssembly build in Node (V8) beside the
// native module through its VST 3 process call (grit-native-answers --time),
// each over about a second of the golden test's signal at a few settings, in
// blocks of 128 samples (an audio worklet's render quantum) and of 4096.
// Prints a table; judges nothing (bench/README.md has a measurement).
//
//   GRIT_WEB_BUILD=build/web GRIT_NATIVE_BUILD=build/release node web/tests/bench.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { goldenSignal } from './support.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const GritCore = require('../page/grit-core.js');
const webBuild = path.resolve(process.env.GRIT_WEB_BUILD || path.join(root, 'build/web'));
const nativeBuild = path.resolve(process.env.GRIT_NATIVE_BUILD || path.join(root, 'build/release'));
const module = new WebAssembly.Module(fs.readFileSync(path.join(webBuild, 'web/grit.wasm')));

const cases = [
  ['defaults', [100, 16, 0]],
  ['8 bits at 25 %', [25, 8, 0]],
  ['4 bits at 5 %, gate 0.1', [5, 4, 0.1]],
  ['12 bits at 37 %', [37, 12, 0]],
];
const blocks = [128, 4096];
const x = goldenSignal(1 << 16);

function wasmNs(plain, block) {
  const g = new GritCore.GritInstance(module);
  plain.forEach((v, row) => g.setPlain(row, Math.fround(v)));
  const audio = g.audio, run = g.exports.gritProcess;
  let samples = 0;
  const t0 = performance.now();
  let now = t0;
  while (now - t0 < 1000) {
    for (let at = 0; at + block <= x.length; at += block) {
      audio.set(x.subarray(at, at + block));
      run(block);
      samples += block;
    }
    now = performance.now();
  }
  return (now - t0) * 1e6 / samples;
}

const input = cases.flatMap(([, p]) => blocks.map((b) => `${p.join(' ')} ${b}`)).join('\n') + '\n';
const native = execFileSync(path.join(nativeBuild, 'web/tests/native/grit-native-answers'),
  [path.join(nativeBuild, 'tb_demo_grit.vst3'), '--time'], { input }).toString().trim().split('\n').map(Number);
console.log('ns per sample     block   wasm (Node)   native   ratio');
let i = 0;
for (const [name, plain] of cases) {
  for (const b of blocks) {
    const w = wasmNs(plain, b), n = native[i++];
    console.log(`${name.padEnd(26)} ${String(b).padStart(5)} ${w.toFixed(2).padStart(9)} ${n.toFixed(2).padStart(9)} ${(w / n).toFixed(1).padStart(6)}x`);
  }
}
