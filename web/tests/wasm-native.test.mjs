// SPDX-License-Identifier: MIT
// The WebAssembly module against the native build, in Node: the golden
// renders, every factory preset, renders of a signal rich in subnormals and
// of the demo's signal, and the parameter texts and readings. The native
// side is asked here and now, from the native build: grit-host renders the
// same files through the VST 3 module, grit-native-answers asks its
// controller and processor, and the golden hashes are read from the native
// test that pins them.
//
//   GRIT_WEB_BUILD=build/web GRIT_NATIVE_BUILD=build/release node --test web/tests/wasm-native.test.mjs web/tests/browser.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { goldenSignal, subnormalSignal, fnv1a64, goldenRenders, goldenRenderBits, textQueries, nativeAnswers, wasmAnswerLines } from './support.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const GritCore = require('../page/grit-core.js');
const webBuild = path.resolve(process.env.GRIT_WEB_BUILD || path.join(root, 'build/web'));
const nativeBuild = path.resolve(process.env.GRIT_NATIVE_BUILD || path.join(root, 'build/release'));
const gritHost = path.join(nativeBuild, 'grit-host/grit-host');
const bundle = path.join(nativeBuild, 'tb_demo_grit.vst3');
const answersTool = path.join(nativeBuild, 'web/tests/native/grit-native-answers');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'grit-web-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

const flushed = new WebAssembly.Module(fs.readFileSync(path.join(webBuild, 'web/grit.wasm')));
const unflushed = new WebAssembly.Module(fs.readFileSync(path.join(webBuild, 'web/grit-unflushed.wasm')));
const probe = new GritCore.GritInstance(flushed);
const parameters = probe.parameters();
const byTitle = Object.fromEntries(parameters.map((p) => [p.title, p]));

// --- helpers -------------------------------------------------------------------------

function dataChunk(file) {
  const b = fs.readFileSync(file);
  const parsed = GritCore.parseWav(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
  return parsed;
}

function sameBits(got, want, what) {
  assert.equal(got.length, want.length, `${what}: ${got.length} samples, want ${want.length}`);
  const g = new Uint32Array(got.buffer, got.byteOffset, got.length);
  const w = new Uint32Array(want.buffer, want.byteOffset, want.length);
  let differ = 0, first = -1;
  for (let i = 0; i < g.length; ++i) if (g[i] !== w[i]) { if (first < 0) first = i; ++differ; }
  assert.equal(differ, 0, `${what}: ${differ} of ${g.length} samples differ, the first at ${first}` +
    (first >= 0 ? ` (0x${g[first].toString(16)}, want 0x${w[first].toString(16)})` : ''));
}

function countDiffering(a, b) {
  const x = new Uint32Array(a.buffer, a.byteOffset, a.length), y = new Uint32Array(b.buffer, b.byteOffset, b.length);
  let n = 0;
  for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) ++n;
  return n;
}

// Settings as grit-host's --set takes them: "Title=typed value".
function applyTyped(instance, sets) {
  for (const s of sets) {
    const [title, typed] = s.split('=');
    const p = byTitle[title] || parameters.find((q) => q.shortTitle === title);
    const v = GritCore.typedValue(instance, p, typed);
    assert.ok(!v.error, v.error);
    instance.setNormalized(p.row, v.normalized);
  }
}

function wasmRender(module, samples, sets, blockSize) {
  const g = new GritCore.GritInstance(module);
  applyTyped(g, sets);
  return g.process(Float32Array.from(samples), blockSize);
}

