// SPDX-License-Identifier: MIT
// The playground page and the Web Audio Module in headless Chromium (the
// machine's own, found on PATH, driven by playwright-core): offline renders
// through the worklet against grit-host's renders of the same files, from a
// static server and from file://; live playback and a control that changes
// what an AnalyserNode sees; the download; the WAM loaded with the SDK's own
// host code; screenshots at a desktop's and a phone's width.
//
//   GRIT_WEB_BUILD=build/web GRIT_NATIVE_BUILD=build/release node --test web/tests/wasm-native.test.mjs web/tests/browser.test.mjs
// Screenshots land in $GRIT_WEB_BUILD/screenshots/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { goldenSignal, subnormalSignal, fnv1a64, goldenRenders, goldenRenderBits, textQueries, nativeAnswers, wasmAnswerLines } from './support.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const GritCore = require('../page/grit-core.js');
const webBuild = path.resolve(process.env.GRIT_WEB_BUILD || path.join(root, 'build/web'));
const nativeBuild = path.resolve(process.env.GRIT_NATIVE_BUILD || path.join(root, 'build/release'));
const site = path.join(webBuild, 'web/site');
const gritHost = path.join(nativeBuild, 'grit-host/grit-host');
const bundle = path.join(nativeBuild, 'tb_demo_grit.vst3');
const answersTool = path.join(nativeBuild, 'web/tests/native/grit-native-answers');
const shots = path.join(webBuild, 'screenshots');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'grit-browser-'));
const wasm = new WebAssembly.Module(fs.readFileSync(path.join(webBuild, 'web/grit.wasm')));

function which(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const file = path.join(dir, name);
    try { fs.accessSync(file, fs.constants.X_OK); return file; } catch { /* next */ }
  }
  throw new Error(`${name} is not on PATH (tools/install-deps.sh browser installs it)`);
}

// --- a static server for the site and the test's inputs ----------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wav': 'audio/wav', '.json': 'application/json' };
function serve(request, response) {
  const url = new URL(request.url, 'http://localhost');
  const name = decodeURIComponent(url.pathname);
  const [base, rel] = name.startsWith('/inputs/') ? [scratch, name.slice(8)] : [site, name.slice(1) || 'index.html'];
  const file = path.resolve(base, rel);
  if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404).end('not found');
    return;
  }
  response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
  response.end(fs.readFileSync(file));
}

let server, origin, browser;
before(async () => {
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  // Chromium's sandbox refuses to run as root; a user's run keeps it.
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: which('chromium'), args, headless: true });
  fs.mkdirSync(shots, { recursive: true });
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function newPage() {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  // Nothing but the page's own origin (or file://) is ever asked for.
  const foreign = [];
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin) && !u.startsWith('file:') && !u.startsWith('data:') && !u.startsWith('blob:')) foreign.push(u);
  });
  return { page, problems, foreign };
}

async function renderResult(url) {
  const { page, problems, foreign } = await newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('result').textContent !== '', null, { timeout: 120000 });
  const result = await page.textContent('#result');
  await page.close();
  assert.deepEqual(foreign, [], 'requests outside the page');
  return { result, problems };
}

// --- native references -------------------------------------------------------------------

let count = 0;
function writeInput(name, rate, channels, pcm16) {
  const file = path.join(scratch, name);
  if (!pcm16) {
    fs.writeFileSync(file, GritCore.writeWav(rate, channels));
  } else {
    // 16-bit PCM, interleaved.
    const n = channels[0].length, c = channels.length;
    const b = Buffer.alloc(44 + n * c * 2);
    b.write('RIFF', 0); b.writeUInt32LE(36 + n * c * 2, 4); b.write('WAVEfmt ', 8);
    b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(c, 22); b.writeUInt32LE(rate, 24);
    b.writeUInt32LE(rate * 2 * c, 28); b.writeUInt16LE(2 * c, 32); b.writeUInt16LE(16, 34);
    b.write('data', 36); b.writeUInt32LE(n * c * 2, 40);
    for (let i = 0; i < n; ++i) for (let k = 0; k < c; ++k)
      b.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(channels[k][i] * 32767))), 44 + 2 * (i * c + k));
    fs.writeFileSync(file, b);
  }
  return file;
}

