import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PREF_KEY_PREFIX } from "../../presentation/prefs";
import type { AudioRoom } from "./audio-room";
import {
  DeviceManager,
  INPUT_FELL_BACK,
  NO_INPUT_DEVICE,
  OUTPUT_FELL_BACK,
  PIPELINE_ERROR_AFTER_SWITCH,
  SWITCH_MIC_FAILED,
} from "./device-manager";
import { flushStorageEvents, silenceConsole } from "../../testing/fake-web-audio";

const store = (name: string, value: unknown) => localStorage.setItem(PREF_KEY_PREFIX + name, JSON.stringify(value));
const stored = (name: string) => JSON.parse(localStorage.getItem(PREF_KEY_PREFIX + name) ?? "null") as unknown;
const device = (deviceId: string, kind: MediaDeviceKind) => ({ deviceId, kind }) as MediaDeviceInfo;

function setup() {
  const devices = new EventTarget();
  const present = { audioinput: [device("default", "audioinput")], audiooutput: [device("default", "audiooutput")] };
  const room = {
    listDevices: vi.fn(async (kind: "audioinput" | "audiooutput") => present[kind]),
    switchActiveDevice: vi.fn(async (_k: string, _id: string, _exact?: boolean) => true),
  };
  const pipeline = {
    setupAudioPipeline: vi.fn(async () => true),
    applyNoiseSuppressor: vi.fn(async () => undefined),
    removeNoiseSuppressor: vi.fn(async () => undefined),
  };
  const errors: string[] = [];
  const notices: string[] = [];
  const manager = new DeviceManager({ devices });
  managers.push(manager);
  manager.setAudioPipeline(pipeline);
  manager.setOnError((t) => errors.push(t));
  manager.setOnToast((t) => notices.push(t));
  const change = () => devices.dispatchEvent(new Event("devicechange"));
  return { devices, present, room, pipeline, errors, notices, manager, change, asRoom: room as unknown as AudioRoom };
}

beforeEach(() => {
  silenceConsole();
  vi.useFakeTimers();
});
// A manager stops following device changes when it has no room.
const managers: DeviceManager[] = [];
afterEach(async () => {
  for (const manager of managers.splice(0)) manager.setRoom(null);
  await flushStorageEvents();
  vi.useRealTimers();
});

describe("device changes", () => {
  it("a lost microphone falls back to the default once, however many changes arrive within 500 ms", async () => {
    store("audioInputDevice", "usb-mic");
    const { room, pipeline, notices, errors, manager, change, asRoom } = setup();
    manager.setRoom(asRoom);
    for (let i = 0; i < 5; i++) {
      change();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(room.listDevices).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(400);
    expect(stored("audioInputDevice")).toBe("");
    expect(room.switchActiveDevice.mock.calls).toEqual([["audioinput", "default", false]]);
    expect(pipeline.setupAudioPipeline).toHaveBeenCalledTimes(1);
    expect(notices).toEqual([INPUT_FELL_BACK]);
    expect(errors).toEqual([]);
  });

  it("a lost speaker falls back too; a present device is left alone", async () => {
    store("audioInputDevice", "default");
    store("audioOutputDevice", "hdmi");
    const { room, notices, manager, change, asRoom } = setup();
    const moved: string[] = [];
    manager.setOutput({ setOutputDevice: (id) => void moved.push(id) });
    manager.setRoom(asRoom);
    change();
    await vi.advanceTimersByTimeAsync(500);
    expect(room.switchActiveDevice).not.toHaveBeenCalled();
    expect(stored("audioOutputDevice")).toBe("");
    expect(moved).toEqual([""]);
    expect(notices).toEqual([OUTPUT_FELL_BACK]);
  });

  it("with no microphone left the error is shown and the call goes on", async () => {
    store("audioInputDevice", "usb-mic");
    const { room, pipeline, notices, errors, manager, change, asRoom } = setup();
    room.switchActiveDevice.mockRejectedValue(new DOMException("Requested device not found", "NotFoundError"));
    manager.setRoom(asRoom);
    change();
    await vi.advanceTimersByTimeAsync(500);
    expect(errors).toEqual([NO_INPUT_DEVICE]);
    expect(notices).toEqual([]);
    expect(pipeline.setupAudioPipeline).not.toHaveBeenCalled();
    expect(room.listDevices).toHaveBeenCalledWith("audiooutput");
  });

  it("does nothing outside a call, and stops listening when the call ends", async () => {
    store("audioInputDevice", "usb-mic");
    const { room, manager, change, asRoom } = setup();
    change();
    await vi.advanceTimersByTimeAsync(1000);
    manager.setRoom(asRoom);
    change();
    manager.setRoom(null); // the pending timer goes with the listener
    change();
    await vi.advanceTimersByTimeAsync(1000);
    expect(room.listDevices).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a failed device listing is only a warning", async () => {
    const { room, errors, notices, manager, change, asRoom } = setup();
    room.listDevices.mockRejectedValue(new Error("enumerate failed"));
    manager.setRoom(asRoom);
    change();
    await vi.advanceTimersByTimeAsync(500);
    expect([errors, notices]).toEqual([[], []]);
  });
});

describe("switching devices", () => {
  it("switches the microphone, rebuilds, and re-applies noise suppression as the preference says", async () => {
    const { room, pipeline, manager, asRoom } = setup();
    manager.setRoom(asRoom);
    await manager.switchInputDevice("usb-mic");
    expect(room.switchActiveDevice).toHaveBeenCalledWith("audioinput", "usb-mic");
    expect(pipeline.removeNoiseSuppressor).toHaveBeenCalled();
    store("enhancedNoiseSuppression", true);
    await manager.switchInputDevice("");
    expect(room.switchActiveDevice).toHaveBeenLastCalledWith("audioinput", "default", false);
    expect(pipeline.applyNoiseSuppressor).toHaveBeenCalled();
    expect(pipeline.setupAudioPipeline).toHaveBeenCalledTimes(2);
    expect(stored("audioInputDevice")).toBeNull(); // the pane stores it
  });

  it("reports a failed switch and a failed rebuild in their own words", async () => {
    const { room, pipeline, errors, notices, manager, asRoom } = setup();
    manager.setRoom(asRoom);
    // A build that failed has said so itself; one that threw is told here.
    pipeline.setupAudioPipeline.mockResolvedValueOnce(false);
    await manager.switchInputDevice("usb-mic");
    expect(notices).toEqual([]);
    pipeline.setupAudioPipeline.mockRejectedValueOnce(new Error("no context"));
    await manager.switchInputDevice("usb-mic");
    expect(notices).toEqual([PIPELINE_ERROR_AFTER_SWITCH]);
    room.switchActiveDevice.mockRejectedValueOnce(new Error("device busy"));
    await manager.switchInputDevice("usb-mic");
    expect(errors).toEqual([SWITCH_MIC_FAILED]);
  });

  it("moves the page's playback to the chosen speakers, not the room's (whose contexts cannot choose here)", async () => {
    const { room, manager, asRoom } = setup();
    const moved: string[] = [];
    manager.setOutput({ setOutputDevice: (id) => void moved.push(id) });
    await manager.switchInputDevice("usb-mic");
    manager.setRoom(asRoom);
    manager.switchOutputDevice("hdmi");
    expect(moved).toEqual(["hdmi"]);
    expect(room.switchActiveDevice).not.toHaveBeenCalledWith("audiooutput", expect.anything());
  });
});
