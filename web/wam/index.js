// SPDX-License-Identifier: MIT
// The plug-in as a Web Audio Module 2 (WAM 2): the same worklet code and the
// same WebAssembly module as the playground, behind the WAM SDK's node and
// processor, so a host that loads WAM 2 plug-ins can load this one.
//
//   import { initializeWamHost } from './sdk/index.js';
//   const [hostGroupId] = await initializeWamHost(audioContext);
//   const { default: GritWam } = await import('./wam/index.js');
//   const wam = await GritWam.createInstance(hostGroupId, audioContext);
//   source.connect(wam.audioNode).connect(audioContext.destination);
//   await wam.audioNode.setParameterValues({ bit_depth: { id: 'bit_depth', value: 8, normalized: false } });
//
// The parameters are the module's three, described from its own table (the
// processor asks the module), each by its symbol: sample_rate_ratio (1 to
// 100 %), bit_depth (1 to 16, whole bits), gate (0 to 1). WAM parameters
// carry plain values; each one reaches the module as a plain value does in
// every format: constrained by the module, applied from the next sample the
// processor runs. The exponential mapping of the ratio is the module's and
// has no WAM counterpart, so a host's generic slider for it is linear in
// percent.
import { WebAudioModule, WamNode, addFunctionModule } from './sdk/index.js';
import { wasm, core, version } from './grit-wam-data.js';
import getGritWamProcessor from './processor.js';

function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export default class GritWam extends WebAudioModule {
  async initialize(state) {
    Object.assign(this._descriptor, {
      identifier: 'com.kestwick.tb_demo_grit',
      name: 'Tamberlyne bitcrusher example',
      vendor: 'Kestwick',
      description: 'A mono bit crusher: sample-rate reduction by sample-and-hold, a gate, and quantisation to 1 to 16 bits.',
      version,
      apiVersion: '2.0.0',
      keywords: ['bitcrusher', 'distortion', 'lo-fi'],
      isInstrument: false,
      website: 'https://www.kestwick.com',
      hasAudioInput: true,
      hasAudioOutput: true,
      hasAutomationInput: true,
      hasAutomationOutput: false,
      hasMidiInput: false,
      hasMidiOutput: false,
      hasMpeInput: false,
      hasMpeOutput: false,
      hasOscInput: false,
      hasOscOutput: false,
      hasSysexInput: false,
      hasSysexOutput: false,
    });
    return super.initialize(state);
  }

  async createAudioNode(initialState) {
    const { audioWorklet } = this.audioContext;
    await WamNode.addModules(this.audioContext, this.moduleId);
    await audioWorklet.addModule('data:text/javascript;base64,' + core);
    await addFunctionModule(audioWorklet, getGritWamProcessor, this.moduleId);
    // Stereo in and out, one instance of the module per channel: a mono
    // source is copied to both channels, and both come out the same.
    const node = new WamNode(this, {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      processorOptions: { wasm: fromBase64(wasm) },
    });
    await node._initialize();
    if (initialState) await node.setState(initialState);
    return node;
  }
}
