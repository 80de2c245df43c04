// The Voice & Audio and Keybinds panes over a fake shell and fake media.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { setToastHandler } from "../../base/toast";
import { createGlobalHotkeys, createPushToTalk, getKeybind, KEYBIND_STORAGE_PREFIX } from "../../controls";
import { getPref, setPref } from "../../presentation/prefs";
import { installFakeShell } from "../../testing/fake-shell";
import { FakeAnalyser, FakeAudioEnvironment } from "../../testing/fake-web-audio";
import { createKeybindsPane } from "./keybinds";
import { createVoiceAudioPane, formatDuration, type VoiceSettings } from "./voice-audio/pane";

class FakeMediaTrack {
  stopped = false;
  stop(): void {
    this.stopped = true;
  }
}
const fakeStream = () => {
  const track = new FakeMediaTrack();
  return { track, stream: { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream };
};

let scope: CleanupScope;
let listenAnswer: () => number | Promise<number>;
function setup() {
  const shell = installFakeShell({
    ptt_set_key: () => null,
    ptt_start: () => null,
    ptt_stop: () => null,
    ptt_listen_for_key: () => listenAnswer(),
    hotkeys_set: () => null,
    hotkeys_start: () => true,
    hotkeys_stop: () => null,
  });
  const ptt = createPushToTalk({
    voice: { setPttMode: vi.fn(), setPttActive: vi.fn() },
    inVoiceChannel: () => false,
    onUnavailable: vi.fn(),
  });
  const controls = { ptt, hotkeys: createGlobalHotkeys() };
  const voice: VoiceSettings = {
    setInputVolume: vi.fn(),
    setOutputVolume: vi.fn(),
    setVoiceSensitivity: vi.fn(),
    setAdaptiveSensitivity: vi.fn(),
    switchInputDevice: vi.fn(),
    switchOutputDevice: vi.fn(),
    reapplyAudioProcessing: vi.fn(),
    setMicTestActive: vi.fn(),
  };
  const video: { resolve: (s: MediaStream) => void }[] = [];
  // The short capture that gets the cameras their names ends at once; previews wait for the test.
  const grants: ReturnType<typeof fakeStream>[] = [];
  const grant = (): Promise<MediaStream> => {
    grants.push(fakeStream());
    return Promise.resolve(grants.at(-1)!.stream);
  };
  const media = {
    enumerateDevices: vi.fn(async () => [
      { kind: "videoinput", deviceId: "cam-one-0000", label: "" },
      { kind: "videoinput", deviceId: "cam-two-0000", label: "Camera Two" },
      { kind: "audiooutput", deviceId: "speakers-0000", label: "Speakers" },
    ]),
    getUserMedia: vi.fn((c: MediaStreamConstraints) =>
      c.video === true
        ? grant()
        : c.video
          ? new Promise<MediaStream>((resolve) => video.push({ resolve }))
          : Promise.reject(new Error("no mic")),
    ),
  } as unknown as Pick<MediaDevices, "getUserMedia" | "enumerateDevices">;
  const audio = new FakeAudioEnvironment();
  return { shell, controls, voice, media, video, grants, audio };
}
const q = <T extends HTMLElement>(root: HTMLElement, id: string): T => root.querySelector<T>(`[data-testid="${id}"]`)!;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  scope = new CleanupScope();
  listenAnswer = () => 0;
});
afterEach(async () => {
  scope.destroy();
  await flush();
});

