import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { channelsStore } from "../../link/stores/channels";
import {
  setCurrentVoiceChannel,
  setListenOnly,
  setLocalCamera,
  setLocalDeafened,
  setLocalMuted,
  setLocalScreenshare,
  setVoiceConnectStatus,
  voiceStore,
} from "../../link/stores/voice";
import type { VoiceControls } from "../voice-actions";
import { QUALITY_REPORT_DELAY_MS, STATS_POLL_MS } from "./connection-stats";
import { createVoiceWidget } from "./voice-widget";

let clock: number;
let pressed: string[];
let rttSeconds: number;
let retry: () => Promise<void>;
let widget: ReturnType<typeof createVoiceWidget>;

const controls: VoiceControls = {
  onDisconnect: () => void pressed.push("disconnect"),
  onMuteToggle: () => void pressed.push("mute"),
  onDeafenToggle: () => void pressed.push("deafen"),
  onCameraToggle: () => void pressed.push("camera"),
  onScreenshareToggle: () => void pressed.push("screenshare"),
};
const room = {
  peerConnections: () => ({
    publisher: {
      getStats: async () =>
        new Map([
          ["p", { type: "candidate-pair", currentRoundTripTime: rttSeconds, bytesSent: 2000, bytesReceived: 1000 }],
          ["o", { type: "outbound-rtp", packetsSent: 12, bytesSent: 1000 }],
        ]),
    },
  }),
};

const q = (id: string): HTMLElement => document.querySelector(`[data-testid="${id}"]`) as HTMLElement;
const text = (id: string): string => q(id).textContent ?? "";
const filledBars = (colour: string): number =>
  [...q("vw-signal").querySelectorAll("rect")].filter((r) => r.getAttribute("fill") === colour).length;

beforeEach(() => {
  vi.useFakeTimers();
  clock = 1_000_000;
  pressed = [];
  rttSeconds = 0;
  retry = async () => undefined;
  channelsStore.setState((s) => ({
    ...s,
    channels: new Map([[5, { id: 5, name: "Lounge", type: "voice" } as never]]),
  }));
  widget = createVoiceWidget(controls, {
    getRoom: () => room,
    retryMicPermission: () => retry(),
    now: () => clock,
    pollerNow: () => clock,
  });
  widget.mount(document.body);
});

afterEach(() => widget.destroy());

const join = (): void => {
  setCurrentVoiceChannel(5);
  voiceStore.flush();
};

