// SPDX-License-Identifier: MIT
// Writes web/page/demo-signal-fixes.json: the samples where the page's demo
// signal (GritCore.demoSignal, with Math.exp and Math.sin) differs from
// grit-host's (the C library's exp and sin), as [index, float bits] pairs.
// Run by hand when the demo's formula changes; the web tests check the file
// against the native demo's input.
//
//   node web/tools/demo-signal-fixes.mjs demo-output/0-input.wav
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const GritCore = require('../page/grit-core.js');
const file = process.argv[2];
if (!file) {
  console.error('usage: node web/tools/demo-signal-fixes.mjs INPUT.wav (grit-host demo\'s 0-input.wav)');
  process.exit(2);
}
const b = fs.readFileSync(file);
const native = GritCore.parseWav(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)).channels[0];
const ours = GritCore.demoSignal(48000, null);
const a = new Uint32Array(ours.buffer), n = new Uint32Array(native.buffer);
if (a.length !== n.length) {
  console.error(`demo-signal-fixes: ${n.length} samples in ${file}, the formula gives ${a.length}`);
  process.exit(1);
}
const fixes = [];
for (let i = 0; i < a.length; ++i) if (a[i] !== n[i]) fixes.push([i, n[i]]);
const out = path.join(path.dirname(new URL(import.meta.url).pathname), '../page/demo-signal-fixes.json');
fs.writeFileSync(out, JSON.stringify(fixes) + '\n');
console.log(`${fixes.length} samples differ; written to ${out}`);
