// "vad-processor": measures the microphone on the audio thread and tells the page
// when the voice-activity gate opens or closes. Its output is connected nowhere.
import { VAD_PROCESSOR_NAME } from "../src/voice/audio/gate";
import { VadCore } from "../src/voice/audio/vad-core";

class VadProcessor extends AudioWorkletProcessor {
  private readonly core = new VadCore((message) => this.port.postMessage(message));

  constructor() {
    super();
    this.port.onmessage = (event: MessageEvent) => this.core.handleMessage(event.data);
  }

  process(inputs: Float32Array[][]): boolean {
    return this.core.process(inputs[0]?.[0]);
  }
}

registerProcessor(VAD_PROCESSOR_NAME, VadProcessor);