describe("voice widget", () => {
  it("is hidden outside a channel and shows status, channel and buttons inside", () => {
    expect(q("voice-widget").classList.contains("visible")).toBe(false);
    join();
    setVoiceConnectStatus("connecting");
    voiceStore.flush();
    expect(q("voice-widget").classList.contains("visible")).toBe(true);
    expect([text("vw-status"), text("vw-channel")]).toEqual(["Connecting...", "Lounge"]);
    expect(q("vw-status").classList.contains("vw-connecting")).toBe(true);
    expect(
      ["vw-mute", "vw-deafen", "vw-camera", "vw-screenshare"].map((id) => (q(id) as HTMLButtonElement).disabled),
    ).toEqual([true, true, true, true]);
    expect((q("vw-disconnect") as HTMLButtonElement).disabled).toBe(false);
    expect(q("vw-signal").style.visibility).toBe("hidden");
    setVoiceConnectStatus("retrying");
    voiceStore.flush();
    expect(text("vw-status")).toBe("Reconnecting...");
    setVoiceConnectStatus("connected");
    voiceStore.flush();
    expect(text("vw-status")).toBe("Voice Connected");
    expect(q("vw-signal").style.visibility).toBe("");
    for (const id of ["vw-mute", "vw-deafen", "vw-camera", "vw-screenshare", "vw-disconnect"]) q(id).click();
    expect(pressed).toEqual(["mute", "deafen", "camera", "screenshare", "disconnect"]);
  });

  it("folds the statistics panel away on Escape from its button, the focus staying there", async () => {
    join();
    setVoiceConnectStatus("connected");
    voiceStore.flush();
    const signal = q("vw-signal");
    signal.click();
    expect(q("vw-stats").classList.contains("visible")).toBe(true);
    signal.focus();
    const key = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    signal.dispatchEvent(key);
    expect([q("vw-stats").classList.contains("visible"), key.defaultPrevented, document.activeElement]).toEqual([
      false,
      true,
      signal,
    ]);
    setCurrentVoiceChannel(null);
    voiceStore.flush();
    // What the focus started elsewhere in the page runs out.
    await vi.runOnlyPendingTimersAsync();
  });

  it("draws a mute or deafen as the crossed-out glyph, a running camera or share as its own glyph marked live", () => {
    join();
    setVoiceConnectStatus("connected");
    const look = (id: string) => [
      q(id).querySelector("svg")!.getAttribute("data-icon"),
      q(id).classList.contains("active-ctrl"),
      q(id).classList.contains("live-ctrl"),
    ];
    const ids = ["vw-mute", "vw-deafen", "vw-camera", "vw-screenshare"];
    voiceStore.flush();
    const off = ids.map(look);
    for (const set of [setLocalMuted, setLocalDeafened, setLocalCamera, setLocalScreenshare]) set(true);
    voiceStore.flush();
    expect([off, ids.map(look)]).toEqual([
      [
        ["mic", false, false],
        ["headphones", false, false],
        ["camera", false, false],
        ["monitor", false, false],
      ],
      [
        ["mic-off", true, false],
        ["headphones-off", true, false],
        ["camera", true, true],
        ["monitor", true, true],
      ],
    ]);
  });

  it("marks engaged controls and offers the microphone in listen-only mode", async () => {
    join();
    setVoiceConnectStatus("connected");
    setLocalMuted(true);
    voiceStore.flush();
    expect(q("vw-mute").classList.contains("active-ctrl")).toBe(true);
    expect(q("vw-mute").getAttribute("aria-pressed")).toBe("true");
    expect(q("vw-grant-mic").style.display).toBe("none");
    setListenOnly(true);
    voiceStore.flush();
    expect(q("vw-grant-mic").style.display).toBe("");
    let settle!: () => void;
    retry = () => new Promise((r) => (settle = r));
    q("vw-grant-mic").click();
    expect([text("vw-grant-mic"), (q("vw-grant-mic") as HTMLButtonElement).disabled]).toEqual(["Requesting...", true]);
    settle();
    await vi.advanceTimersByTimeAsync(0);
    expect([text("vw-grant-mic"), (q("vw-grant-mic") as HTMLButtonElement).disabled]).toEqual([
      "Grant Microphone",
      false,
    ]);
  });

  it("counts from joinedAt, hours once past one, and back to 00:00 on leaving", async () => {
    join();
    setVoiceConnectStatus("connected");
    const joinedAt = voiceStore.getState().joinedAt!;
    clock = joinedAt + 3_605_000 - 1000;
    voiceStore.flush();
    clock += 1000;
    await vi.advanceTimersByTimeAsync(1000);
    expect(text("vw-timer")).toBe("01:00:05");
    setCurrentVoiceChannel(null);
    voiceStore.flush();
    expect(text("vw-timer")).toBe("00:00");
    expect(q("voice-widget").classList.contains("visible")).toBe(false);
  });

  it("RTT 0 shows — and four green bars; RTT 250 two red bars, 250ms, and the panel opens once reported", async () => {
    join();
    setVoiceConnectStatus("connected");
    voiceStore.flush();
    clock += STATS_POLL_MS;
    await vi.advanceTimersByTimeAsync(STATS_POLL_MS);
    expect(text("vw-ping")).toBe("—");
    expect(filledBars("var(--text-positive, #23a559)")).toBe(4);
    rttSeconds = 0.25;
    clock += STATS_POLL_MS;
    await vi.advanceTimersByTimeAsync(STATS_POLL_MS);
    expect(text("vw-ping")).toBe("250ms");
    expect(filledBars("var(--text-danger, #f23f43)")).toBe(2);
    expect(q("vw-stats").textContent).toContain("250.0 ms");
    expect(q("vw-stats").classList.contains("visible")).toBe(false);
    await vi.advanceTimersByTimeAsync(QUALITY_REPORT_DELAY_MS);
    expect(q("vw-stats").classList.contains("visible")).toBe(true);
    q("vw-signal").click();
    expect(q("vw-stats").classList.contains("visible")).toBe(false);
  });
});
