// Stand-ins of the audio rendering thread's globals, so a worklet module can be
// loaded in Node and its processor driven quantum by quantum.
export interface StubPort {
  posted: unknown[];
  onmessage: ((event: { data: unknown }) => void) | null;
  postMessage(message: unknown): void;
  /** A message from the page. */
  send(data: unknown): void;
}

export interface StubProcessor {
  port: StubPort;
  process(inputs: Float32Array[][], outputs: Float32Array[][], parameters?: Record<string, Float32Array>): boolean;
}

export const registered = new Map<string, new () => StubProcessor>();

class AudioWorkletProcessorStub {
  readonly port: StubPort = {
    posted: [],
    onmessage: null,
    postMessage(message) {
      this.posted.push(structuredClone(message));
    },
    send(data) {
      this.onmessage?.({ data });
    },
  };
}

export function installWorkletStubs(): void {
  Object.assign(globalThis, {
    AudioWorkletProcessor: AudioWorkletProcessorStub,
    registerProcessor: (name: string, ctor: new () => StubProcessor) => registered.set(name, ctor),
  });
}