describe("voice and audio pane", () => {
  it("puts the threshold handle at 100 − sensitivity and moves it by key", () => {
    const { controls, voice, media, audio } = setup();
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    const handle = q(pane, "mic-meter-threshold");
    expect(handle.style.left).toBe("12%");
    expect(q(pane, "mic-meter-value").textContent).toBe("88%");
    handle.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", bubbles: true }));
    expect(handle.style.left).toBe("22%");
    expect(getPref("voiceSensitivity")).toBe(78);
    expect(voice.setVoiceSensitivity).toHaveBeenLastCalledWith(78);
    handle.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    expect(getPref("voiceSensitivity")).toBe(100);
  });

  it("keeps the push-to-talk switch dimmed without a key; Clear turns the mode off and stores key 0", async () => {
    const { controls, voice, media, audio } = setup();
    let pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    expect(q(pane, "ptt-key-name").textContent).toBe("Not set");
    expect(q(pane, "ptt-mode-toggle").style.pointerEvents).toBe("none");
    expect(q(pane, "ptt-clear-key").hidden).toBe(true);

    setPref("pttVk", 86);
    await controls.ptt.setModeEnabled(true);
    scope.destroy();
    scope = new CleanupScope();
    pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    expect(q(pane, "ptt-key-name").textContent).toBe("V");
    expect(q(pane, "mic-meter-value").textContent).toBe("100%");
    q(pane, "ptt-clear-key").click();
    await vi.waitFor(() => expect(q(pane, "ptt-key-name").textContent).toBe("Not set"));
    expect(getPref("pttMode")).toBe(false);
    expect(getPref("pttVk")).toBe(0);
    expect(q(pane, "ptt-mode-toggle").getAttribute("aria-checked")).toBe("false");
    expect(controls.ptt.running).toBe(false);
  });

  it("keeps the old key when the capture answers 0, and suspends the global hotkeys meanwhile", async () => {
    const { shell, controls, voice, media, audio } = setup();
    await controls.hotkeys.start({ mute: vi.fn(), deafen: vi.fn(), camera: vi.fn() });
    setPref("pttVk", 70);
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    let answer!: (code: number) => void;
    listenAnswer = () => new Promise((r) => (answer = r));
    q(pane, "ptt-set-key").click();
    await vi.waitFor(() => expect(answer).toBeDefined());
    expect(q<HTMLButtonElement>(pane, "ptt-set-key").disabled).toBe(true);
    const binds = () => shell.calls.filter((c) => c.cmd === "hotkeys_set").map((c) => c.args.binds);
    expect(binds().at(-1)).toEqual([]);
    answer(0);
    await vi.waitFor(() => expect(q<HTMLButtonElement>(pane, "ptt-set-key").disabled).toBe(false));
    expect(q(pane, "ptt-key-name").textContent).toBe("F");
    expect(getPref("pttVk")).toBe(70);
    expect(binds().at(-1)).toHaveLength(3);
    await controls.hotkeys.stop();
  });

  it("leaves only the newest camera preview live", async () => {
    const { controls, voice, media, audio, video } = setup();
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    const select = q<HTMLSelectElement>(pane, "voice-video-device");
    await vi.waitFor(() => expect(select.options).toHaveLength(3));
    expect(select.options[1].textContent).toBe("Camera (cam-one-)");
    for (const id of ["cam-one-0000", "cam-two-0000"]) {
      select.value = id;
      select.dispatchEvent(new Event("change"));
    }
    const first = fakeStream();
    const second = fakeStream();
    video[1].resolve(second.stream);
    video[0].resolve(first.stream);
    await flush();
    expect(first.track.stopped).toBe(true);
    expect(second.track.stopped).toBe(false);
    expect(pane.querySelectorAll('[data-testid="camera-preview-video"]')).toHaveLength(1);
    expect(getPref("videoInputDevice")).toBe("cam-two-0000");
    scope.destroy();
    expect(second.track.stopped).toBe(true);
  });

  it("names the cameras for a user who never chose one, after a short capture", async () => {
    const { controls, voice, media, audio, grants } = setup();
    // As the engine lists them: no id and no name until a camera was opened.
    vi.mocked(media.enumerateDevices).mockImplementation(async () =>
      grants.length === 0
        ? [{ kind: "videoinput", deviceId: "", label: "" } as MediaDeviceInfo]
        : [{ kind: "videoinput", deviceId: "cam-one-0000", label: "Desk Camera" } as MediaDeviceInfo],
    );
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    const select = q<HTMLSelectElement>(pane, "voice-video-device");
    await vi.waitFor(() => expect([...select.options].map((o) => o.textContent)).toContain("Desk Camera"));
    expect(grants.map((g) => g.track.stopped)).toEqual([true]);
  });

  // The engine renews every id each run: the camera is kept by its name too.
  it.each([
    ["under this run's id, chosen and previewed again", "Camera Two", "Camera Two", "cam-two-0000"],
    ["gone, said so and kept chosen", "Gone Camera", "Gone Camera (not connected)", "last-run-id"],
  ])("a camera chosen in the last run: %s", async (_, label, shown, previewed) => {
    const { controls, voice, media, audio, video, grants } = setup();
    setPref("videoInputDevice", "last-run-id");
    setPref("videoInputDeviceLabel", label);
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    const select = q<HTMLSelectElement>(pane, "voice-video-device");
    // An unnamed camera in the list: the engine names the cameras once one was opened.
    await vi.waitFor(() => expect(video).toHaveLength(1));
    expect(grants.map((g) => g.track.stopped)).toEqual([true]);
    expect(select.selectedOptions[0].textContent).toBe(shown);
    expect(getPref("videoInputDevice")).toBe(previewed);
    const cameraCalls = vi.mocked(media.getUserMedia).mock.calls.filter(([c]) => c?.video);
    expect(cameraCalls.map(([c]) => c)).toMatchObject([{ video: true }, { video: { deviceId: { exact: previewed } } }]);
    video[0].resolve(fakeStream().stream);
  });

  it("follows the microphone's level every frame, and asks for none once the pane ends", async () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const { controls, voice, media, audio } = setup();
    vi.mocked(media.getUserMedia).mockImplementation(async () => fakeStream().stream);
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    const analyser = () =>
      audio.contexts.flatMap((c) => c.nodes).find((n): n is FakeAnalyser => n instanceof FakeAnalyser);
    await vi.waitFor(() => expect(analyser()).toBeDefined());
    const width = () => pane.querySelector<HTMLElement>(".mic-meter-level")!.style.width;
    analyser()!.level = 0.002;
    vi.advanceTimersToNextFrame();
    const first = width();
    analyser()!.level = 0.01;
    vi.advanceTimersToNextFrame();
    expect(parseFloat(width())).toBeGreaterThan(parseFloat(first));
    scope.destroy();
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });

  it("refuses calibration when the microphone cannot be opened, and formats player times", async () => {
    const { controls, voice, media, audio } = setup();
    const pane = createVoiceAudioPane({ controls, voice, media, audio }, scope);
    q(pane, "calibrate-button").click();
    await vi.waitFor(() =>
      expect(q(pane, "calibrate-status").textContent).toBe("Calibration failed — check microphone access."),
    );
    expect([formatDuration(0), formatDuration(75.9), formatDuration(Infinity), formatDuration(-1)]).toEqual([
      "0:00",
      "1:15",
      "0:00",
      "0:00",
    ]);
  });
});

