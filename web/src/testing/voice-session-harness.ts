// A voice session on a scripted media backend for tests: what it sends, the
// errors, sounds, relay calls, logs and connect statuses it gives, recorded.
import { afterEach, beforeEach, vi } from "vitest";
import { subscribeLogs, type LogEntry } from "../base/logger";
import { authStore } from "../link/stores/auth";
import { voiceStore } from "../link/stores/voice";
import { setPref as storePref, type PrefName, type PrefValueOf } from "../presentation/prefs";
import type { MediaBackend } from "../voice/session/media-room";
import { defaultSounds, type VoiceSounds } from "../voice/session/sounds";
import { AudioPipeline, DeviceManager } from "../voice/audio";
import { FakeAudioEnvironment } from "./fake-web-audio";
import { VoiceSession } from "../voice/session/voice-session";
import { ScriptedBackend } from "./scripted-room";

/** The secret path the harness's relay answers with. */
export const RELAY_PATH = "/0123456789abcdef0123456789abcdef";

// jsdom announces a storage write on a timer of its own: run it at once.
export function setPref<N extends PrefName>(name: N, value: PrefValueOf<N>): void {
  storePref(name, value);
  vi.advanceTimersByTime(0);
}

export interface Harness {
  session: VoiceSession;
  backend: ScriptedBackend;
  sent: { type: string; payload: unknown }[];
  errors: string[];
  sounds: string[];
  relayCalls: string[];
  /** The hosts whose addresses the session had checked, and the reason it is given per refused host. */
  addressChecks: string[];
  refusedHosts: Map<string, string>;
  logs: LogEntry[];
  statuses: string[];
  /** Where the session's device manager hears "devicechange". */
  devices: EventTarget;
}

/** The current test's harness: the same object, filled anew before each test. */
export const h = {} as Harness;
let unsubscribeLogs: () => void;
let unsubscribeStatus: () => void;

/** `engine`: what the session is given in place of the scripted backend (which it may wrap). */
function setup(engine?: (scripted: ScriptedBackend) => MediaBackend): Harness {
  const backend = new ScriptedBackend();
  const sent: Harness["sent"] = [];
  const errors: string[] = [];
  const sounds: string[] = [];
  const relayCalls: string[] = [];
  const addressChecks: string[] = [];
  const refusedHosts = new Map<string, string>();
  const logs: LogEntry[] = [];
  const statuses: string[] = [];
  const devices = new EventTarget();
  let port = 40000;
  const soundSpy = (name: string) => () => void sounds.push(name);
  const session = new VoiceSession({
    backend: engine ? engine(backend) : backend,
    startRelay: async (remoteHost) => {
      relayCalls.push(remoteHost);
      return { port: ++port, pathPrefix: RELAY_PATH };
    },
    stopRelay: async () => undefined,
    checkVoiceAddress: async (host) => {
      addressChecks.push(host);
      const refused = refusedHosts.get(host);
      if (refused) throw new Error(refused);
    },
    sounds: Object.fromEntries(Object.keys(defaultSounds).map((n) => [n, soundSpy(n)])) as VoiceSounds,
    mediaStream: (tracks) => ({ tracks }) as unknown as MediaStream,
    deviceManager: new DeviceManager({ devices }),
    pipeline: new AudioPipeline({ audio: new FakeAudioEnvironment() }),
  });
  session.setWsClient({ send: (m) => (sent.push(m), "id") });
  session.setOnError((t) => errors.push(t));
  unsubscribeLogs = subscribeLogs((e) => logs.push(e));
  unsubscribeStatus = voiceStore.subscribe(() => {
    const s = voiceStore.getState().voiceConnectStatus;
    if (statuses.at(-1) !== s) statuses.push(s);
  });
  return { session, backend, sent, errors, sounds, relayCalls, addressChecks, refusedHosts, logs, statuses, devices };
}

export const flush = async (): Promise<void> => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};
export const messages = (): string[] => h.logs.map((l) => l.message);
export const aborts = (): unknown[] =>
  h.logs.filter((l) => l.message === "voice_switch_aborted").map((l) => (l.data as { reason: string }).reason);
export const types = (): string[] => h.sent.map((m) => m.type);

export async function joinConnected(channelId = 7): Promise<void> {
  const join = h.session.handleVoiceToken("tok", "wss://media.example/", channelId);
  await flush();
  h.backend.last.settle();
  await join;
}

/** Gives each test of the calling file a fresh harness on fake timers, and leaves after it. */
export function useVoiceSessionHarness(engine?: (scripted: ScriptedBackend) => MediaBackend): void {
  beforeEach(() => {
    vi.useFakeTimers();
    // No first-join calibration in these tests.
    setPref("voiceAutoCalibrated", true);
    authStore.setState((s) => ({ ...s, user: { id: 1, username: "me" } as never }));
    Object.assign(h, setup(engine));
  });

  afterEach(() => {
    h.session.leaveVoice(false, false);
    unsubscribeLogs();
    unsubscribeStatus();
  });
}
