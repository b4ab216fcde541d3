// SPDX-License-Identifier: MIT
// The WAM processor: the SDK's WamProcessor around the module, one instance
// of it per channel. addFunctionModule puts this function into the audio
// worklet as text, so it uses nothing from this file's scope: GritCore comes
// from the worklet script loaded before it (grit-core.js), WamProcessor and
// WamParameterInfo from the SDK's module scope.
// [audio-thread] the processor runs on the worklet's rendering thread.
export default function getGritWamProcessor(moduleId) {
  const scope = globalThis;
  const ModuleScope = scope.webAudioModules.getModuleScope(moduleId);
  if (ModuleScope.GritWamProcessor) return ModuleScope.GritWamProcessor;
  const { WamProcessor, WamParameterInfo } = ModuleScope;
  const { GritInstance } = scope.GritCore;

  class GritWamProcessor extends WamProcessor {
    constructor(options) {
      super(options);
      this.gritModule = new WebAssembly.Module(options.processorOptions.wasm);
      this.gritChannels = [];
    }

    // The module's own table, by symbol: a whole-number row is an int
    // parameter with steps of 1, the others floats.
    _generateWamParameterInfo() {
      const probe = new GritInstance(this.gritModule);
      this.gritParameters = probe.parameters();
      const info = {};
      for (const p of this.gritParameters) {
        info[p.symbol] = new WamParameterInfo(p.symbol, {
          type: p.steps > 0 ? 'int' : 'float',
          label: p.title,
          defaultValue: p.def,
          minValue: p.min,
          maxValue: p.max,
          discreteStep: p.steps > 0 ? 1 : 0,
          units: p.units,
        });
      }
      return info;
    }

    channel(c) {
      while (this.gritChannels.length <= c) {
        const g = new GritInstance(this.gritModule);
        g.applied = this.gritParameters.map(() => NaN);
        this.gritChannels.push(g);
      }
      return this.gritChannels[c];
    }

    // Each slice (the SDK cuts a quantum at the events it holds) runs at the
    // parameter values its first sample has.
    _process(startSample, endSample, inputs, outputs) {
      const input = inputs[0] || [];
      const output = outputs[0] || [];
      const n = endSample - startSample;
      if (n <= 0) return;
      for (let c = 0; c < output.length; ++c) {
        const g = this.channel(c);
        for (const p of this.gritParameters) {
          const v = this._parameterState[p.symbol].value;
          if (v !== g.applied[p.row]) {
            g.setPlain(p.row, v);
            g.applied[p.row] = v;
          }
        }
        const block = g.audio.subarray(0, n);
        if (input[c]) block.set(input[c].subarray(startSample, endSample)); else block.fill(0);
        g.exports.gritProcess(n);
        output[c].set(block, startSample);
      }
    }
  }

  ModuleScope.GritWamProcessor = GritWamProcessor;
  try {
    scope.registerProcessor(moduleId, GritWamProcessor);
  } catch (e) {
    // Registered by an earlier instance in this context already.
  }
  return GritWamProcessor;
}
