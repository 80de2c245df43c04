// "rnnoise-processor": runs RNNoise on the audio thread. The page posts the
// module's bytes ("init"); the module is compiled here, since a compiled module
// cannot be posted to a worklet. Until "ready" the microphone passes through.
import { RNNOISE_PROCESSOR_NAME, RnnoiseWorkletCore } from "../src/voice/audio/rnnoise-core";

class RNNoiseProcessor extends AudioWorkletProcessor {
  private readonly core = new RnnoiseWorkletCore((message) => this.port.postMessage(message));

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent) => void this.core.handleMessage(event.data);
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    return this.core.process(inputs[0]?.[0], outputs[0]?.[0]);
  }
}

registerProcessor(RNNOISE_PROCESSOR_NAME, RNNoiseProcessor);
