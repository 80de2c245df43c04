// Interface sounds: short blips synthesised with Web Audio, no audio files.
import { clamp } from "../base/numbers";
import { getPref, SOUND_IDS, soundVolumePrefName, type SoundId } from "../presentation/prefs";

export interface Tone {
  freqStart: number;
  freqEnd: number;
  durationMs: number;
  type?: OscillatorType;
  volume?: number;
  attackMs?: number;
  /** "linear" glides linearly; anything else exponentially. */
  sweep?: string;
}

export interface TwoTone {
  primary: Tone;
  secondary: Tone;
  gapMs: number;
}

export type UiSound = Tone | TwoTone;

export interface UiSoundDef {
  id: SoundId;
  labelKey: string;
  descKey: string;
}

export const UI_SOUND_DEFS: readonly UiSoundDef[] = SOUND_IDS.map((id) => ({
  id,
  labelKey: `settings.sounds.${id}.label`,
  descKey: `settings.sounds.${id}.desc`,
}));

const tone = (freqStart: number, freqEnd: number, durationMs: number, type: OscillatorType, volume: number): Tone => ({
  freqStart,
  freqEnd,
  durationMs,
  type,
  volume,
});

export const UI_SOUNDS: Readonly<Record<SoundId, UiSound>> = {
  voiceJoin: tone(440, 880, 160, "sine", 0.18),
  voiceLeave: tone(880, 440, 160, "sine", 0.18),
  voiceConnectError: {
    primary: tone(330, 165, 120, "triangle", 0.16),
    secondary: tone(165, 82, 160, "triangle", 0.16),
    gapMs: 100,
  },
  peerVoiceJoin: tone(660, 990, 100, "sine", 0.1),
  peerVoiceLeave: tone(990, 660, 100, "sine", 0.1),
  micMute: tone(660, 330, 80, "triangle", 0.13),
  micUnmute: tone(330, 660, 80, "triangle", 0.13),
  deafen: tone(440, 220, 120, "triangle", 0.14),
  undeafen: tone(220, 440, 120, "triangle", 0.14),
  mention: {
    primary: tone(880, 880, 70, "sine", 0.16),
    secondary: tone(1320, 1320, 100, "sine", 0.16),
    gapMs: 80,
  },
  dm: {
    primary: tone(660, 660, 80, "sine", 0.14),
    secondary: tone(880, 880, 100, "sine", 0.14),
    gapMs: 90,
  },
  success: tone(660, 990, 90, "sine", 0.12),
  error: {
    primary: tone(330, 330, 80, "triangle", 0.14),
    secondary: tone(220, 220, 120, "triangle", 0.14),
    gapMs: 90,
  },
};

export interface PlayOptions {
  bypassMasterToggle?: boolean;
}

/** Master level times the sound's own factor; 0 means silent. */
export function soundGain(id: SoundId, options: PlayOptions = {}): number {
  const enabled = options.bypassMasterToggle === true || getPref("uiSoundsEnabled");
  const master = enabled ? clamp(getPref("outputVolume") / 100, 0, 2) : 0;
  return master * clamp(getPref(soundVolumePrefName(id)), 0, 2);
}

type AudioContextClass = typeof AudioContext;
let sharedContext: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (sharedContext && sharedContext.state !== "closed") return sharedContext;
  sharedContext = null;
  const scope = globalThis as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  const Context = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Context) return null;
  try {
    sharedContext = new Context();
  } catch {
    return null;
  }
  return sharedContext;
}

// A running context costs the audio thread's work while nothing plays: it is
// suspended once the last sound has ended, and resumed by the next one.
const SUSPEND_AFTER_MS = 300;
let idleTimer: ReturnType<typeof setTimeout> | null = null;

function suspendWhenDone(context: AudioContext, playingMs: number): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (context.state === "running") context.suspend().catch(() => undefined);
  }, playingMs + SUSPEND_AFTER_MS);
}

function playTone(context: AudioContext, sound: Tone, gain: number): void {
  const t0 = context.currentTime;
  const duration = Math.max(0.01, sound.durationMs / 1000);
  const peak = clamp(sound.volume ?? 0.15, 0, 1) * gain;
  const attack = Math.max(0.002, (sound.attackMs ?? 8) / 1000);
  const endFrequency = Math.max(1, sound.freqEnd);

  const oscillator = context.createOscillator();
  oscillator.type = sound.type ?? "sine";
  oscillator.frequency.setValueAtTime(sound.freqStart, t0);
  if (sound.sweep === "linear") oscillator.frequency.linearRampToValueAtTime(endFrequency, t0 + duration);
  else oscillator.frequency.exponentialRampToValueAtTime(endFrequency, t0 + duration);

  const envelope = context.createGain();
  envelope.gain.setValueAtTime(0, t0);
  envelope.gain.linearRampToValueAtTime(peak, t0 + attack);
  envelope.gain.exponentialRampToValueAtTime(0.001, t0 + duration);

  oscillator.connect(envelope);
  envelope.connect(context.destination);
  oscillator.start(t0);
  oscillator.stop(t0 + duration + 0.05);
}

// A sound that cannot be played is skipped: interface blips never fail an action.
function playSafely(context: AudioContext, sound: Tone, gain: number): void {
  try {
    playTone(context, sound, gain);
  } catch {
    // Skipped.
  }
}

export function playUiSound(id: SoundId, options: PlayOptions = {}): void {
  const sound = UI_SOUNDS[id];
  if (!sound) return;
  const gain = soundGain(id, options);
  if (gain <= 0) return;
  const context = audioContext();
  if (!context) return;
  if (context.state === "suspended") context.resume().catch(() => undefined);
  if ("primary" in sound) {
    playSafely(context, sound.primary, gain);
    setTimeout(() => playSafely(context, sound.secondary, gain), sound.gapMs);
    suspendWhenDone(context, Math.max(sound.primary.durationMs, sound.gapMs + sound.secondary.durationMs));
  } else {
    playSafely(context, sound, gain);
    suspendWhenDone(context, sound.durationMs);
  }
}

/** The settings preview: plays even while interface sounds are switched off. */
export function previewSound(id: SoundId): void {
  playUiSound(id, { bypassMasterToggle: true });
}

export const playVoiceJoin = (): void => playUiSound("voiceJoin");
export const playVoiceLeave = (): void => playUiSound("voiceLeave");
export const playVoiceConnectError = (): void => playUiSound("voiceConnectError");
export const playPeerVoiceJoin = (): void => playUiSound("peerVoiceJoin");
export const playPeerVoiceLeave = (): void => playUiSound("peerVoiceLeave");
export const playMicMute = (): void => playUiSound("micMute");
export const playMicUnmute = (): void => playUiSound("micUnmute");
export const playDeafen = (): void => playUiSound("deafen");
export const playUndeafen = (): void => playUiSound("undeafen");
