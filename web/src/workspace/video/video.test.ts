import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiClient } from "../../link/api-client";
import type { WsClient } from "../../link/ws-client";
import { setAuthenticated } from "../../link/stores/auth";
import { setMembers } from "../../link/stores/members";
import { channelsStore, setActiveChannel, setChannels } from "../../link/stores/channels";
import { setServers } from "../../link/stores/servers";
import { setMemberListVisible, uiStore } from "../../link/stores/ui";
import { setCurrentVoiceChannel, setLocalCamera, upsertVoiceUser, voiceStore } from "../../link/stores/voice";
import type { VoiceStatePayload } from "../../link/protocol";
import type { UserAudioControls } from "../../voice";
import { createFakeVideoTracks } from "../../testing/fake-video-tracks";
import { createMainPage } from "../main-page/main-page";
import { createVideoGrid, type TileSource } from "./grid";
import { computeGridLayout } from "./layout";
import { createVideoStage } from "./stage";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
});
afterEach(() => {
  vi.runAllTimers();
  vi.useRealTimers();
});

describe("grid layout", () => {
  it.each([
    [1, 1000, 600, { cols: 1, rows: 1, tileW: 984, tileH: 553 }],
    // one column of two (area 148,835) beats two columns (490 × 275 = 134,750)
    [2, 1000, 600, { cols: 1, rows: 2, tileW: 515, tileH: 289 }],
    [3, 1000, 600, { cols: 2, rows: 2, tileW: 490, tileH: 275 }],
    [4, 1000, 600, { cols: 2, rows: 2, tileW: 490, tileH: 275 }],
    [5, 1000, 600, { cols: 2, rows: 3, tileW: 341, tileH: 191 }],
    [0, 1000, 600, { cols: 1, rows: 1, tileW: 0, tileH: 0 }],
    [3, 0, 0, { cols: 1, rows: 3, tileW: 0, tileH: 0 }],
    [3, 10, 600, { cols: 1, rows: 3, tileW: 0, tileH: 0 }],
  ])("%i tiles in %i × %i", (n, w, h, expected) => {
    expect(computeGridLayout(n, w, h)).toEqual(expected);
  });

  it("on equal areas keeps the fewer columns", () => {
    // one column of two and two columns of one both give 160 × 90 here
    expect(computeGridLayout(2, 340, 200)).toEqual({ cols: 1, rows: 2, tileW: 160, tileH: 90 });
  });
});

const source = (trackId: string, log: string[]): TileSource => ({
  trackId,
  attach: () => {
    log.push(`attach ${trackId}`);
    return () => log.push(`detach ${trackId}`);
  },
});

function fakeAudio(): UserAudioControls & { calls: string[] } {
  const calls: string[] = [];
  const volumes = new Map<number, number>([[7, 60]]);
  return {
    calls,
    getUserVolume: (id) => volumes.get(id) ?? 100,
    setUserVolume: (id, v) => void (calls.push(`volume ${id} ${v}`), volumes.set(id, v)),
    getUserMuted: () => false,
    setUserMuted: (id, m) => void calls.push(`muted ${id} ${m}`),
    muteScreenshareAudio: (id, m) => void calls.push(`share ${id} ${m}`),
  };
}

const remote = (userId: number, isScreenshare = false) => ({ isSelf: false, audioUserId: userId, isScreenshare });

