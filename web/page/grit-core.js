// SPDX-License-Identifier: MIT
// grit-core.js: what the page, the Web Audio Module and the Node tests share:
// the wasm module's interface (grit_wasm.cpp) wrapped for JavaScript, typed
// values as a host reads them, the demo's test signal, WAV files in and out,
// and SHA-256. A classic script (a page opened from file:// runs no module
// scripts): in a page it defines globalThis.GritCore, under Node it is a
// CommonJS module.
(function (root) {
  'use strict';

  // --- the module --------------------------------------------------------------

  // Indices of gritParameterFact and gritParameterName (grit_wasm.cpp).
  const FACT = { min: 0, max: 1, def: 2, steps: 3, exponential: 4, defNormalized: 5 };
  const NAME = { title: 0, shortTitle: 1, units: 2, symbol: 3 };

  // One instance of the module: one processor and its controller's answers.
  class GritInstance {
    constructor(module) {
      this.exports = new WebAssembly.Instance(module, {}).exports;
      const x = this.exports;
      this.capacity = x.gritBlockCapacity();
      this.audio = new Float32Array(x.memory.buffer, x.gritAudioBuffer(), this.capacity);
      this.textBytes = new Uint8Array(x.memory.buffer, x.gritTextBuffer(), 128);
      x.gritReset();
    }
    readText(length) {
      let s = '';
      for (let i = 0; i < length; ++i) s += String.fromCharCode(this.textBytes[i]);
      return s;
    }
    // ASCII only, at most 127 units and a terminator; anything else reads as
    // the host's "no digits" would: the text is cut at the first other unit.
    writeText(text) {
      let i = 0;
      for (; i < text.length && i < 127; ++i) {
        const c = text.charCodeAt(i);
        this.textBytes[i] = c < 0x80 ? c : 0x3f;
      }
      this.textBytes[i] = 0;
    }
    parameterCount() { return this.exports.gritParameterCount(); }
    parameter(row) {
      const x = this.exports;
      const name = (which) => this.readText(x.gritParameterName(row, which));
      return {
        row,
        title: name(NAME.title),
        shortTitle: name(NAME.shortTitle),
        units: name(NAME.units),
        symbol: name(NAME.symbol),
        min: x.gritParameterFact(row, FACT.min),
        max: x.gritParameterFact(row, FACT.max),
        def: x.gritParameterFact(row, FACT.def),
        steps: x.gritParameterFact(row, FACT.steps),
        exponential: x.gritParameterFact(row, FACT.exponential) === 1,
        defNormalized: x.gritParameterFact(row, FACT.defNormalized),
      };
    }
    parameters() {
      const list = [];
      for (let row = 0; row < this.parameterCount(); ++row) list.push(this.parameter(row));
      return list;
    }
    reset() { this.exports.gritReset(); }
    activate() { this.exports.gritActivate(); }
    setNormalized(row, value) { this.exports.gritSetNormalized(row, value); }
    setPlain(row, value) { this.exports.gritSetPlain(row, value); }
    plain(row) { return this.exports.gritPlain(row); }
    normalizedToPlain(row, n) { return this.exports.gritNormalizedToPlain(row, n); }
    plainToNormalized(row, v) { return this.exports.gritPlainToNormalized(row, v); }
    normalizedReading(row, n) { return this.exports.gritNormalizedReading(row, n); }
    text(row, normalized) { return this.readText(this.exports.gritText(row, normalized)); }
    valueFromText(row, text) {
      this.writeText(text);
      return this.exports.gritValueFromText(row);
    }
    // Processes samples (a Float32Array) in place, in blocks of at most the
    // module's capacity or of blockSize.
    process(samples, blockSize) {
      const size = Math.min(blockSize || this.capacity, this.capacity);
      for (let at = 0; at < samples.length; at += size) {
        const n = Math.min(size, samples.length - at);
        this.audio.set(samples.subarray(at, at + n));
        this.exports.gritProcess(n);
        samples.set(this.audio.subarray(0, n), at);
      }
      return samples;
    }
  }

  // --- typed values --------------------------------------------------------------

  // std::round: half away from zero (Math.round rounds halves up).
  function roundHalfAway(x) {
    const t = Math.trunc(x);
    return Math.abs(x - t) >= 0.5 ? t + Math.sign(x) : t;
  }

  // "[-]digits[.digits]" with at least one digit, "5." and ".5" included.
  function isDecimalNumber(t) {
    return /^-?[0-9]*(\.[0-9]*)?$/.test(t) && /[0-9]/.test(t);
  }

  // A value typed as a host's text entry takes it, as grit-host's --set does:
  // "[-]digits[.digits]" (the unit may follow), read by the module into a
  // normalised value, refused outside 0..1, and on a stepped parameter
  // refused between two steps and otherwise put exactly on its step.
  // Returns { normalized } or { error }.
  function typedValue(instance, p, typed) {
    let t = String(typed).trim();
    if (p.units && t.length > p.units.length && t.endsWith(p.units)) t = t.slice(0, -p.units.length).trim();
    if (!isDecimalNumber(t))
      return { error: `"${String(typed).trim()}" does not parse as a value of ${p.title} (digits with an optional - and decimal point, such as 6 or 0.05)` };
    const n = instance.valueFromText(p.row, t);
    if (!(n >= 0 && n <= 1))
      return { error: `${t} is outside the range of ${p.title}, ${instance.text(p.row, 0)} to ${instance.text(p.row, 1)}` };
    if (p.steps > 0) {
      const step = roundHalfAway(n * p.steps);
      if (Math.abs(n * p.steps - step) > 1e-6)
        return { error: `${t} lies between two steps of ${p.title}` };
      return { normalized: step / p.steps };
    }
    return { normalized: n };
  }

  // --- the demo's test signal -------------------------------------------------------

  // grit-host's demo signal (grit-host/demo.cpp), the same formula in the
  // same order: a 2 s sweep from 40 Hz to 16 kHz, then a 2 s decaying chord.
  // Math.exp and Math.sin round a few results differently from the C
  // library's, so `fixes` holds the float bits of the samples where the two
  // differ ([index, bits] pairs; web/page/demo-signal-fixes.json, which the
  // web tests check against the native demo's input).
  function demoSignal(rate, fixes) {
    const half = Math.trunc(2.0 * rate);
    const x = new Float32Array(2 * half);
    const f0 = 40.0, f1 = 16000.0, length = 2.0, k = Math.log(f1 / f0);
    for (let i = 0; i < half; ++i) {
      const t = i / rate;
      const phase = 2.0 * Math.PI * f0 * length / k * (Math.exp(k * t / length) - 1.0);
      const fade = Math.min(1.0, t / 0.01, (length - t) / 0.01);
      x[i] = 0.7 * fade * Math.sin(phase);
    }
    const notes = [220.0, 261.63, 329.63, 440.0];
    for (let i = 0; i < half; ++i) {
      const t = i / rate;
      let sum = 0.0;
      for (const f of notes) sum += Math.sin(2.0 * Math.PI * f * t);
      const envelope = Math.min(1.0, t / 0.005) * Math.exp(-t / 0.9);
      x[half + i] = 0.2 * envelope * sum;
    }
    if (fixes && rate === 48000) {
      const bits = new Uint32Array(x.buffer);
      for (const [i, b] of fixes) if (i >= 0 && i < x.length) bits[i] = b >>> 0;
    }
    return x;
  }

  // --- WAV files ---------------------------------------------------------------------

  // The largest file the page reads: 2 GiB of samples is past what a browser
  // tab holds anyway; the bound keeps a damaged header from asking for more.
  const kMaxWavBytes = 0x7fffffff;

  // Reads a RIFF/WAVE file: PCM 8, 16, 24 or 32 bits, or IEEE float 32 or 64
  // bits (also in WAVE_FORMAT_EXTENSIBLE), any channel count. Samples become
  // floats exactly as libsndfile (grit-host) makes them: integers scaled by a
  // power of two, doubles rounded to the nearest float. Returns
  // { rate, channels: [Float32Array...] } or throws an Error saying why.
  function parseWav(buffer) {
    const bytes = new Uint8Array(buffer);
    const view = new DataView(buffer);
    const tag = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
    if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error('not a WAV file (no RIFF/WAVE header)');
    let fmt = null, data = null;
    for (let at = 12; at + 8 <= bytes.length;) {
      const id = tag(at), size = view.getUint32(at + 4, true);
      const body = at + 8, end = Math.min(body + size, bytes.length);
      if (id === 'fmt ' && end - body >= 16) {
        let format = view.getUint16(body, true);
        if (format === 0xfffe && end - body >= 40) format = view.getUint16(body + 24, true);
        fmt = { format, channels: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true),
                bits: view.getUint16(body + 14, true), align: view.getUint16(body + 12, true) };
      } else if (id === 'data') {
        data = { at: body, size: end - body };
      }
      at = body + size + (size & 1);
    }
    if (!fmt) throw new Error('WAV file without a format chunk');
    if (!data) throw new Error('WAV file without a data chunk');
    const { format, channels, bits, rate } = fmt;
    if (channels < 1 || channels > 32) throw new Error(`WAV file with ${channels} channels (1 to 32 are read)`);
    if (rate < 3000 || rate > 768000) throw new Error(`WAV file at ${rate} Hz (3000 to 768000 Hz are read)`);
    const width = bits / 8;
    const known = (format === 1 && [8, 16, 24, 32].includes(bits)) || (format === 3 && (bits === 32 || bits === 64));
    if (!known) throw new Error(`WAV sample format ${format} with ${bits} bits is not read (PCM 8-32 bits or float 32/64 bits)`);
    const frameBytes = width * channels;
    const frames = Math.floor(data.size / frameBytes);
    if (frames * frameBytes > kMaxWavBytes) throw new Error('WAV file too large');
    const out = [];
    for (let c = 0; c < channels; ++c) out.push(new Float32Array(frames));
    for (let f = 0; f < frames; ++f) {
      for (let c = 0; c < channels; ++c) {
        const at = data.at + f * frameBytes + c * width;
        let v;
        if (format === 3) v = bits === 32 ? view.getFloat32(at, true) : view.getFloat64(at, true);
        else if (bits === 8) v = (bytes[at] - 128) / 128;
        else if (bits === 16) v = view.getInt16(at, true) / 32768;
        else if (bits === 24) v = ((bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) << 8 >> 8) / 8388608;
        else v = Math.fround(view.getInt32(at, true)) / 2147483648;
        out[c][f] = v;
      }
    }
    return { rate, channels: out };
  }

  // Interleaves channels into one Float32Array, frame by frame.
  function interleave(channels) {
    const n = channels.length ? channels[0].length : 0;
    const out = new Float32Array(n * channels.length);
    for (let f = 0; f < n; ++f) for (let c = 0; c < channels.length; ++c) out[f * channels.length + c] = channels[c][f];
    return out;
  }

  // The float samples little-endian, interleaved: a float WAV's data chunk.
  function floatBytes(channels) {
    const x = interleave(channels);
    const out = new Uint8Array(x.length * 4);
    const view = new DataView(out.buffer);
    for (let i = 0; i < x.length; ++i) view.setFloat32(i * 4, x[i], true);
    return out;
  }

  // A 32-bit float WAV (WAVE_FORMAT_IEEE_FLOAT with a fact chunk).
  function writeWav(rate, channels) {
    const body = floatBytes(channels);
    const n = channels.length;
    const header = new Uint8Array(58);
    const v = new DataView(header.buffer);
    const put = (at, s) => { for (let i = 0; i < 4; ++i) header[at + i] = s.charCodeAt(i); };
    put(0, 'RIFF'); v.setUint32(4, 50 + body.length + (body.length & 1), true); put(8, 'WAVE');
    put(12, 'fmt '); v.setUint32(16, 18, true); v.setUint16(20, 3, true); v.setUint16(22, n, true);
    v.setUint32(24, rate, true); v.setUint32(28, rate * 4 * n, true); v.setUint16(32, 4 * n, true);
    v.setUint16(34, 32, true); v.setUint16(36, 0, true);
    put(38, 'fact'); v.setUint32(42, 4, true); v.setUint32(46, n ? body.length / (4 * n) : 0, true);
    put(50, 'data'); v.setUint32(54, body.length, true);
    const out = new Uint8Array(header.length + body.length);
    out.set(header, 0);
    out.set(body, header.length);
    return out;
  }

  // --- SHA-256 ----------------------------------------------------------------------

  // FIPS 180-4, over a Uint8Array; lowercase hex. Here rather than
  // crypto.subtle, which a page served over plain http does not have.
  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);
  function sha256(bytes) {
    const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    const total = bytes.length;
    const padded = new Uint8Array(((total + 9 + 63) >> 6) << 6);
    padded.set(bytes);
    padded[total] = 0x80;
    const pv = new DataView(padded.buffer);
    pv.setUint32(padded.length - 8, Math.floor(total / 0x20000000), false);
    pv.setUint32(padded.length - 4, (total * 8) >>> 0, false);
    const w = new Uint32Array(64);
    const rotr = (x, n) => (x >>> n) | (x << (32 - n));
    for (let at = 0; at < padded.length; at += 64) {
      for (let i = 0; i < 16; ++i) w[i] = pv.getUint32(at + 4 * i, false);
      for (let i = 16; i < 64; ++i) {
        const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
        const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
        w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
      }
      let [a, b, c, d, e, f, g, k] = h;
      for (let i = 0; i < 64; ++i) {
        const t1 = (k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
        const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        k = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
    }
    let hex = '';
    for (const v of h) hex += v.toString(16).padStart(8, '0');
    return hex;
  }

  // --- base64 -----------------------------------------------------------------------

  // The module's bytes from the base64 text grit-data.js carries (no atob in
  // an audio worklet, and none needed in a page).
  function fromBase64(text) {
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    const value = new Uint8Array(128);
    for (let i = 0; i < 64; ++i) value[alphabet.charCodeAt(i)] = i;
    const clean = text.replace(/[^A-Za-z0-9+/]/g, '');
    const out = new Uint8Array(Math.floor(clean.length * 3 / 4));
    let bits = 0, count = 0, o = 0;
    for (let i = 0; i < clean.length; ++i) {
      bits = (bits << 6) | value[clean.charCodeAt(i)];
      count += 6;
      if (count >= 8) { count -= 8; out[o++] = (bits >> count) & 0xff; }
    }
    return out.subarray(0, o);
  }

  const api = { FACT, NAME, GritInstance, typedValue, roundHalfAway, demoSignal, parseWav, interleave,
                floatBytes, writeWav, sha256, fromBase64 };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.GritCore = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
