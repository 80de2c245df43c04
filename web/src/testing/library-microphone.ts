// The published microphone as livekit-client 2.18 keeps it, for tests: the
// capture, its constraints, the processor, and one sender per publication.
// Each behaviour names the library code it follows (under node_modules/livekit-client/src/room).
import type { AudioTrackProcessor, CaptureOptions, MicrophoneTrack } from "../voice/audio/audio-room";
import { fakeTrack } from "./fake-web-audio";

/** What the engine is asked for: a plain id is preferred, like `{ideal}`. */
export type DeviceConstraint = string | { exact: string } | { ideal: string };

/** Picks the device a capture gets, as the engine does; throws like getUserMedia. */
export type Capture = (constraints: MediaTrackConstraints) => string;

/**
 * An RTCRtpSender: `track` is what it carries; once negotiated (`live`) every
 * track it carries is recorded in `sent`, so a raw capture that went out shows.
 */
export class LibrarySender {
  track: MediaStreamTrack | null;
  live = false;
  closed = false;
  readonly sent: (MediaStreamTrack | null)[] = [];
  parameters = { encodings: [{ maxBitrate: 64_000 }] } as unknown as RTCRtpSendParameters;

  constructor(track: MediaStreamTrack) {
    this.track = track;
  }
  // replaceTrack settles after the engine switched; before negotiation it switches at once.
  async replaceTrack(track: MediaStreamTrack | null): Promise<void> {
    await Promise.resolve();
    if (this.closed) throw Object.assign(new Error("sender closed"), { name: "InvalidStateError" });
    this.track = track;
    if (this.live) this.sent.push(track);
  }
  goLive(): void {
    this.live = true;
    this.sent.push(this.track);
  }
  getParameters(): RTCRtpSendParameters {
    return structuredClone(this.parameters);
  }
  async setParameters(parameters: RTCRtpSendParameters): Promise<void> {
    this.parameters = parameters;
  }
  get maxBitrate(): number | undefined {
    return this.parameters.encodings[0]?.maxBitrate;
  }
}

type Listener = () => void;

/** LocalAudioTrack of the microphone (track/LocalTrack.ts, track/LocalAudioTrack.ts). */
export class LibraryMicrophone implements MicrophoneTrack {
  /** The capture (`_mediaStreamTrack`). */
  capture: MediaStreamTrack;
  deviceId: string;
  isMuted: boolean;
  ended = false;
  pendingDeviceChange = false;
  sender: LibrarySender | undefined;
  processor: AudioTrackProcessor | undefined;
  private _constraints: MediaTrackConstraints;
  /** TrackEvent.Restarted, Ended, UpstreamResumed, TrackProcessorUpdate, as one notification. */
  readonly changed = new Set<Listener>();
  /** TrackEvent.Ended, which the participant handles (handleTrackEnded). */
  onEnded: Listener = () => undefined;
  restarts = 0;

  constructor(
    private readonly captureDevice: Capture,
    constraints: MediaTrackConstraints,
    muted: boolean,
  ) {
    this.deviceId = captureDevice(constraints);
    this.capture = fakeTrack(`mic-${this.deviceId}`);
    this.capture.enabled = !muted;
    this._constraints = constraints;
    this.isMuted = muted;
  }

  /** Captures anything: unmuted and not ended. */
  get live(): boolean {
    return !this.isMuted && !this.ended;
  }
  // LocalTrack.mediaStreamTrack: the processed track while a processor runs.
  get mediaStreamTrack(): MediaStreamTrack {
    return this.processor?.processedTrack ?? this.capture;
  }
  get constraints(): MediaTrackConstraints {
    return this._constraints;
  }
  getProcessor() {
    return this.processor;
  }

  private emit(): void {
    for (const l of [...this.changed]) l();
  }

  // LocalAudioTrack.restartTrack: options pass constraintsForOptions, which puts
  // `deviceId ??= {ideal: 'default'}` into the options object itself and keeps it
  // as the constraints; no options keep the constraints.
  async restartTrack(options?: CaptureOptions): Promise<void> {
    if (options) options.deviceId ??= { ideal: "default" };
    await this.restart(options);
  }

  // LocalTrack.restart: stops the old capture before asking for the new one, then setMediaStreamTrack.
  async restart(constraints: MediaTrackConstraints = this._constraints, unmuting = false): Promise<void> {
    this.capture.stop();
    this.ended = true;
    const deviceId = this.captureDevice(constraints);
    this.restarts++;
    this.ended = false;
    this.deviceId = deviceId;
    const track = fakeTrack(`mic-${deviceId}`);
    track.enabled = unmuting || !this.isMuted;
    this.capture = track;
    if (this.processor) await this.processor.restart({ track });
    if (this.sender && !this.sender.closed) await this.sender.replaceTrack(this.mediaStreamTrack);
    this._constraints = constraints;
    this.pendingDeviceChange = false;
    this.emit();
  }

  // LocalTrack.setDeviceId: a muted track switches when it is unmuted.
  async setDeviceId(deviceId: DeviceConstraint): Promise<void> {
    this._constraints = { ...this._constraints, deviceId };
    if (this.isMuted) {
      this.pendingDeviceChange = true;
      return;
    }
    await this.restart();
  }

  // LocalAudioTrack.mute / unmute: a mute disables the capture; an unmute of an ended
  // capture or after a device change while muted restarts it first.
  async mute(): Promise<void> {
    this.isMuted = true;
    this.capture.enabled = false;
  }
  async unmute(): Promise<void> {
    if (!this.isMuted) return;
    if (this.ended || this.pendingDeviceChange) await this.restart(undefined, true);
    this.isMuted = false;
    this.capture.enabled = true;
  }

  // LocalAudioTrack.setProcessor: the sender gets the processed track at once.
  async setProcessor(processor: AudioTrackProcessor): Promise<void> {
    if (this.processor) await this.stopProcessor();
    await processor.init({ track: this.capture });
    this.processor = processor;
    if (processor.processedTrack) await this.sender?.replaceTrack(processor.processedTrack);
    this.emit();
  }
  // LocalTrack.internalStopProcessor: setMediaStreamTrack(capture, force) puts the capture back on the sender.
  async stopProcessor(): Promise<void> {
    const processor = this.processor;
    if (!processor) return;
    await processor.destroy();
    this.processor = undefined;
    await this.sender?.replaceTrack(this.capture);
    this.emit();
  }

  // LocalTrack.resumeUpstream after a paused one (the capture's mute event): UpstreamResumed, then replaceTrack.
  async resumeUpstream(): Promise<void> {
    this.emit();
    await this.sender?.replaceTrack(this.mediaStreamTrack);
  }

  /** The device went away: the capture ends (LocalTrack.handleEnded emits Ended). */
  end(): void {
    this.ended = true;
    this.onEnded();
    this.emit();
  }
}

/**
 * LocalParticipant.handleTrackEnded: a live microphone is restarted on
 * `{deviceId: 'default'}` alone (replacing the constraints); if that fails it is muted.
 */
export async function handleTrackEnded(mic: LibraryMicrophone): Promise<void> {
  if (mic.isMuted) return;
  try {
    await mic.restartTrack({ deviceId: "default" } as CaptureOptions);
  } catch {
    await mic.mute();
  }
}