// grit-host render of a file: the SHA-256 of its output's samples, and the samples.
function nativeRender(input, sets) {
  const out = path.join(scratch, `native-${count++}.wav`);
  execFileSync(gritHost, ['--bundle', bundle, 'render', input, out, ...sets.flatMap((s) => ['--set', s])], { stdio: ['ignore', 'ignore', 'inherit'] });
  const b = fs.readFileSync(out);
  const wav = GritCore.parseWav(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
  return { hash: GritCore.sha256(GritCore.floatBytes(wav.channels)), channels: wav.channels };
}

// The address's settings and grit-host's --set for the same typed values.
const cases = [
  { query: '', sets: [] },
  { query: 'ratio=25&bits=8&gate=0.0625', sets: ['Sample rate ratio=25', 'Bit depth=8', 'Gate=0.0625'] },
  { query: 'ratio=5&bits=4&gate=0.05', sets: ['Sample rate ratio=5', 'Bit depth=4', 'Gate=0.05'] },
  { query: 'ratio=1&bits=1', sets: ['Sample rate ratio=1', 'Bit depth=1'] },
  { query: 'ratio=35.5&bits=12&gate=0.3', sets: ['Sample rate ratio=35.5', 'Bit depth=12', 'Gate=0.3'] },
];

function goldenish(n, rate) {
  const x = new Float32Array(n);
  let r = 0x2545f491;
  for (let i = 0; i < n; ++i) {
    r = (Math.imul(r, 1664525) + 1013904223) >>> 0;
    x[i] = 0.6 * Math.sin(2 * Math.PI * 330 * i / rate) * (1 - i / n) + ((r | 0) / 2 ** 31) * 0.05;
  }
  return x;
}

// --- the page, served ----------------------------------------------------------------------

test('render=1 through the worklet equals grit-host render, mono float and stereo 16-bit files', async () => {
  const mono = writeInput('mono.wav', 44100, [goldenish(30000, 44100)], false);
  const stereo = writeInput('stereo 16.wav', 22050, [goldenish(20000, 22050), goldenish(20000, 22050).map((v) => -0.5 * v)], true);
  for (const [input, name] of [[mono, 'mono.wav'], [stereo, 'stereo 16.wav']]) {
    for (const c of cases) {
      const want = nativeRender(input, c.sets).hash;
      const { result, problems } = await renderResult(`${origin}/index.html?${c.query}&input=inputs/${encodeURIComponent(name)}&render=1`);
      assert.deepEqual(problems, []);
      assert.equal(result, want, `${name}, ${c.query || 'defaults'}`);
    }
  }
});

test('render=1 says what is wrong instead of a hash', async () => {
  const bad = [
    ['ratio=abc&render=1', /^error: ratio=abc: "abc" does not parse/],
    ['bits=8.5&render=1', /^error: bits=8\.5: 8\.5 lies between two steps/],
    ['gate=2&render=1', /^error: gate=2: 2 is outside the range of Gate, 0\.00 to 1\.00/],
    ['input=inputs/missing.wav&render=1', /^error: could not read inputs\/missing\.wav: HTTP 404/],
  ];
  fs.writeFileSync(path.join(scratch, 'not-audio.wav'), 'RIFF....WAVEjunk');
  bad.push(['input=inputs/not-audio.wav&render=1', /^error: WAV file without a format chunk/]);
  for (const [query, want] of bad) {
    const { result } = await renderResult(`${origin}/index.html?${query}`);
    assert.match(result, want, query);
  }
});

// --- the native bits in Chromium's engine --------------------------------------------------

// Runs one of support.mjs's self-contained functions in the page, on the
// page's own module (grit-data.js) and GritCore.
function inPage(page, fn, ...args) {
  return page.evaluate(({ source, args }) => {
    const f = new Function(`return (${source});`)();
    const module = new WebAssembly.Module(GritCore.fromBase64(GritData.wasm));
    return f(GritCore, module, ...args);
  }, { source: fn.toString(), args });
}

const floatBits = (x) => Array.from(new Uint32Array(Float32Array.from(x).buffer));
const fromBits = (bits) => new Float32Array(Uint32Array.from(bits).buffer);

// The page's worklet, offline: samples and typed settings in, samples out
// (as bits, so that -0 and NaN cross unchanged).
function workletRender(page, bits, rate, sets) {
  return page.evaluate(async ({ bits, rate, sets }) => {
    const { controller, parameters, renderOffline } = gritPlayground;
    const normalized = parameters.map((p) => p.defNormalized);
    for (const s of sets) {
      const [title, typed] = s.split('=');
      const p = parameters.find((q) => q.title === title || q.shortTitle === title);
      const v = GritCore.typedValue(controller, p, typed);
      if (v.error) throw new Error(v.error);
      normalized[p.row] = v.normalized;
    }
    const x = new Float32Array(Uint32Array.from(bits).buffer);
    const [out] = await renderOffline({ name: 'test', rate, channels: [x] }, normalized);
    return Array.from(new Uint32Array(out.buffer));
  }, { bits, rate, sets });
}

function nativeRenderArgs(samples, args) {
  const input = writeInput(`engine-${count}.wav`, 48000, [samples], false);
  const out = path.join(scratch, `engine-out-${count++}.wav`);
  execFileSync(gritHost, ['--bundle', bundle, 'render', input, out, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
  const b = fs.readFileSync(out);
  return GritCore.parseWav(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)).channels[0];
}

function assertSameBits(gotBits, want, what) {
  const w = floatBits(want);
  assert.equal(gotBits.length, w.length, what);
  const first = gotBits.findIndex((b, i) => b !== w[i]);
  assert.equal(first, -1, `${what}: first difference at sample ${first}`);
}

test('in Chromium too: the golden hashes, the texts and readings, every preset and a subnormal-rich signal', async () => {
  const { page, problems } = await newPage();
  await page.goto(`${origin}/index.html`);
  // The golden renders, on the page's main thread.
  const golden = goldenRenders(fs.readFileSync(path.join(root, 'tests/processor/golden_render_test.cpp'), 'utf8'));
  const x = goldenSignal(golden.length);
  for (const r of golden.pinned) {
    const bits = await inPage(page, goldenRenderBits, floatBits(x), r, golden.blockSizes);
    assert.equal(fnv1a64(new Uint8Array(fromBits(bits).buffer)), r.hash, r.name);
  }
  // The texts, mappings, readings and stored values.
  const queries = textQueries(3);
  const want = nativeAnswers(answersTool, bundle, queries);
  const got = await inPage(page, wasmAnswerLines, queries);
  queries.forEach(([row, v], i) => assert.equal(got[i], want[i], `row ${row}, normalised ${v}`));
  // Every factory preset, through the worklet.
  const table = fs.readFileSync(path.join(root, 'presets/factory-presets.txt'), 'utf8');
  const presets = table.split('\n').filter((l) => l.trim() && !l.startsWith('#')).map((l) => l.split('|').map((c) => c.trim()));
  const signal = goldenSignal(12000);
  for (const [name, ...sets] of presets) {
    const native = nativeRenderArgs(signal, ['--preset', path.join(nativeBuild, 'presets', `${name}.vstpreset`)]);
    assertSameBits(await workletRender(page, floatBits(signal), 48000, sets), native, `preset ${name}`);
  }
  // Subnormals, through the worklet.
  const tiny = subnormalSignal(8192);
  for (const sets of [[], ['Bit depth=8', 'Sample rate ratio=25'], ['Bit depth=3', 'Gate=0.0000000000000000000000000000000000000001']]) {
    const native = nativeRenderArgs(tiny, sets.flatMap((s) => ['--set', s]));
    assertSameBits(await workletRender(page, floatBits(tiny), 48000, sets), native, `subnormals, ${sets.join(', ') || 'defaults'}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// --- the page from the file system -----------------------------------------------------------

test('opened from file://, render=1 of the test signal equals grit-host render of it', async () => {
  const fixes = JSON.parse(fs.readFileSync(path.join(root, 'web/page/demo-signal-fixes.json'), 'utf8'));
  const signal = writeInput('demo.wav', 48000, [GritCore.demoSignal(48000, fixes)], false);
  for (const c of cases.slice(0, 3)) {
    const want = nativeRender(signal, c.sets).hash;
    const { result, problems } = await renderResult(`file://${site}/index.html?${c.query}&render=1`);
    assert.deepEqual(problems, []);
    assert.equal(result, want, `file://, ${c.query || 'defaults'}`);
  }
  // A page from the file system may read no other file: it says so.
  const { result } = await renderResult(`file://${site}/index.html?input=${encodeURIComponent(signal)}&render=1`);
  assert.match(result, /^error: could not read .*demo\.wav \(.*a page opened from the file system may read no other file\)$/);
});

// --- live ----------------------------------------------------------------------------------------

test('live playback starts, a typed control changes what the analyser sees, and the address follows', async () => {
  const { page, problems } = await newPage();
  await page.goto(`${origin}/index.html?ratio=100&bits=16`);
  await page.click('#play');
  await page.waitForFunction(() => gritPlayground.state.playing && gritPlayground.state.context.state === 'running', null, { timeout: 20000 });
  // The distinct levels of the output over the analyser's window, after the
  // chord has had time to arrive (the test signal loops).
  const levels = () => page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 400));
    const x = new Float32Array(8192);
    gritPlayground.state.outAnalyser.getFloatTimeDomainData(x);
    return new Set(x).size;
  });
  const before16 = await levels();
  // From the keyboard: focus the bit depth's text box, type, Enter.
  await page.focus('#p-bit_depth-typed');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('2');
  await page.keyboard.press('Enter');
  const after2 = await levels();
  assert.ok(before16 > 64, `16 bits: ${before16} levels`);
  assert.ok(after2 <= 4, `2 bits: ${after2} levels`);
  assert.match(page.url(), /bits=2/);
  assert.equal(await page.textContent('#p-bit_depth-text'), '2.00');
  // A slider moved with the arrow keys acts too, and shows the module's text.
  await page.focus('#p-sample_rate_ratio');
  await page.keyboard.press('Home');
  assert.equal(await page.textContent('#p-sample_rate_ratio-text'), '1.00 %');
  assert.match(page.url(), /ratio=1\.00/);
  // Bypass: the dry input again, more levels than 2 bits allow.
  await page.check('#bypass');
  const bypassed = await levels();
  assert.ok(bypassed > 64, `bypassed: ${bypassed} levels`);
  await page.setViewportSize({ width: 1200, height: 1500 });
  await page.screenshot({ path: path.join(shots, 'desktop-playing.png'), fullPage: true });
  await page.click('#play');
  assert.equal(await page.evaluate(() => gritPlayground.state.playing), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a preset from the list sets its three values', async () => {
  const { page } = await newPage();
  await page.goto(`${origin}/index.html`);
  await page.selectOption('#preset', 'Gated grit');
  assert.equal(await page.textContent('#p-sample_rate_ratio-text'), '24.99 %');
  assert.equal(await page.textContent('#p-bit_depth-text'), '6.00');
  assert.equal(await page.textContent('#p-gate-text'), '0.10');
  assert.match(page.url(), /ratio=25&bits=6&gate=0\.1$/);
  await page.close();
});