describe("video grid", () => {
  function mountedGrid(audio = fakeAudio()) {
    const grid = createVideoGrid({ audio });
    const box = document.createElement("div");
    document.body.appendChild(box);
    grid.mount(box);
    const el = box.querySelector<HTMLElement>('[data-testid="video-grid"]')!;
    Object.defineProperty(el, "clientWidth", { value: 1000, configurable: true });
    Object.defineProperty(el, "clientHeight", { value: 600, configurable: true });
    return { grid, el, audio };
  }
  const tile = (el: HTMLElement, key: string) => el.querySelector<HTMLElement>(`[data-tile="${key}"]`)!;

  it("lays tiles out in one frame, re-attaches only on a new track, and keys camera and screen apart", () => {
    const { grid, el } = mountedGrid();
    const log: string[] = [];
    grid.addStream("camera:7", "ann", source("a", log), remote(7));
    grid.addStream("screenshare:7", "ann (Screen)", source("b", log), remote(7, true));
    vi.runAllTimers();
    expect([...el.querySelectorAll<HTMLElement>(".video-cell")].map((t) => [t.style.width, t.style.height])).toEqual([
      ["515px", "289px"],
      ["515px", "289px"],
    ]);
    grid.addStream("camera:7", "Ann", source("a", log), remote(7));
    grid.addStream("screenshare:7", "Ann (Screen)", source("c", log), remote(7, true));
    expect(log).toEqual(["attach a", "attach b", "detach b", "attach c"]);
    expect(tile(el, "camera:7").querySelector(".video-username")!.textContent).toBe("Ann");
    grid.removeStream("camera:7");
    expect(grid.keys()).toEqual(["screenshare:7"]);
    grid.destroy();
    expect(log.slice(-2)).toEqual(["detach a", "detach c"]);
  });

  it("in focus mode shows one main tile over a strip; removing the focused tile focuses the next", () => {
    const { grid, el } = mountedGrid();
    for (const id of [1, 2, 3]) grid.addStream(`camera:${id}`, `u${id}`, source(`t${id}`, []), remote(id));
    grid.setFocusedTile("camera:2");
    expect(el.classList.contains("focus-mode")).toBe(true);
    expect(el.querySelector(".video-focus-main .focused")!.getAttribute("data-tile")).toBe("camera:2");
    expect([...el.querySelectorAll(".video-focus-strip .thumb")].map((t) => t.getAttribute("data-tile"))).toEqual([
      "camera:1",
      "camera:3",
    ]);
    expect(tile(el, "camera:2").style.width).toBe("");
    tile(el, "camera:3").click();
    expect(grid.getFocusedTileId()).toBe("camera:3");
    grid.removeStream("camera:3");
    expect(grid.getFocusedTileId()).toBe("camera:1");
    grid.removeStream("camera:1");
    expect(el.querySelector(".video-focus-strip")).toBeNull();
    grid.removeStream("camera:2");
    expect(grid.getFocusedTileId()).toBeNull();
    expect(el.classList.contains("focus-mode")).toBe(false);
    grid.destroy();
  });

  it("a click never enters focus mode by itself", () => {
    const { grid, el } = mountedGrid();
    grid.addStream("camera:1", "u1", source("t", []), remote(1));
    tile(el, "camera:1").click();
    expect(grid.getFocusedTileId()).toBeNull();
    grid.destroy();
  });

  it("sets a camera tile's volume, mutes, and restores 100 after a drag to 0", () => {
    const { grid, el, audio } = mountedGrid();
    grid.addStream("camera:7", "ann", source("a", []), remote(7));
    grid.addStream("screenshare:7", "ann (Screen)", source("b", []), remote(7, true));
    const cam = tile(el, "camera:7");
    const slider = cam.querySelector<HTMLInputElement>(".tile-volume-slider")!;
    const mute = cam.querySelector<HTMLButtonElement>(".tile-mute-btn")!;
    expect(slider.value).toBe("60");
    expect(tile(el, "screenshare:7").querySelector<HTMLInputElement>(".tile-volume-slider")!.value).toBe("100");
    mute.click();
    expect(slider.value).toBe("0");
    expect(mute.getAttribute("aria-label")).toBe("Unmute");
    expect(cam.querySelector(".video-tile-overlay")!.classList.contains("muted")).toBe(true);
    mute.click();
    expect(slider.value).toBe("60");
    slider.value = "0";
    slider.dispatchEvent(new Event("input"));
    mute.click();
    expect(slider.value).toBe("100");
    tile(el, "screenshare:7").querySelector<HTMLButtonElement>(".tile-mute-btn")!.click();
    expect(audio.calls).toEqual(["volume 7 0", "volume 7 60", "volume 7 0", "volume 7 100", "share 7 true"]);
    grid.destroy();
  });

  it("gives own tiles no audio controls", () => {
    const { grid, el } = mountedGrid();
    grid.addStream("own:camera", "me (You)", source("l", []), { isSelf: true, audioUserId: 1, isScreenshare: false });
    expect(el.querySelector(".video-tile-overlay")).toBeNull();
    grid.destroy();
  });
});

