// The chosen microphone, speakers and camera across runs. The engine gives every device
// a new id in each run, so a choice keeps the device's label and group beside
// its id, and a list of this run's devices points the choice at its device again.
import { createLogger } from "../../base/logger";
import { getPref, setPref } from "../../presentation/prefs";

const log = createLogger("deviceManager");

export type ChoiceKind = "audioinput" | "audiooutput" | "videoinput";

/** What the engine lists of a device. */
export interface ListedDevice {
  readonly deviceId: string;
  readonly label: string;
  readonly groupId: string;
  readonly kind: string;
}

/** A stored choice; an empty id is the system default. */
export interface DeviceChoice {
  id: string;
  label: string;
  group: string;
}

const PREFS = {
  audioinput: { id: "audioInputDevice", label: "audioInputDeviceLabel", group: "audioInputDeviceGroup" },
  audiooutput: { id: "audioOutputDevice", label: "audioOutputDeviceLabel", group: "audioOutputDeviceGroup" },
  videoinput: { id: "videoInputDevice", label: "videoInputDeviceLabel", group: "videoInputDeviceGroup" },
} as const;

/** The engine's own entries for the default device, which name no device of their own. */
export function isRealDevice(d: ListedDevice): boolean {
  return d.deviceId !== "" && d.deviceId !== "default" && d.deviceId !== "communications";
}

/**
 * The device of `list` that `choice` means: the one with its id, else the one with
 * its label (the group decides between equal labels), else none. The default
 * choice and a list without labels (no grant yet) decide nothing.
 */
export function findChosen(choice: DeviceChoice, list: readonly ListedDevice[]): ListedDevice | null {
  if (!choice.id) return null;
  const real = list.filter(isRealDevice);
  const byId = real.find((d) => d.deviceId === choice.id);
  if (byId) return byId;
  if (!choice.label) return null;
  const named = real.filter((d) => d.label === choice.label);
  return named.find((d) => d.groupId === choice.group) ?? named[0] ?? null;
}

export function readChoice(kind: ChoiceKind): DeviceChoice {
  const p = PREFS[kind];
  return { id: getPref(p.id), label: getPref(p.label), group: getPref(p.group) };
}

/** Stores a device as the choice; null is the system default. */
export function storeChoice(kind: ChoiceKind, device: ListedDevice | null): void {
  const p = PREFS[kind];
  setPref(p.label, device?.label ?? "");
  setPref(p.group, device?.groupId ?? "");
  setPref(p.id, device?.deviceId ?? "");
}

/** Where a choice stands against a list: the default, its device, or a device this list does not hold. */
export type ChoiceState =
  | { kind: "default" }
  | { kind: "present"; device: ListedDevice }
  | { kind: "absent"; choice: DeviceChoice }
  | { kind: "unknown" };

/**
 * Points the stored choice of `kind` at its device in this run's `list` (its id
 * renewed, its label and group kept current) and says where it stands. A list
 * without labels leaves a choice it cannot find as it is.
 */
export function rebindChoice(kind: ChoiceKind, list: readonly ListedDevice[]): ChoiceState {
  const choice = readChoice(kind);
  if (!choice.id) return { kind: "default" };
  const ofKind = list.filter((d) => d.kind === kind);
  const device = findChosen(choice, ofKind);
  if (device) {
    if (device.deviceId !== choice.id || (device.label && device.label !== choice.label)) {
      if (device.deviceId !== choice.id) log.info("Saved device found under a new id", { kind });
      storeChoice(kind, device.label ? device : { ...device, label: choice.label, groupId: choice.group });
    }
    return { kind: "present", device };
  }
  const labelled = ofKind.some((d) => isRealDevice(d) && d.label !== "");
  return labelled ? { kind: "absent", choice } : { kind: "unknown" };
}

/**
 * The device id a capture of `kind` asks for: the chosen device under this run's id,
 * the stored id when `list` (null: unreadable) cannot tell, null for the default
 * and for a chosen device that is not there (`absent`), which gives way to the default.
 */
export function captureDevice(
  kind: ChoiceKind,
  list: readonly ListedDevice[] | null,
): { deviceId: string | null; absent: boolean } {
  const saved = readChoice(kind).id;
  if (!saved) return { deviceId: null, absent: false };
  if (!list) return { deviceId: saved, absent: false };
  const state = rebindChoice(kind, list);
  if (state.kind === "present") return { deviceId: state.device.deviceId, absent: false };
  if (state.kind === "unknown") return { deviceId: saved, absent: false };
  return { deviceId: null, absent: true };
}