test('Download writes a float WAV whose samples equal grit-host render', async () => {
  const fixes = JSON.parse(fs.readFileSync(path.join(root, 'web/page/demo-signal-fixes.json'), 'utf8'));
  const signal = writeInput('demo-download.wav', 48000, [GritCore.demoSignal(48000, fixes)], false);
  const want = nativeRender(signal, ['Sample rate ratio=17', 'Bit depth=8']);
  const { page, problems } = await newPage();
  await page.goto(`${origin}/index.html?ratio=17&bits=8`);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click('#download')]);
  const file = path.join(scratch, 'downloaded.wav');
  await download.saveAs(file);
  assert.equal(download.suggestedFilename(), 'the-test-signal-grit.wav');
  const b = fs.readFileSync(file);
  const wav = GritCore.parseWav(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
  assert.equal(wav.rate, 48000);
  assert.equal(GritCore.sha256(GritCore.floatBytes(wav.channels)), want.hash);
  assert.deepEqual(problems, []);
  await page.close();
});

// --- the Web Audio Module ----------------------------------------------------------------------

test('the WAM, loaded with the SDK host code, describes its parameters and renders as grit-host does', async () => {
  const x = goldenish(24000, 48000);
  const input = writeInput('wam.wav', 48000, [x], false);
  const sets = ['Sample rate ratio=25', 'Bit depth=8', 'Gate=0.0625'];
  const want = nativeRender(input, sets);
  // WAM parameters are plain values: the ones the module stores for these
  // typed values.
  const g = new GritCore.GritInstance(wasm);
  const params = g.parameters();
  for (const s of sets) {
    const [title, typed] = s.split('=');
    const p = params.find((q) => q.title === title);
    g.setNormalized(p.row, GritCore.typedValue(g, p, typed).normalized);
  }
  const plain = Object.fromEntries(params.map((p) => [p.symbol, g.plain(p.row)]));
  const { page, problems } = await newPage();
  await page.goto(`${origin}/index.html`);
  const answer = await page.evaluate(async ({ samples, plain }) => {
    const { initializeWamHost } = await import('/wam/sdk/index.js');
    const context = new OfflineAudioContext({ numberOfChannels: 1, length: samples.length, sampleRate: 48000 });
    const [hostGroupId] = await initializeWamHost(context);
    const { default: GritWam } = await import('/wam/index.js');
    const wam = await GritWam.createInstance(hostGroupId, context);
    const info = await wam.audioNode.getParameterInfo();
    const values = {};
    for (const [id, value] of Object.entries(plain)) values[id] = { id, value, normalized: false };
    await wam.audioNode.setParameterValues(values);
    const buffer = context.createBuffer(1, samples.length, 48000);
    buffer.copyToChannel(Float32Array.from(samples), 0);
    const source = new AudioBufferSourceNode(context, { buffer });
    source.connect(wam.audioNode).connect(context.destination);
    source.start(0);
    const rendered = await context.startRendering();
    return { descriptor: wam.descriptor, info, out: Array.from(rendered.getChannelData(0)) };
  }, { samples: Array.from(x), plain });
  assert.deepEqual(problems, []);
  assert.equal(answer.descriptor.name, 'Tamberlyne bitcrusher example');
  assert.equal(answer.descriptor.vendor, 'Kestwick');
  const info = answer.info;
  assert.deepEqual(Object.keys(info).sort(), ['bit_depth', 'gate', 'sample_rate_ratio']);
  assert.equal(info.bit_depth.type, 'int');
  assert.deepEqual([info.bit_depth.minValue, info.bit_depth.maxValue, info.bit_depth.defaultValue], [1, 16, 16]);
  assert.deepEqual([info.sample_rate_ratio.minValue, info.sample_rate_ratio.maxValue, info.sample_rate_ratio.units], [1, 100, '%']);
  assert.deepEqual([info.gate.minValue, info.gate.maxValue, info.gate.defaultValue], [0, 1, 0]);
  const out = Float32Array.from(answer.out);
  assert.equal(GritCore.sha256(GritCore.floatBytes([out])), want.hash);
  await page.close();
});

// --- how it looks ------------------------------------------------------------------------------

test('desktop and phone widths: everything fits, labelled controls, screenshots', async () => {
  const { page, problems } = await newPage();
  await page.goto(`${origin}/index.html?ratio=25&bits=8`);
  for (const [name, width, height] of [['desktop', 1280, 1400], ['phone', 390, 844]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(100);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${name}: ${overflow} px wider than the window`);
    await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
  }
  // Every control has a label a screen reader reads.
  const unlabelled = await page.evaluate(() => [...document.querySelectorAll('input, select, button')]
    .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim() && e.type !== 'file')
    .map((e) => e.id));
  assert.deepEqual(unlabelled, []);
  assert.deepEqual(problems, []);
  await page.close();
});
