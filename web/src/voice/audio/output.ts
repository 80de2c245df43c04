// What the page plays goes out through a hidden audio element fed by its audio
// context, because on this engine only elements can choose an output device
// (audio contexts cannot).
import { createLogger } from "../../base/logger";
import { getPref } from "../../presentation/prefs";
import { quietly } from "./web-audio";

const log = createLogger("audioOutput");

interface SinkSelectable {
  setSinkId?: (deviceId: string) => Promise<void>;
}

/** Sends an element's sound to a device (an empty id: the system default), where the engine can. */
export function sendToDevice(el: HTMLMediaElement, deviceId: string): void {
  const element = el as HTMLMediaElement & SinkSelectable;
  if (typeof element.setSinkId !== "function") return;
  element.setSinkId(deviceId).catch((e: unknown) => log.warn("Failed to set output device", e));
}

export interface AudioOutput {
  /** Connect what should be heard here. */
  readonly input: AudioNode;
  readonly element: HTMLAudioElement;
  /** An empty id is the system default. */
  setDevice(deviceId: string): void;
  /** Starts playing once the engine allows it. */
  resume(): void;
  close(): void;
}

export function createAudioOutput(ctx: AudioContext): AudioOutput {
  const destination = ctx.createMediaStreamDestination();
  const element = document.createElement("audio");
  element.autoplay = true;
  element.style.display = "none";
  element.srcObject = destination.stream;
  document.body.appendChild(element);
  const setDevice = (deviceId: string): void => sendToDevice(element, deviceId);
  const saved = getPref("audioOutputDevice");
  if (saved) setDevice(saved);
  return {
    input: destination,
    element,
    setDevice,
    resume() {
      quietly(() => ctx.resume());
      quietly(() => element.play()?.catch(() => undefined));
    },
    close() {
      element.srcObject = null;
      element.remove();
      quietly(() => destination.disconnect());
    },
  };
}
