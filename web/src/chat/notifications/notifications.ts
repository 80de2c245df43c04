// New-message notifications: a desktop notification, the window's attention
// request and a short beep, each switched by its own preference. Only the
// message's author and channel are logged, never its text.
import type { ChatMessagePayload } from "../../link/protocol";
import { authStore, channelsStore } from "../../link/stores";
import { getPref } from "../../presentation/prefs";
import { createLogger } from "../../base/logger";

export const BODY_LIMIT = 100;

const log = createLogger("notifications");

/** What the notifier uses outside the page; tests hand in fakes. */
export interface NotifierPlatform {
  shellNotifications(): Promise<{
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<string>;
    sendNotification(options: { title: string; body?: string }): Promise<void> | void;
  }>;
  requestAttention(): Promise<void>;
  browserNotification: {
    permission(): NotificationPermission;
    requestPermission(): Promise<NotificationPermission>;
    show(title: string, body: string): void;
  } | null;
  audioContext(): AudioContext;
  hasFocus(): boolean;
}

/**
 * A running audio context renders silence for as long as it runs (the page's
 * audio thread and the engine's audio service, several % of a core), so the
 * beep's one context rests once its last beep has been this long ago, and wakes
 * for the next; its clock stands still meanwhile, so a beep is scheduled from it as ever.
 */
export const BEEP_REST_MS = 1000;

export class RestingAudioContext {
  private context: AudioContext | null = null;
  private rest: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly create: () => AudioContext) {}

  /** The context to beep on now, awake until BEEP_REST_MS after the last call. */
  take(): AudioContext {
    const context = (this.context ??= this.create());
    if (this.rest !== null) clearTimeout(this.rest);
    if (context.state === "suspended") context.resume().catch(() => undefined);
    this.rest = setTimeout(() => {
      this.rest = null;
      context.suspend().catch(() => undefined);
    }, BEEP_REST_MS);
    return context;
  }
}

let audio: RestingAudioContext | null = null;

/**
 * A beep needs no low latency: the playback hint lets the engine render and
 * hand over larger buffers, waking its audio threads less often while awake
 * (about half their time in a busy server's run).
 */
const beepContext = () => new AudioContext({ latencyHint: "playback" });

export const defaultPlatform: NotifierPlatform = {
  shellNotifications: () => import("../../shell/notification"),
  requestAttention: async () => {
    const { mainWindow } = await import("../../shell/window");
    await mainWindow.requestUserAttention("informational");
  },
  browserNotification:
    typeof Notification === "undefined"
      ? null
      : {
          permission: () => Notification.permission,
          requestPermission: () => Notification.requestPermission(),
          show: (title, body) => void new Notification(title, { body }),
        },
  audioContext: () => (audio ??= new RestingAudioContext(beepContext)).take(),
  hasFocus: () => document.hasFocus(),
};

export interface NotificationText {
  title: string;
  body: string;
}

/** The notification of a message, or null when it raises nothing. */
export function notificationFor(message: ChatMessagePayload, hasFocus: boolean): NotificationText | null {
  const me = authStore.getState().user?.id;
  if (me !== undefined && message.user?.id === me) return null;
  const { activeChannelId, channels } = channelsStore.getState();
  if (message.channel_id === activeChannelId && hasFocus) return null;
  const content = message.content ?? "";
  if (getPref("suppressEveryone") && (content.includes("@everyone") || content.includes("@here"))) {
    return null;
  }
  const channel = channels.get(message.channel_id)?.name ?? `Channel ${message.channel_id}`;
  const body = content.length > BODY_LIMIT ? `${content.slice(0, BODY_LIMIT)}...` : content;
  return { title: `${message.user?.username ?? ""} in #${channel}`, body };
}

/**
 * The shell's grant as one notifier last learnt it: in a busy server asking was
 * a bridge round trip for every notification. A send that fails asks again.
 */
interface ShellGrant {
  granted: boolean;
}

async function showDesktop(platform: NotifierPlatform, text: NotificationText, grant: ShellGrant): Promise<void> {
  try {
    const shell = await platform.shellNotifications();
    const options = { title: text.title, body: text.body };
    if (grant.granted) {
      try {
        await shell.sendNotification(options);
        return;
      } catch {
        grant.granted = false;
      }
    }
    let granted = await shell.isPermissionGranted();
    if (!granted) granted = (await shell.requestPermission()) === "granted";
    if (granted) {
      await shell.sendNotification(options);
      grant.granted = true;
    }
    return;
  } catch {
    // the shell's service failed: the browser's own interface below
  }
  try {
    const browser = platform.browserNotification;
    if (!browser) throw new Error("no notification interface");
    let permission = browser.permission();
    if (permission !== "granted" && permission !== "denied") permission = await browser.requestPermission();
    if (permission === "granted") browser.show(text.title, text.body);
  } catch {
    log.debug("Notifications not available");
  }
}

async function flash(platform: NotifierPlatform): Promise<void> {
  try {
    await platform.requestAttention();
  } catch {
    log.debug("Taskbar flash not available");
  }
}

/** The beep: 800 Hz, then 600 Hz from 0.1 s, fading from 0.3 to 0.01 over its 0.2 s. */
export const BEEP = { seconds: 0.2, switchAt: 0.1, from: 800, to: 600, start: 0.3, end: 0.01 };

/** The beep's samples at a rate, rendered once: each beep then plays them, with no graph of its own to build. */
export function beepSamples(sampleRate: number): Float32Array {
  const samples = new Float32Array(Math.round(BEEP.seconds * sampleRate));
  let phase = 0;
  for (let i = 0; i < samples.length; i++) {
    const t = i / sampleRate;
    samples[i] = BEEP.start * Math.pow(BEEP.end / BEEP.start, t / BEEP.seconds) * Math.sin(phase);
    phase += (2 * Math.PI * (t < BEEP.switchAt ? BEEP.from : BEEP.to)) / sampleRate;
  }
  return samples;
}

const beepSounds = new WeakMap<BaseAudioContext, AudioBuffer>();

function beepSound(context: AudioContext): AudioBuffer {
  let sound = beepSounds.get(context);
  if (!sound) {
    const samples = beepSamples(context.sampleRate);
    sound = context.createBuffer(1, samples.length, context.sampleRate);
    sound.getChannelData(0).set(samples);
    beepSounds.set(context, sound);
  }
  return sound;
}

function beep(platform: NotifierPlatform): void {
  try {
    const context = platform.audioContext();
    const source = context.createBufferSource();
    source.buffer = beepSound(context);
    source.connect(context.destination);
    source.start(context.currentTime);
  } catch {
    log.debug("Notification sound not available");
  }
}

/** The dispatcher's notifier of every received chat message: it keeps the shell's grant once given. */
export function createMessageNotifier(
  platform: NotifierPlatform = defaultPlatform,
): (message: ChatMessagePayload) => void {
  const grant: ShellGrant = { granted: false };
  return (message) => notifyNewMessage(message, platform, grant);
}

/** Raises what `message` calls for. Never throws. */
export function notifyNewMessage(
  message: ChatMessagePayload,
  platform: NotifierPlatform = defaultPlatform,
  grant: ShellGrant = { granted: false },
): void {
  try {
    const focused = platform.hasFocus();
    const text = notificationFor(message, focused);
    if (!text) return;
    if (getPref("desktopNotifications")) void showDesktop(platform, text, grant);
    // The window's attention is asked for only when it is not the active one.
    if (getPref("flashTaskbar") && !focused) void flash(platform);
    if (getPref("notificationSounds")) beep(platform);
  } catch {
    log.debug("Notification failed");
  }
}
