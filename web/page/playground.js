// SPDX-License-Identifier: MIT
// playground.js: the page. The module (grit-data.js) runs in an audio
// worklet for playback and for offline renders; a second instance on the
// main thread answers the controls' texts and mappings, so every range,
// step and text is the module's own.
//
// The address holds the settings as typed values, ?ratio=25&bits=8&gate=0.0625,
// read as grit-host's --set reads them. With &render=1 the page renders offline
// (the file &input=FILE.wav names, relative to the page, or the test signal)
// and writes into #result the SHA-256 of the output's 32-bit float
// little-endian samples (interleaved, as a WAV's data chunk holds them), or
// a text starting with "error".
(function () {
  'use strict';
  const { GritInstance, typedValue, demoSignal, parseWav, floatBytes, writeWav, sha256, fromBase64 } = globalThis.GritCore;
  const data = globalThis.GritData;
  const $ = (id) => document.getElementById(id);

  const wasmBytes = fromBase64(data.wasm);
  const wasmModule = new WebAssembly.Module(wasmBytes);
  const workletUrl = 'data:text/javascript;base64,' + data.worklet;
  const controller = new GritInstance(wasmModule);
  const parameters = controller.parameters();

  // The address's name for each parameter, by its symbol.
  const addressKeys = { sample_rate_ratio: 'ratio', bit_depth: 'bits', gate: 'gate' };
  // Decimals a slider position is typed with: the module reads the typed
  // value exactly as a host's text entry, so the address reproduces it.
  const sliderDecimals = { sample_rate_ratio: 2, bit_depth: 0, gate: 3 };

  const state = {
    normalized: parameters.map((p) => p.defNormalized),
    typed: parameters.map(() => null),  // null: the default, left out of the address
    bypass: false,
    input: null,  // { name, rate, channels: [Float32Array] }
    context: null, node: null, source: null, inAnalyser: null, outAnalyser: null,
    playing: false,
  };

  // --- settings --------------------------------------------------------------------------

  // A typed value for a row; returns an error text or null.
  function setTyped(p, typed) {
    const v = typedValue(controller, p, typed);
    if (v.error) return v.error;
    state.normalized[p.row] = v.normalized;
    state.typed[p.row] = String(typed).trim();
    if (state.node) state.node.port.postMessage({ type: 'normalized', row: p.row, value: v.normalized });
    return null;
  }

  // The settings in the address; errors for the values it could not take.
  function settingsFromAddress(query) {
    const errors = [];
    for (const p of parameters) {
      const key = addressKeys[p.symbol] || p.symbol;
      if (!query.has(key)) continue;
      const e = setTyped(p, query.get(key));
      if (e) errors.push(`${key}=${query.get(key)}: ${e}`);
    }
    return errors;
  }

  function writeAddress() {
    const query = new URLSearchParams(location.search);
    for (const p of parameters) {
      const key = addressKeys[p.symbol] || p.symbol;
      if (state.typed[p.row] === null) query.delete(key); else query.set(key, state.typed[p.row]);
    }
    query.delete('render');
    const text = query.toString();
    try {
      history.replaceState(null, '', text ? '?' + text : location.pathname);
    } catch (e) {
      // Some browsers refuse replaceState on file://; the settings still apply.
    }
  }

  // --- controls -----------------------------------------------------------------------------

  const rows = [];
  function sliderPosition(p) {
    return p.steps > 0 ? Math.round(state.normalized[p.row] * p.steps) : Math.round(state.normalized[p.row] * 1000);
  }
  function showRow(r) {
    const p = r.p;
    r.slider.value = String(sliderPosition(p));
    const shown = controller.text(p.row, state.normalized[p.row]) + (p.units ? ' ' + p.units : '');
    r.output.value = shown;
    r.slider.setAttribute('aria-valuetext', shown);
    if (document.activeElement !== r.typed) r.typed.value = state.typed[p.row] ?? controller.text(p.row, state.normalized[p.row]);
  }
  function showAll() { rows.forEach(showRow); }

  function buildControls() {
    const box = $('parameters');
    for (const p of parameters) {
      const row = document.createElement('div');
      row.className = 'row';
      const id = 'p-' + p.symbol;
      const label = document.createElement('label');
      label.htmlFor = id;
      label.textContent = p.title + (p.units ? ` (${p.units})` : '');
      const slider = document.createElement('input');
      slider.type = 'range';
      slider.id = id;
      slider.min = '0';
      slider.max = String(p.steps > 0 ? p.steps : 1000);
      slider.step = '1';
      const typed = document.createElement('input');
      typed.type = 'text';
      typed.inputMode = 'decimal';
      typed.id = id + '-typed';
      typed.setAttribute('aria-label', p.title + ', typed value');
      const output = document.createElement('output');
      output.htmlFor = id;
      output.id = id + '-text';
      const error = document.createElement('p');
      error.className = 'error';
      error.id = id + '-error';
      error.setAttribute('role', 'alert');
      slider.setAttribute('aria-describedby', output.id);
      row.append(label, slider, typed, output, error);
      box.append(row);
      const r = { p, slider, typed, output, error };
      rows.push(r);

      slider.addEventListener('input', () => {
        const position = Number(slider.value);
        const normalized = p.steps > 0 ? position / p.steps : position / 1000;
        const plain = controller.normalizedToPlain(p.row, normalized);
        // The position as a typed value: a whole step, or the plain value
        // with a few decimals, which is what the address then carries.
        const text = p.steps > 0 ? String(Math.round(plain)) : plain.toFixed(sliderDecimals[p.symbol] ?? 3);
        error.textContent = setTyped(p, text) || '';
        $('preset').value = '';
        showRow(r);
        writeAddress();
      });
      const commit = () => {
        const e = setTyped(p, typed.value);
        error.textContent = e || '';
        if (!e) { $('preset').value = ''; writeAddress(); }
        showRow(r);
        redrawStill();
      };
      typed.addEventListener('change', commit);
      typed.addEventListener('keydown', (event) => { if (event.key === 'Enter') commit(); });
    }
    const select = $('preset');
    for (const preset of data.presets) {
      const option = document.createElement('option');
      option.value = preset.name;
      option.textContent = preset.name;
      select.append(option);
    }
    select.addEventListener('change', () => {
      const preset = data.presets.find((x) => x.name === select.value);
      if (!preset) return;
      applyPreset(preset);
    });
  }

  // A preset's values are typed values ("Bit depth=8"), as the build's
  // presets are made from them.
  function applyPreset(preset) {
    for (const value of preset.values) {
      const at = value.indexOf('=');
      const title = value.slice(0, at).trim();
      const p = parameters.find((q) => q.title === title || q.shortTitle === title);
      if (p) setTyped(p, value.slice(at + 1));
    }
    rows.forEach((r) => { r.error.textContent = ''; });
    showAll();
    writeAddress();
    redrawStill();
  }

  // --- the input -------------------------------------------------------------------------------

  function testSignalInput() {
    return { name: 'the test signal', rate: 48000, channels: [demoSignal(48000, data.signalFixes)] };
  }

  // A WAV file is read here, sample for sample as grit-host reads it; any
  // other format the browser decodes, at the rate of a default context (so
  // only a WAV's download is certain to equal grit-host's render).
  async function inputFromBytes(name, buffer) {
    const bytes = new Uint8Array(buffer, 0, Math.min(12, buffer.byteLength));
    const isWav = String.fromCharCode(...bytes.subarray(0, 4)) === 'RIFF' && String.fromCharCode(...bytes.subarray(8, 12)) === 'WAVE';
    if (isWav) {
      const wav = parseWav(buffer);
      return { name, rate: wav.rate, channels: wav.channels };
    }
    const context = new OfflineAudioContext(1, 1, 48000);
    const decoded = await context.decodeAudioData(buffer);
    const channels = [];
    for (let c = 0; c < decoded.numberOfChannels; ++c) channels.push(decoded.getChannelData(c).slice());
    return { name, rate: decoded.sampleRate, channels };
  }

  function describeInput(input) {
    const seconds = input.channels[0].length / input.rate;
    const n = input.channels.length;
    return `${input.name}: ${seconds.toFixed(2)} s at ${input.rate} Hz, ${n === 1 ? 'mono' : n + ' channels'}`;
  }

  async function useInput(input) {
    if (!input.channels.length || input.channels[0].length === 0) throw new Error(`${input.name} holds no samples`);
    const wasPlaying = state.playing;
    await stop();
    state.input = input;
    $('input-name').textContent = describeInput(input);
    if (wasPlaying) await play();
  }

  async function loadFile(file) {
    status(`reading ${file.name}…`);
    try {
      await useInput(await inputFromBytes(file.name, await file.arrayBuffer()));
      status('');
    } catch (e) {
      status(`error: ${file.name}: ${e.message}`);
    }
  }

  // --- playback -----------------------------------------------------------------------------------

  function workletNode(context, channels) {
    return new AudioWorkletNode(context, 'tb-demo-grit', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [channels],
      channelCount: channels, channelCountMode: 'explicit', channelInterpretation: 'discrete',
      processorOptions: { wasm: wasmBytes, normalized: state.normalized.slice(), bypass: state.bypass },
    });
  }

  function audioBuffer(context, input) {
    const buffer = context.createBuffer(input.channels.length, input.channels[0].length, input.rate);
    input.channels.forEach((x, c) => buffer.copyToChannel(x, c));
    return buffer;
  }

  // The context runs at the input's own rate, so the worklet sees the file's
  // samples unresampled; the browser resamples only for the loudspeakers.
  async function contextFor(rate) {
    if (state.context && state.context.sampleRate === rate) return state.context;
    if (state.context) await state.context.close();
    state.context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    await state.context.audioWorklet.addModule(workletUrl);
    return state.context;
  }

  async function play() {
    const input = state.input;
    const context = await contextFor(input.rate);
    await context.resume();
    const channels = input.channels.length;
    const node = workletNode(context, channels);
    const source = new AudioBufferSourceNode(context, { buffer: audioBuffer(context, input), loop: true });
    const inAnalyser = new AnalyserNode(context, { fftSize: 8192, smoothingTimeConstant: 0 });
    const outAnalyser = new AnalyserNode(context, { fftSize: 8192, smoothingTimeConstant: 0 });
    source.connect(node).connect(outAnalyser).connect(context.destination);
    source.connect(inAnalyser);
    source.start();
    Object.assign(state, { node, source, inAnalyser, outAnalyser, playing: true });
    $('play').textContent = 'Stop';
    $('play').setAttribute('aria-pressed', 'true');
    requestAnimationFrame(draw);
  }

  async function stop() {
    if (state.source) {
      state.source.stop();
      state.source.disconnect();
      state.node.disconnect();
      state.node.port.close();
    }
    Object.assign(state, { node: null, source: null, playing: false });
    $('play').textContent = 'Play';
    $('play').setAttribute('aria-pressed', 'false');
  }

  // --- offline render --------------------------------------------------------------------------------

  // The input through the same worklet in an OfflineAudioContext, at the
  // input's rate, one instance per channel, no mixing anywhere.
  async function renderOffline(input, normalized) {
    const channels = input.channels.length, frames = input.channels[0].length;
    const context = new OfflineAudioContext({ numberOfChannels: channels, length: frames, sampleRate: input.rate });
    context.destination.channelCount = channels;
    context.destination.channelInterpretation = 'discrete';
    await context.audioWorklet.addModule(workletUrl);
    const node = new AudioWorkletNode(context, 'tb-demo-grit', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [channels],
      channelCount: channels, channelCountMode: 'explicit', channelInterpretation: 'discrete',
      processorOptions: { wasm: wasmBytes, normalized: normalized.slice(), bypass: false },
    });
    const source = new AudioBufferSourceNode(context, { buffer: audioBuffer(context, input) });
    source.connect(node).connect(context.destination);
    source.start(0);
    const rendered = await context.startRendering();
    const out = [];
    for (let c = 0; c < channels; ++c) out.push(rendered.getChannelData(c).slice());
    return out;
  }

  async function download() {
    if (!state.input) return;
    status('rendering…');
    try {
      const out = await renderOffline(state.input, state.normalized);
      const blob = new Blob([writeWav(state.input.rate, out)], { type: 'audio/wav' });
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      const base = state.input.name.replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9._-]+/g, '-') || 'sound';
      a.download = `${base}-grit.wav`;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 60000);
      status(`${a.download} written: 32-bit float WAV`);
    } catch (e) {
      status(`error: ${e.message}`);
    }
  }

  // The automation interface: &render=1.
  async function renderForAddress(query) {
    const result = $('result');
    try {
      const errors = settingsFromAddress(query);
      if (errors.length) throw new Error(errors.join('; '));
      let input = testSignalInput();
      if (query.has('input')) {
        const name = query.get('input');
        let response;
        try {
          response = await fetch(name);
        } catch (e) {
          throw new Error(`could not read ${name} (${e.message}; a page opened from the file system may read no other file)`);
        }
        if (!response.ok) throw new Error(`could not read ${name}: HTTP ${response.status}`);
        input = await inputFromBytes(name, await response.arrayBuffer());
      }
      if (!input.channels.length || input.channels[0].length === 0) throw new Error(`${input.name} holds no samples`);
      const out = await renderOffline(input, state.normalized);
      result.textContent = sha256(floatBytes(out));
    } catch (e) {
      result.textContent = 'error: ' + e.message;
    }
  }

  // --- drawing --------------------------------------------------------------------------------------

  // A magnitude spectrum as grit-host's pictures compute it: Hann window,
  // dB where a full-scale sine reads 0 dB.
  function spectrum(x) {
    const n = x.length, re = new Float64Array(n), im = new Float64Array(n);
    for (let i = 0; i < n; ++i) re[i] = x[i] * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
    for (let i = 1, j = 0; i < n; ++i) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
    }
    for (let span = 2; span <= n; span <<= 1) {
      const angle = -2 * Math.PI / span, tr = Math.cos(angle), ti = Math.sin(angle);
      for (let first = 0; first < n; first += span) {
        let wr = 1, wi = 0;
        for (let k = 0; k < span / 2; ++k) {
          const a = first + k, b = a + span / 2;
          const orr = re[b] * wr - im[b] * wi, oi = re[b] * wi + im[b] * wr;
          re[b] = re[a] - orr; im[b] = im[a] - oi; re[a] += orr; im[a] += oi;
          const t = wr * tr - wi * ti; wi = wr * ti + wi * tr; wr = t;
        }
      }
    }
    const db = new Float64Array(n / 2);
    for (let k = 0; k < n / 2; ++k) db[k] = 20 * Math.log10(Math.hypot(re[k], im[k]) / (n / 4) + 1e-12);
    return db;
  }

  const scratchIn = new Float32Array(8192), scratchOut = new Float32Array(8192);
  function draw() {
    if (!state.playing) return;
    state.inAnalyser.getFloatTimeDomainData(scratchIn);
    state.outAnalyser.getFloatTimeDomainData(scratchOut);
    drawWave(scratchIn, scratchOut, state.context.sampleRate);
    drawSpectrum(spectrum(scratchIn), spectrum(scratchOut), state.context.sampleRate);
    requestAnimationFrame(draw);
  }

  // The panel of a view, drawn at the canvas's displayed size (times the
  // screen's pixel ratio), so that its labels keep their size at a phone's
  // width; taller than the picture's proportion there, so the steps show.
  function frame(ctx, canvas, aspect) {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(200, canvas.clientWidth || canvas.width), h = Math.max(170, Math.round(w * aspect));
    if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      canvas.style.height = h + 'px';
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = '#fbfbfb';
    ctx.strokeStyle = '#999';
    ctx.lineWidth = 1;
    ctx.fillRect(60, 10, w - 70, h - 40);
    ctx.strokeRect(60.5, 10.5, w - 70, h - 40);
    return { left: 60, top: 10, width: w - 70, height: h - 40 };
  }

  // 10 ms: the input as a line through its samples, the output as a
  // staircase, since each sample holds until the next.
  function drawWave(input, output, rate) {
    const canvas = $('wave'), ctx = canvas.getContext('2d');
    const p = frame(ctx, canvas, 250 / 850);
    const n = Math.min(input.length, Math.round(rate / 100)), start = input.length - n;
    let peak = 0.05;
    for (let i = start; i < input.length; ++i) peak = Math.max(peak, Math.abs(input[i]), Math.abs(output[i]));
    const x = (i) => p.left + (i / n) * p.width;
    const y = (v) => p.top + p.height - Math.min(Math.max((v + 1.1 * peak) / (2.2 * peak), 0), 1) * p.height;
    ctx.strokeStyle = '#ccc'; ctx.lineWidth = 1;
    ctx.beginPath(); ctx.moveTo(p.left, y(0)); ctx.lineTo(p.left + p.width, y(0)); ctx.stroke();
    ctx.strokeStyle = '#999'; ctx.lineWidth = 1.2;
    ctx.beginPath();
    for (let i = 0; i < n; ++i) (i ? ctx.lineTo : ctx.moveTo).call(ctx, x(i), y(input[start + i]));
    ctx.stroke();
    ctx.strokeStyle = '#1f5fbf'; ctx.lineWidth = 1.6;
    ctx.beginPath();
    for (let i = 0; i < n; ++i) {
      const v = y(output[start + i]);
      (i ? ctx.lineTo : ctx.moveTo).call(ctx, x(i), v);
      ctx.lineTo(x(i + 1), v);
    }
    ctx.stroke();
    ctx.fillStyle = '#222'; ctx.font = '11px sans-serif'; ctx.textAlign = 'right';
    ctx.fillText(peak.toFixed(1), p.left - 6, y(peak) + 4);
    ctx.fillText((-peak).toFixed(1), p.left - 6, y(-peak) + 4);
    $('wave-caption').textContent = `waveform, ${(1000 * n / rate).toFixed(1)} ms: input (grey) and output (blue)`;
  }

  // Log frequency from 20 Hz to half the rate, -140 to 0 dB; one point per
  // pixel column, the loudest bin that falls in it.
  function drawSpectrum(input, output, rate) {
    const canvas = $('spectrum'), ctx = canvas.getContext('2d');
    const p = frame(ctx, canvas, 260 / 850);
    const fMin = 20, fMax = rate / 2, binHz = rate / (2 * input.length);
    const x = (f) => p.left + Math.min(Math.max(Math.log(f / fMin) / Math.log(fMax / fMin), 0), 1) * p.width;
    const y = (d) => p.top + p.height - Math.min(Math.max((d + 140) / 140, 0), 1) * p.height;
    ctx.font = '11px sans-serif'; ctx.fillStyle = '#222';
    for (const f of [100, 1000, 10000]) {
      if (f >= fMax) continue;
      ctx.strokeStyle = '#ddd'; ctx.beginPath(); ctx.moveTo(x(f), p.top); ctx.lineTo(x(f), p.top + p.height); ctx.stroke();
      ctx.textAlign = 'center'; ctx.fillText(f >= 1000 ? `${f / 1000} kHz` : '100 Hz', x(f), p.top + p.height + 14);
    }
    for (let d = -120; d < 0; d += 20) {
      ctx.strokeStyle = '#eee'; ctx.beginPath(); ctx.moveTo(p.left, y(d)); ctx.lineTo(p.left + p.width, y(d)); ctx.stroke();
      ctx.textAlign = 'right'; ctx.fillText(`${d.toFixed(1)} dB`, p.left - 6, y(d) + 4);
    }
    const line = (db, colour, width) => {
      ctx.strokeStyle = colour; ctx.lineWidth = width; ctx.beginPath();
      for (let c = 0; c < p.width; ++c) {
        const f0 = fMin * Math.pow(fMax / fMin, c / p.width), f1 = fMin * Math.pow(fMax / fMin, (c + 1) / p.width);
        const k0 = Math.floor(f0 / binHz);
        const k1 = Math.min(Math.max(Math.ceil(f1 / binHz), k0 + 1), db.length);
        if (k0 >= db.length) break;
        let loudest = -1000;
        for (let k = k0; k < k1; ++k) loudest = Math.max(loudest, db[k]);
        (c ? ctx.lineTo : ctx.moveTo).call(ctx, p.left + c, y(loudest));
      }
      ctx.stroke();
    };
    line(input, '#aaa', 1.0);
    line(output, '#1f5fbf', 1.2);
  }

  // While nothing plays, the still picture follows the settings.
  function redrawStill() { if (state.input && !state.playing) drawStill(); }

  // A still picture of the input before anything plays: the same views over
  // the input rendered offline through the main thread's instance.
  function drawStill() {
    const input = state.input;
    const x = input.channels[0];
    const at = Math.min(Math.max(0, Math.round(2.3 * input.rate) - 8192 + Math.round(input.rate / 100)), Math.max(0, x.length - 8192));
    const still = new Float32Array(8192);
    still.set(x.subarray(at, at + 8192));
    const g = new GritInstance(wasmModule);
    state.normalized.forEach((v, row) => g.setNormalized(row, v));
    const out = g.process(x.slice(0, at + 8192)).subarray(at, at + 8192);
    const padded = new Float32Array(8192);
    padded.set(out);
    drawWave(still, padded, input.rate);
    drawSpectrum(spectrum(still), spectrum(padded), input.rate);
  }

  // --- the page ----------------------------------------------------------------------------------------

  function status(text) { $('status').textContent = text; }

  function start() {
    const query = new URLSearchParams(location.search);
    buildControls();
    if (query.get('render') === '1') {
      renderForAddress(query);
      showAll();
      return;
    }
    const errors = settingsFromAddress(query);
    if (errors.length) status('error: ' + errors.join('; '));
    state.input = testSignalInput();
    showAll();
    drawStill();
    rows.forEach((r) => r.slider.addEventListener('input', redrawStill));
    window.addEventListener('resize', redrawStill);

    $('play').addEventListener('click', async () => {
      try {
        if (state.playing) await stop(); else await play();
      } catch (e) {
        status('error: ' + e.message);
      }
    });
    $('bypass').addEventListener('change', () => {
      state.bypass = $('bypass').checked;
      if (state.node) state.node.port.postMessage({ type: 'bypass', value: state.bypass });
    });
    $('download').addEventListener('click', download);
    $('test-signal').addEventListener('click', () => useInput(testSignalInput()).then(redrawStill));
    $('file').addEventListener('change', () => {
      const f = $('file').files[0];
      if (f) loadFile(f).then(redrawStill);
    });
    const drop = document.body;
    drop.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
    drop.addEventListener('dragleave', () => $('drop').classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      $('drop').classList.remove('over');
      const f = e.dataTransfer.files[0];
      if (f) loadFile(f).then(redrawStill);
    });
  }

  // For the tests and the curious: the page's state and its analysers.
  globalThis.gritPlayground = { state, parameters, controller, setTyped: (row, text) => {
    const e = setTyped(parameters[row], text);
    showAll();
    writeAddress();
    return e;
  }, renderOffline };

  start();
})();