describe("voice and audio pane: microphone test", () => {
  it("records, plays back with the length found by seeking, and reports an empty recording", async () => {
    const { controls, voice, media, audio } = setup();
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    const url = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:test");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    let blob: Blob | null = new Blob(["x"]);
    const test = { start: vi.fn(async () => undefined), stop: vi.fn(async () => blob), setManualPtt: vi.fn() };
    const pane = createVoiceAudioPane({ controls, voice, media, audio, createMicTest: () => test as never }, scope);
    q(pane, "mic-test-mode-ptt").click();
    q(pane, "mic-test-record").click();
    await flush();
    expect(test.start).toHaveBeenCalledWith("ptt");
    expect(voice.setMicTestActive).toHaveBeenLastCalledWith(true);
    expect(q(pane, "mic-test-hold").hidden).toBe(false);
    q(pane, "mic-test-hold").dispatchEvent(new Event("pointerdown"));
    expect(test.setManualPtt).toHaveBeenLastCalledWith(true);
    q(pane, "mic-test-hold").dispatchEvent(new Event("pointerup"));
    expect(test.setManualPtt).toHaveBeenLastCalledWith(false);

    q(pane, "mic-test-record").click();
    await vi.waitFor(() => expect(q(pane, "mic-test-player").hidden).toBe(false));
    expect(url).toHaveBeenCalledWith(blob);
    expect(voice.setMicTestActive).toHaveBeenLastCalledWith(false);
    expect(q(pane, "mic-test-status").textContent).toBe("Playing back. Listen for clipped words or leaked noise.");
    // A recording in pieces reports no length until the element has sought to its end.
    const el = q<HTMLAudioElement>(pane, "mic-test-audio");
    let duration = Infinity;
    let time = 0;
    Object.defineProperty(el, "duration", { get: () => duration });
    Object.defineProperty(el, "currentTime", { get: () => time, set: (v: number) => void (time = v) });
    el.dispatchEvent(new Event("loadedmetadata"));
    expect(time).toBe(1e10);
    duration = 3.5;
    el.dispatchEvent(new Event("durationchange"));
    expect(time).toBe(0);
    expect(q(pane, "mic-test-time").textContent).toBe("0:00 / 0:03");

    blob = null;
    q(pane, "mic-test-record").click();
    await flush();
    expect(q(pane, "mic-test-player").hidden).toBe(true);
    q(pane, "mic-test-record").click();
    await vi.waitFor(() =>
      expect(q(pane, "mic-test-status").textContent).toBe("No audio captured — the gate stayed closed the whole time."),
    );
    vi.restoreAllMocks();
  });
});