function signedIn(): void {
  setAuthenticated(
    "t",
    { id: 1, username: "me", avatar: null, role: "owner", permissions: 0, totp_enabled: false },
    "Home",
    null,
  );
  setMembers([{ id: 1, username: "me", avatar: null, role: "owner", status: "online" } as never]);
}
const inVoice = (p: Partial<VoiceStatePayload> & { user_id: number }) =>
  upsertVoiceUser({ channel_id: 9, username: `u${p.user_id}`, ...p });

describe("video stage", () => {
  function stageWith() {
    const tracks = createFakeVideoTracks();
    const grid = createVideoGrid({ audio: fakeAudio() });
    const slot = () => document.createElement("div");
    const slots = { messagesSlot: slot(), typingSlot: slot(), inputSlot: slot(), videoGridSlot: slot() };
    slots.videoGridSlot.style.display = "none";
    grid.mount(slots.videoGridSlot);
    const modes: string[] = [];
    const stage = createVideoStage({ slots, grid, tracks, onModeChange: (m) => modes.push(m) });
    return { tracks, grid, slots, modes, stage };
  }

  it("shows remote tiles by (user, kind) with their labels, focuses a watched stream when it arrives", () => {
    signedIn();
    setCurrentVoiceChannel(9);
    inVoice({ user_id: 1 });
    inVoice({ user_id: 7, username: "ann", camera: true, screenshare: true });
    inVoice({ user_id: 8, username: "" });
    const { tracks, grid, slots, modes, stage } = stageWith();
    stage.showVideoGrid();
    stage.setFocus(7, "screenshare");
    expect(slots.messagesSlot.style.display).toBe("none");
    expect(slots.videoGridSlot.style.display).toBe("");
    tracks.add(7, "camera");
    tracks.add(7, "screenshare");
    tracks.add(8, "camera");
    expect(grid.keys()).toEqual(["camera:7", "screenshare:7", "camera:8"]);
    expect([...slots.videoGridSlot.querySelectorAll(".video-username")].map((e) => e.textContent).sort()).toEqual([
      "User 8",
      "ann",
      "ann (Screen)",
    ]);
    expect(grid.getFocusedTileId()).toBe("screenshare:7");
    // a track arriving before its voice-state flag is kept
    tracks.remove(7, "camera");
    tracks.remove(7, "screenshare");
    expect(grid.keys()).toEqual(["camera:8"]);
    expect(stage.isVideoMode()).toBe(true);
    tracks.remove(8, "camera");
    inVoice({ user_id: 7, username: "ann" });
    voiceStore.flush();
    expect(stage.isVideoMode()).toBe(false);
    expect(modes).toEqual(["video", "chat"]);
    expect(slots.messagesSlot.style.display).toBe("");
    stage.destroy();
    grid.destroy();
    expect(tracks.listenerCount()).toBe(0);
  });

  it("keeps the own camera tile with the voice store, and leaves video when the channel is left", () => {
    signedIn();
    setCurrentVoiceChannel(9);
    inVoice({ user_id: 1, camera: true });
    const { tracks, grid, stage } = stageWith();
    tracks.setLocal("camera", true);
    setLocalCamera(true);
    voiceStore.flush();
    expect(grid.keys()).toEqual(["own:camera"]);
    expect([...tracks.attached().values()]).toEqual(["local:camera"]);
    stage.showVideoGrid();
    setCurrentVoiceChannel(null);
    voiceStore.flush();
    expect(stage.isVideoMode()).toBe(false);
    expect(grid.keys()).toEqual([]);
    stage.destroy();
    grid.destroy();
  });
});

