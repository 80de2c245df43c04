// Test doubles of the Web Audio objects the engine builds: they record the
// graph's connections, the scheduled gain changes and the worklet messages.
import { vi } from "vitest";
import type { AudioEnvironment } from "../voice/audio/web-audio";

type Automation =
  { kind: "set"; time: number; value: number } | { kind: "target"; time: number; target: number; timeConstant: number };

/**
 * An AudioParam as the engine keeps it: an intrinsic value and a timeline of
 * automation events. `value` reads the intrinsic value, which only a render
 * (`FakeAudioContext.render`) moves along the timeline; setting it also
 * schedules that value at the current time. `cancelScheduledValues(t)` drops
 * every event at or after `t`, also one not rendered yet.
 */
export class FakeParam {
  private intrinsic: number;
  private events: Automation[] = [];
  /** Every glide asked for, in order. */
  readonly targets: { target: number; time: number; timeConstant: number }[] = [];
  constructor(
    defaultValue = 1,
    private readonly clock: { currentTime: number } = { currentTime: 0 },
  ) {
    this.intrinsic = defaultValue;
  }
  get value(): number {
    return this.intrinsic;
  }
  set value(value: number) {
    this.intrinsic = value;
    this.schedule({ kind: "set", time: this.clock.currentTime, value });
  }
  setValueAtTime(value: number, time: number): this {
    this.schedule({ kind: "set", time, value });
    return this;
  }
  setTargetAtTime(target: number, time: number, timeConstant: number): this {
    this.targets.push({ target, time, timeConstant });
    this.schedule({ kind: "target", time, target, timeConstant });
    return this;
  }
  cancelScheduledValues(time: number): this {
    this.events = this.events.filter((e) => e.time < time);
    return this;
  }
  /** The last glide, or undefined. */
  get lastTarget() {
    return this.targets[this.targets.length - 1];
  }
  /** What the engine computes for time `t` from the intrinsic value and the timeline. */
  valueAt(t: number): number {
    let v = this.intrinsic;
    let glide: { from: number; start: number; target: number; timeConstant: number } | null = null;
    for (const e of this.events) {
      if (e.time > t) break;
      if (glide)
        v = glide.target + (glide.from - glide.target) * Math.exp(-(e.time - glide.start) / glide.timeConstant);
      glide = null;
      if (e.kind === "set") v = e.value;
      else glide = { from: v, start: e.time, target: e.target, timeConstant: e.timeConstant };
    }
    if (glide) v = glide.target + (glide.from - glide.target) * Math.exp(-(t - glide.start) / glide.timeConstant);
    return v;
  }
  /** The value once every scheduled glide has run its course (a second from now), to 6 places. */
  get settled(): number {
    return Number(this.valueAt(this.clock.currentTime + 1).toFixed(6)) + 0;
  }
  /** The loudest value between two times, sampled every 1 ms. */
  peakBetween(from: number, to: number): number {
    let peak = 0;
    for (let t = from; t <= to + 1e-9; t += 0.001) peak = Math.max(peak, Math.abs(this.valueAt(t)));
    return peak;
  }
  /** Renders up to `t`: the intrinsic value follows, past events are used up, a running glide goes on. */
  renderTo(t: number): void {
    const running = this.events.filter((e) => e.time <= t).at(-1);
    this.intrinsic = this.valueAt(t);
    this.events = this.events.filter((e) => e.time > t);
    if (running?.kind === "target") this.events.unshift({ ...running, time: t });
  }
  private schedule(event: Automation): void {
    const at = this.events.findIndex((e) => e.time > event.time);
    if (at < 0) this.events.push(event);
    else this.events.splice(at, 0, event);
  }
}

export class FakeNode {
  readonly outputs = new Set<FakeNode>();
  disconnected = false;
  constructor(
    readonly kind: string,
    readonly context: FakeAudioContext,
  ) {
    context.nodes.push(this);
  }
  connect<T>(target: T): T {
    this.outputs.add(target as unknown as FakeNode);
    return target;
  }
  disconnect(target?: FakeNode): void {
    if (target) this.outputs.delete(target);
    else {
      this.outputs.clear();
      this.disconnected = true;
    }
  }
}

export class FakeTrack {
  readonly kind = "audio";
  stopped = false;
  enabled = true;
  constructor(readonly id: string) {}
  stop(): void {
    this.stopped = true;
  }
}

let trackCount = 0;
export const fakeTrack = (name = "track"): MediaStreamTrack =>
  new FakeTrack(`${name}-${++trackCount}`) as unknown as MediaStreamTrack;

export class FakeStream {
  constructor(readonly tracks: MediaStreamTrack[]) {}
  getAudioTracks(): MediaStreamTrack[] {
    return this.tracks;
  }
  getTracks(): MediaStreamTrack[] {
    return this.tracks;
  }
}