let fileCount = 0;
function nativeRender(samples, args) {
  const input = path.join(scratch, `in-${fileCount}.wav`);
  const output = path.join(scratch, `out-${fileCount++}.wav`);
  fs.writeFileSync(input, GritCore.writeWav(48000, [samples]));
  execFileSync(gritHost, ['--bundle', bundle, 'render', input, output, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
  return dataChunk(output).channels[0];
}
const setArgs = (sets) => sets.flatMap((s) => ['--set', s]);

const bytesOf = (x) => new Uint8Array(x.buffer, x.byteOffset, x.length * 4);

// --- the module itself -----------------------------------------------------------------

// The section ids of a module, in order (the binary format's header, then
// id and LEB128 size per section).
function sectionIds(bytes) {
  const ids = [];
  for (let at = 8; at < bytes.length;) {
    const id = bytes[at++];
    let size = 0, shift = 0, b;
    do { b = bytes[at++]; size += (b & 0x7f) * 2 ** shift; shift += 7; } while (b & 0x80);
    ids.push(id);
    at += size;
  }
  return ids;
}

test('the module imports nothing, runs nothing at start and exports only its interface', () => {
  const bytes = fs.readFileSync(path.join(webBuild, 'web/grit.wasm'));
  assert.deepEqual(WebAssembly.Module.imports(flushed), []);
  const ids = sectionIds(bytes);
  assert.ok(!ids.includes(2), 'an import section');
  assert.ok(!ids.includes(8), 'a start function');
  const names = WebAssembly.Module.exports(flushed).map((e) => e.name).sort();
  assert.deepEqual(names, ['gritActivate', 'gritAudioBuffer', 'gritBlockCapacity', 'gritFlushesSubnormals',
    'gritNormalizedReading', 'gritNormalizedToPlain', 'gritParameterCount', 'gritParameterFact', 'gritParameterName',
    'gritPlain', 'gritPlainToNormalized', 'gritProcess', 'gritReset', 'gritSetNormalized', 'gritSetPlain', 'gritText',
    'gritTextBuffer', 'gritValueFromText', 'memory']);
  assert.equal(probe.exports.gritFlushesSubnormals(), 1);
  assert.equal(new GritCore.GritInstance(unflushed).exports.gritFlushesSubnormals(), 0);
});

test('a block larger than the buffer or negative is refused and changes nothing', () => {
  const g = new GritCore.GritInstance(flushed);
  g.audio.fill(0.3);
  assert.equal(g.exports.gritProcess(g.capacity + 1), 0);
  assert.equal(g.exports.gritProcess(-1), 0);
  assert.equal(g.audio[0], Math.fround(0.3));
  assert.equal(g.exports.gritSetNormalized(3, 0.5), -1);
  assert.ok(Number.isNaN(g.exports.gritPlain(7)));
});

// --- golden renders -----------------------------------------------------------------

test('the golden renders give the hashes the native test pins', () => {
  const golden = goldenRenders(fs.readFileSync(path.join(root, 'tests/processor/golden_render_test.cpp'), 'utf8'));
  assert.equal(golden.pinned.length, 4, 'the four pinned renders found in the native test');
  const x = goldenSignal(golden.length);
  assert.equal(fnv1a64(bytesOf(x)), golden.signalHash, 'the signal');
  for (const r of golden.pinned) {
    const bits = goldenRenderBits(GritCore, flushed, Array.from(new Uint32Array(x.buffer)), r, golden.blockSizes);
    assert.equal(fnv1a64(bytesOf(new Float32Array(Uint32Array.from(bits).buffer))), r.hash, r.name);
  }
});

// --- renders against grit-host ----------------------------------------------------------

const settings = [
  [],
  ['Bit depth=8', 'SR ratio=25'],
  ['Bit depth=4', 'Sample rate ratio=5', 'Gate=0.05'],
  ['Bit depth=1', 'Sample rate ratio=1'],
  ['Bit depth=16', 'Sample rate ratio=35', 'Gate=0.3'],
  ['Bit depth=12', 'Sample rate ratio=99.99', 'Gate=0.0625'],
  ['Bit depth=3', 'Sample rate ratio=10', 'Gate=0.0000000000000000000000000000000000000001'],
  ['Bit depth=16', 'Sample rate ratio=100', 'Gate=0.00000000000000000000000000000000000001'],
];

test('the golden signal at several settings equals grit-host render', () => {
  const x = goldenSignal(48000);
  for (const sets of settings) {
    const want = nativeRender(x, setArgs(sets));
    sameBits(wasmRender(flushed, x, sets, 128), want, sets.join(', ') || 'defaults');
  }
});

test('a signal rich in subnormals equals grit-host render, and needs the flush', () => {
  const x = subnormalSignal(8192);
  let differedUnflushed = 0;
  for (const sets of settings) {
    const want = nativeRender(x, setArgs(sets));
    sameBits(wasmRender(flushed, x, sets, 128), want, `subnormals, ${sets.join(', ') || 'defaults'}`);
    differedUnflushed += countDiffering(wasmRender(unflushed, x, sets, 128), want);
  }
  // Without the flush a negative subnormal quantises one step below zero.
  assert.ok(differedUnflushed > 1000, `the unflushed module differs in ${differedUnflushed} samples`);
});

test('every factory preset equals grit-host render --preset', () => {
  const table = fs.readFileSync(path.join(root, 'presets/factory-presets.txt'), 'utf8');
  const presets = table.split('\n').filter((l) => l.trim() && !l.startsWith('#')).map((l) => l.split('|').map((c) => c.trim()));
  assert.equal(presets.length, 8);
  const x = goldenSignal(24000);
  for (const [name, ...sets] of presets) {
    const file = path.join(nativeBuild, 'presets', `${name}.vstpreset`);
    const want = nativeRender(x, ['--preset', file]);
    sameBits(wasmRender(flushed, x, sets, 128), want, `preset ${name}`);
  }
});

test('the demo signal and its renders equal grit-host demo', () => {
  const out = path.join(scratch, 'demo');
  execFileSync(gritHost, ['--bundle', bundle, 'demo', '--out', out, '--presets', path.join(nativeBuild, 'presets')], { stdio: 'ignore' });
  const fixes = JSON.parse(fs.readFileSync(path.join(root, 'web/page/demo-signal-fixes.json'), 'utf8'));
  const x = GritCore.demoSignal(48000, fixes);
  const native = dataChunk(path.join(out, '0-input.wav'));
  sameBits(x, native.channels[0], 'the demo signal');
  sameBits(wasmRender(flushed, x, ['Bit depth=8', 'Sample rate ratio=25'], 128),
    dataChunk(path.join(out, '2-8bit-25pct.wav')).channels[0], 'the demo at 8 bits, 25 %');
});

// --- WAV files as the page reads them ----------------------------------------------------

// A WAV of any sample format, interleaved: PCM of 8, 16, 24 or 32 bits, float
// of 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE.
function wavBytes(rate, channels, format, bits, extensible) {
  const n = channels[0].length, c = channels.length, width = bits / 8;
  const fmtSize = extensible ? 40 : 16;
  const b = Buffer.alloc(12 + 8 + fmtSize + 8 + n * c * width);
  b.write('RIFF', 0); b.writeUInt32LE(b.length - 8, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(fmtSize, 16);
  b.writeUInt16LE(extensible ? 0xfffe : format, 20); b.writeUInt16LE(c, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * c * width, 28); b.writeUInt16LE(c * width, 32); b.writeUInt16LE(bits, 34);
  if (extensible) {
    b.writeUInt16LE(22, 36); b.writeUInt16LE(bits, 38); b.writeUInt32LE(0, 40);
    b.writeUInt16LE(format, 44);  // the sub-format GUID's first two bytes
    Buffer.from([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71]).copy(b, 46);
  }
  const data = 20 + fmtSize;
  b.write('data', data); b.writeUInt32LE(n * c * width, data + 4);
  let at = data + 8;
  for (let i = 0; i < n; ++i) {
    for (let k = 0; k < c; ++k, at += width) {
      const v = channels[k][i];
      if (format === 3 && bits === 32) b.writeFloatLE(v, at);
      else if (format === 3) b.writeDoubleLE(v, at);
      else if (bits === 8) b.writeUInt8(Math.max(0, Math.min(255, Math.round(v * 127) + 128)), at);
      else if (bits === 16) b.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), at);
      else if (bits === 24) b.writeIntLE(Math.max(-8388608, Math.min(8388607, Math.round(v * 8388607))), at, 3);
      else b.writeInt32LE(Math.max(-2147483648, Math.min(2147483647, Math.round(v * 2147483647))), at);
    }
  }
  return b;
}

test('every WAV sample format the page reads gives grit-host render\'s samples', () => {
  const x = goldenSignal(6000), y = goldenSignal(6000, 12345).map((v) => 0.9 * v);
  // Doubles that are not floats, so that the narrowing shows.
  const d = Float64Array.from(x, (v, i) => v * (1 + 1e-9 * (i % 7)));
  const sets = ['Sample rate ratio=30', 'Bit depth=12'];
  const formats = [[1, 8], [1, 16], [1, 24], [1, 32], [3, 32], [3, 64]];
  for (const [format, bits] of formats) {
    for (const extensible of [false, true]) {
      for (const channels of [[format === 3 && bits === 64 ? d : x], [x, y]]) {
        const what = `${format === 3 ? 'float' : 'PCM'} ${bits} bits${extensible ? ', extensible' : ''}, ${channels.length} channel(s)`;
        const file = path.join(scratch, `format-${fileCount++}.wav`);
        fs.writeFileSync(file, wavBytes(44100, channels, format, bits, extensible));
        const out = path.join(scratch, `format-out-${fileCount++}.wav`);
        execFileSync(gritHost, ['--bundle', bundle, 'render', file, out, ...setArgs(sets)], { stdio: ['ignore', 'ignore', 'inherit'] });
        const b = fs.readFileSync(file);
        const parsed = GritCore.parseWav(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
        assert.equal(parsed.rate, 44100, what);
        const want = dataChunk(out).channels;
        assert.equal(parsed.channels.length, want.length, what);
        parsed.channels.forEach((c, k) => sameBits(wasmRender(flushed, c, sets, 128), want[k], `${what}, channel ${k}`));
      }
    }
  }
});

test('a damaged WAV gets a reason, not samples', () => {
  const good = wavBytes(48000, [goldenSignal(100)], 3, 32, false);
  const cases = [
    [Buffer.from('not a wav file at all'), /not a WAV file/],
    [Buffer.concat([good.subarray(0, 12), good.subarray(36)]), /without a format chunk/],
    [good.subarray(0, 36), /without a data chunk/],
    [(() => { const b = Buffer.from(good); b.writeUInt16LE(0, 22); return b; })(), /with 0 channels/],
    [(() => { const b = Buffer.from(good); b.writeUInt32LE(1000, 24); return b; })(), /at 1000 Hz/],
    [(() => { const b = Buffer.from(good); b.writeUInt16LE(2, 20); return b; })(), /sample format 2 with 32 bits is not read/],
  ];
  for (const [bytes, reason] of cases)
    assert.throws(() => GritCore.parseWav(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)), reason);
  // A data chunk cut short keeps its whole frames.
  const cut = Buffer.from(good.subarray(0, good.length - 6));
  assert.equal(GritCore.parseWav(cut.buffer.slice(cut.byteOffset, cut.byteOffset + cut.length)).channels[0].length, 98);
});

// --- texts and readings -------------------------------------------------------------------

test('texts, mappings, readings and stored values equal the native controller and processor', () => {
  const queries = textQueries(parameters.length);
  const want = nativeAnswers(answersTool, bundle, queries);
  const got = wasmAnswerLines(GritCore, flushed, queries);
  assert.equal(want.length, queries.length);
  queries.forEach(([row, v], i) => assert.equal(got[i], want[i], `row ${row}, normalised ${v}: text plain normalised value-of-text reading stored`));
});