describe("main page with video", () => {
  function fakeClients(): { ws: WsClient; api: ApiClient } {
    const ws = { send: () => "id", on: () => () => undefined, onStateChange: () => () => undefined };
    const api = { getConfig: () => ({ host: "" }) };
    return { ws: ws as unknown as WsClient, api: api as unknown as ApiClient };
  }

  const voiceUser = (id: number) => document.querySelector<HTMLElement>(`.voice-user-item[data-voice-uid="${id}"]`)!;
  async function pageInVoice() {
    signedIn();
    setChannels([
      { id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 },
      { id: 9, name: "Lounge", type: "voice", category: "Voice", position: 1, server_id: 1 },
    ] as never);
    setServers([{ id: 1, name: "Home", ownerUserId: 1 } as never]);
    setCurrentVoiceChannel(9);
    inVoice({ user_id: 1, username: "me" });
    inVoice({ user_id: 7, username: "ann", camera: true });
    const tracks = createFakeVideoTracks();
    const audio = fakeAudio();
    const page = createMainPage({ ...fakeClients(), video: { tracks, audio } });
    page.mount(document.body);
    vi.runAllTimers();
    await Promise.resolve();
    vi.runAllTimers();
    return { tracks, audio, page, slot: document.querySelector<HTMLElement>('[data-testid="video-grid-slot"]')! };
  }

  it("watching a stream hides the member list and returning to chat gives it back", async () => {
    const { tracks, page, slot } = await pageInVoice();
    tracks.add(7, "camera");
    expect(slot.style.display).toBe("none");
    voiceUser(7).click();
    expect(slot.style.display).toBe("");
    expect(uiStore.getState().memberListVisible).toBe(false);
    expect(slot.querySelector(".video-cell.focused")!.getAttribute("data-tile")).toBe("camera:7");
    tracks.remove(7, "camera");
    inVoice({ user_id: 7, username: "ann" });
    voiceStore.flush();
    expect(slot.style.display).toBe("none");
    expect(uiStore.getState().memberListVisible).toBe(true);
    page.destroy();
    expect(tracks.listenerCount()).toBe(0);
  });

  it("leaves the member list as the user set it while the grid was up", async () => {
    const { tracks, page, slot } = await pageInVoice();
    tracks.add(7, "camera");
    voiceUser(7).click();
    uiStore.flush();
    setMemberListVisible(true);
    uiStore.flush();
    setMemberListVisible(false);
    uiStore.flush();
    setChannels([{ id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 }] as never);
    setActiveChannel(5);
    channelsStore.flush();
    expect(slot.style.display).toBe("");
    setActiveChannel(null);
    channelsStore.flush();
    setActiveChannel(5);
    channelsStore.flush();
    expect(slot.style.display).toBe("none");
    uiStore.flush();
    expect(uiStore.getState().memberListVisible).toBe(false);
    page.destroy();
  });

  it("a right click on a voice user opens the volume menu; a drag to 0 is not a local mute", async () => {
    const { audio, page } = await pageInVoice();
    voiceUser(1).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true }));
    expect(document.querySelector(".user-vol-menu")).toBeNull();
    voiceUser(7).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 20, clientY: 30 }));
    const menu = document.querySelector<HTMLElement>(".user-vol-menu")!;
    expect(menu.textContent).toContain("User Volume: 60%");
    const slider = menu.querySelector<HTMLInputElement>(".settings-slider")!;
    slider.value = "0";
    slider.dispatchEvent(new Event("input"));
    expect(menu.textContent).toContain("User Volume: 0%");
    menu.querySelector<HTMLElement>('[data-testid="user-vol-reset"]')!.click();
    menu.querySelector<HTMLElement>('[data-testid="user-vol-mute"]')!.click();
    expect(audio.calls).toEqual(["volume 7 0", "volume 7 100", "muted 7 true"]);
    // the owner may moderate here
    expect(menu.querySelector('[data-testid="user-vol-moderate"]')).not.toBeNull();
    page.destroy();
    expect(document.querySelector(".user-vol-menu")).toBeNull();
  });
});