export class FakePort {
  readonly posted: unknown[] = [];
  readonly transfers: unknown[][] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  postMessage(message: unknown, transfer?: unknown[]): void {
    this.posted.push(message);
    this.transfers.push(transfer ?? []);
    this.onPost?.(message);
  }
  /** What the fake worklet does with a message from the page. */
  onPost?: (message: unknown) => void;
  /** A message from the worklet to the page. */
  deliver(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
}

export class FakeWorkletNode extends FakeNode {
  readonly port = new FakePort();
  constructor(
    context: FakeAudioContext,
    readonly name: string,
    readonly options?: AudioWorkletNodeOptions,
  ) {
    super(`worklet:${name}`, context);
  }
}

export class FakeAnalyser extends FakeNode {
  fftSize = 2048;
  smoothingTimeConstant = 0.8;
  /** The level the fake microphone has now: a square wave of this amplitude. */
  level = 0;
  getFloatTimeDomainData(out: Float32Array): void {
    for (let i = 0; i < out.length; i++) out[i] = i % 2 ? this.level : -this.level;
  }
}

export class FakeAudioContext {
  state: AudioContextState = "running";
  currentTime = 1;
  readonly sampleRate: number;
  readonly params: FakeParam[] = [];
  readonly nodes: FakeNode[] = [];
  readonly destination: FakeNode;
  readonly modules: string[] = [];
  /** Makes addModule reject, as an engine without worklets would. */
  failModules = false;
  readonly audioWorklet = {
    addModule: async (url: string) => {
      if (this.failModules) throw new Error("AbortError: worklet module failed");
      this.modules.push(url);
    },
  };
  constructor(sampleRate = 48_000) {
    this.sampleRate = sampleRate;
    this.destination = new FakeNode("output", this);
  }
  resume(): Promise<void> {
    if (this.state !== "closed") this.state = "running";
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.state = "closed";
    return Promise.resolve();
  }
  createMediaStreamSource(stream: FakeStream) {
    return Object.assign(new FakeNode("source", this), { stream });
  }
  createMediaElementSource(element: HTMLMediaElement) {
    return Object.assign(new FakeNode("element-source", this), { element });
  }
  createAnalyser() {
    return new FakeAnalyser("analyser", this);
  }
  createGain() {
    const gain = new FakeParam(1, this);
    this.params.push(gain);
    return Object.assign(new FakeNode("gain", this), { gain });
  }
  /** The engine renders `seconds` of audio: every parameter moves along its timeline. */
  render(seconds: number): void {
    this.currentTime += seconds;
    for (const param of this.params) param.renderTo(this.currentTime);
  }
  createMediaStreamDestination() {
    return Object.assign(new FakeNode("destination", this), { stream: new FakeStream([fakeTrack("graph-out")]) });
  }
  createScriptProcessor(bufferSize: number) {
    return Object.assign(new FakeNode("script-processor", this), {
      bufferSize,
      onaudioprocess: null as ((event: unknown) => void) | null,
    });
  }
  byKind<T extends FakeNode>(kind: string): T[] {
    return this.nodes.filter((n) => n.kind === kind) as T[];
  }
}

export class FakeAudioEnvironment implements AudioEnvironment {
  readonly contexts: FakeAudioContext[] = [];
  readonly workletNodes: FakeWorkletNode[] = [];
  supported = true;
  failModules = false;
  /** Called for every new worklet node, e.g. to answer its messages. */
  onWorkletNode?: (node: FakeWorkletNode) => void;
  bytes: ArrayBuffer = new ArrayBuffer(8);
  loads: string[] = [];

  createContext(): AudioContext {
    const ctx = new FakeAudioContext();
    ctx.failModules = this.failModules;
    this.contexts.push(ctx);
    return ctx as unknown as AudioContext;
  }
  createWorkletNode(context: BaseAudioContext, name: string, options?: AudioWorkletNodeOptions): AudioWorkletNode {
    const node = new FakeWorkletNode(context as unknown as FakeAudioContext, name, options);
    this.workletNodes.push(node);
    this.onWorkletNode?.(node);
    return node as unknown as AudioWorkletNode;
  }
  createMediaStream(tracks: MediaStreamTrack[]): MediaStream {
    return new FakeStream(tracks) as unknown as MediaStream;
  }
  workletSupported(): boolean {
    return this.supported;
  }
  async loadBytes(url: string): Promise<ArrayBuffer> {
    this.loads.push(url);
    return this.bytes.slice(0);
  }
  get lastContext(): FakeAudioContext {
    return this.contexts[this.contexts.length - 1];
  }
}

/** Keeps the logger's console mirror out of the test output (restored after each test). */
export function silenceConsole(): void {
  for (const level of ["debug", "info", "warn", "error"] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
}

/** Under fake timers, lets the storage events that each preference write schedules run. */
export const flushStorageEvents = (): Promise<unknown> => vi.advanceTimersByTimeAsync(1);