describe("the microphone test's playback", () => {
  it("plays on the chosen speakers, and follows a new choice", async () => {
    const sinks: string[] = [];
    Object.defineProperty(HTMLMediaElement.prototype, "setSinkId", {
      configurable: true,
      value: (id: string) => (sinks.push(id), Promise.resolve()),
    });
    setPref("audioOutputDevice", "headset");
    const { controls, voice, media, audio } = setup();
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:test");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const test = {
      start: vi.fn(async () => undefined),
      stop: vi.fn(async () => new Blob(["x"])),
      setManualPtt: vi.fn(),
    };
    const pane = createVoiceAudioPane({ controls, voice, media, audio, createMicTest: () => test as never }, scope);
    document.body.append(pane);
    q(pane, "mic-test-record").click();
    await flush();
    q(pane, "mic-test-record").click();
    await vi.waitFor(() => expect(q(pane, "mic-test-player").hidden).toBe(false));
    expect(sinks).toEqual(["headset"]);
    // The recording is heard through the output element only, not the context's own (default) output.
    expect(audio.lastContext.destination.outputs.size).toBe(0);
    // Default, the listed speakers, and the chosen headset that is not connected.
    await vi.waitFor(() => expect(q(pane, "voice-output-device").querySelectorAll("option")).toHaveLength(3));
    const select = q<HTMLSelectElement>(pane, "voice-output-device");
    select.value = "speakers-0000";
    select.dispatchEvent(new Event("change"));
    expect(sinks).toEqual(["headset", "speakers-0000"]);
    expect(voice.switchOutputDevice).toHaveBeenCalledWith("speakers-0000");
    pane.remove();
    delete (HTMLMediaElement.prototype as { setSinkId?: unknown }).setSinkId;
    vi.restoreAllMocks();
  });
});

describe("keybinds pane", () => {
  it("refuses a combination another action has, with the toast", async () => {
    const { controls } = setup();
    const toasts: string[] = [];
    setToastHandler({ show: (text) => void toasts.push(text) });
    const pane = createKeybindsPane(controls, scope);
    q(pane, "keybind-search-button").click();
    await flush();
    document.body.dispatchEvent(
      new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true, bubbles: true, cancelable: true }),
    );
    await vi.waitFor(() => expect(toasts).toEqual(["Ctrl + K is already used by Quick Switcher"]));
    expect(q(pane, "keybind-search-button").textContent).toBe("Ctrl + F");
    expect(localStorage.getItem(KEYBIND_STORAGE_PREFIX + "search")).toBeNull();
  });

  it("stores, clears and resets a keybind", async () => {
    const { controls } = setup();
    const pane = createKeybindsPane(controls, scope);
    const row = q(pane, "keybind-mute");
    const reset = row.querySelector<HTMLButtonElement>(".keybind-row__action")!;
    expect(reset.hidden).toBe(true);
    q(pane, "keybind-mute-button").click();
    await flush();
    document.body.dispatchEvent(
      new KeyboardEvent("keydown", { key: "F9", code: "F9", altKey: true, bubbles: true, cancelable: true }),
    );
    await vi.waitFor(() => expect(q(pane, "keybind-mute-button").textContent).toBe("Alt + F9"));
    expect(reset.hidden).toBe(false);
    row.querySelector<HTMLButtonElement>(".kbd-clear")!.click();
    expect(q(pane, "keybind-mute-button").textContent).toBe("Not set");
    expect(getKeybind("mute").code).toBe("");
    reset.click();
    expect(q(pane, "keybind-mute-button").textContent).toBe("Ctrl + Shift + M");
    expect(reset.hidden).toBe(true);
  });

  it("sets the push-to-talk key from a capture", async () => {
    const { controls } = setup();
    listenAnswer = () => 163;
    const pane = createKeybindsPane(controls, scope);
    q(pane, "keybind-ptt-button").click();
    await vi.waitFor(() => expect(q(pane, "keybind-ptt-button").textContent).toBe("Right Ctrl"));
    expect(getPref("pttVk")).toBe(163);
  });
});
