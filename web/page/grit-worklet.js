// SPDX-License-Identifier: MIT
// grit-worklet.js: the audio worklet processor that runs the module, one
// instance per channel, as grit-host runs one processor per channel. The
// build appends it to grit-core.js into one worklet script, which the page
// loads from a data: address (that loads from file:// too; a blob: one does
// not).
//
//   new AudioWorkletNode(context, 'tb-demo-grit', {
//     numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [channels],
//     processorOptions: { wasm: bytes, normalized: [ratio, bits, gate], bypass: false },
//   });
//   node.port.postMessage({ type: 'normalized', row, value });  // live, from the next quantum
//   node.port.postMessage({ type: 'bypass', value: true });     // the dry input out
//
// A setting reaches every channel's instance before the next render quantum
// (128 frames), as a VST 3 host's point at offset 0 acts on its whole block.
// Bypassed, the stages keep running on the input so that switching back
// continues them where they are; the output is the input unchanged.
// [audio-thread] everything below runs on the worklet's rendering thread.
(function () {
  'use strict';
  const { GritInstance } = globalThis.GritCore;

  class GritProcessor extends AudioWorkletProcessor {
    constructor(options) {
      super();
      const o = (options && options.processorOptions) || {};
      this.module = new WebAssembly.Module(o.wasm);
      this.normalized = Array.isArray(o.normalized) ? o.normalized.slice() : [];
      this.bypass = !!o.bypass;
      this.channels = [];
      this.port.onmessage = (event) => this.message(event.data || {});
    }

    // A new channel's instance starts at the current settings.
    channel(c) {
      while (this.channels.length <= c) {
        const g = new GritInstance(this.module);
        this.normalized.forEach((v, row) => { if (typeof v === 'number') g.setNormalized(row, v); });
        this.channels.push(g);
      }
      return this.channels[c];
    }

    message(m) {
      if (m.type === 'normalized' && Number.isInteger(m.row) && typeof m.value === 'number') {
        this.normalized[m.row] = m.value;
        for (const g of this.channels) g.setNormalized(m.row, m.value);
      } else if (m.type === 'bypass') {
        this.bypass = !!m.value;
      }
    }

    process(inputs, outputs) {
      const input = inputs[0] || [];
      const output = outputs[0] || [];
      for (let c = 0; c < output.length; ++c) {
        const out = output[c];
        const g = this.channel(c);
        const block = g.audio.subarray(0, out.length);
        // A missing input channel (the source ended, or fewer channels)
        // is silence.
        if (input[c]) block.set(input[c]); else block.fill(0);
        g.exports.gritProcess(out.length);
        if (this.bypass && input[c]) out.set(input[c]);
        else if (this.bypass) out.fill(0);
        else out.set(block);
      }
      return true;
    }
  }

  registerProcessor('tb-demo-grit', GritProcessor);
})();
