import { describe, expect, it, vi } from "vitest";
import { createGlobalHotkeys, createPushToTalk } from "../../controls";
import { closeSettings, openSettings, setAuthenticated } from "../../link/stores";
import { getLanguage } from "../../presentation/i18n";
import { getPref, setPref } from "../../presentation/prefs";
import { installFakeShell } from "../../testing/fake-shell";
import { createSettingsOverlay, type SettingsOverlayOptions } from "./settings-overlay";
import type { VoiceSettings } from "./voice-audio/pane";

function options(extra: Partial<SettingsOverlayOptions> = {}): SettingsOverlayOptions {
  const refuse = () => Promise.reject(new Error("Not authenticated"));
  return {
    onClose: vi.fn(() => closeSettings()),
    onLogout: vi.fn(),
    onUpdateProfile: refuse,
    onChangePassword: refuse,
    onEnableTotp: refuse,
    onConfirmTotp: refuse,
    onDisableTotp: refuse,
    onDeleteAccount: refuse,
    onStatusChange: vi.fn(),
    ...extra,
  };
}

const tabs = (root: ParentNode) =>
  [...root.querySelectorAll<HTMLElement>(".settings-nav-item[data-tab]")].map((e) => e.dataset.tab);

describe("settings overlay", () => {
  it("signed out: no account tab, opens on Appearance, builds its pane only when opened", async () => {
    const o = options();
    const overlay = createSettingsOverlay({ ...o, isAuthenticated: false });
    overlay.mount(document.body);
    const root = document.querySelector<HTMLElement>('[data-testid="settings-overlay"]')!;
    expect(tabs(root)).toEqual([
      "appearance",
      "language",
      "notifications",
      "text_images",
      "accessibility",
      "advanced",
      "logs",
    ]);
    expect(root.querySelector('[data-testid="settings-logout"]')).toBeNull();
    expect(root.querySelector(".settings-pane")).toBeNull();
    openSettings();
    await Promise.resolve();
    expect(root.classList.contains("open")).toBe(true);
    expect(root.querySelector("h1")!.textContent).toBe("Appearance");
    expect(root.querySelector(".settings-pane")).not.toBeNull();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await Promise.resolve();
    expect(o.onClose).toHaveBeenCalledTimes(1);
    expect(root.classList.contains("open")).toBe(false);
    overlay.destroy();
    expect(document.querySelector('[data-testid="settings-overlay"]')).toBeNull();
  });

  it("signed in: starts on Account, and Log Out calls back", () => {
    setAuthenticated(
      "t",
      { id: 1, username: "demo", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    const o = options();
    const overlay = createSettingsOverlay(o);
    overlay.mount(document.body);
    overlay.open();
    const root = document.querySelector<HTMLElement>('[data-testid="settings-overlay"]')!;
    expect(tabs(root)[0]).toBe("account");
    expect(root.querySelector('[data-testid="account-pane"]')).not.toBeNull();
    root.querySelector<HTMLButtonElement>('[data-tab="language"]')!.click();
    expect(root.querySelector('[data-testid="account-pane"]')).toBeNull();
    expect(root.querySelector('[data-testid="language-select"]')).not.toBeNull();
    root.querySelector<HTMLButtonElement>('[data-testid="settings-logout"]')!.click();
    expect(o.onLogout).toHaveBeenCalled();
    overlay.destroy();
  });

  it.each([["advanced"], ["logs"], ["accessibility"]])("the %s tab opens at its top", (tab) => {
    const overlay = createSettingsOverlay({ ...options(), isAuthenticated: false });
    overlay.mount(document.body);
    overlay.open();
    const root = document.querySelector<HTMLElement>('[data-testid="settings-overlay"]')!;
    const content = root.querySelector<HTMLElement>(".settings-content")!;
    content.scrollTop = 56;
    root.querySelector<HTMLButtonElement>(`[data-tab="${tab}"]`)!.click();
    expect(content.scrollTop).toBe(0);
    overlay.destroy();
  });
});

describe("settings overlay: the language select", () => {
  it("switches on a confirmed choice only, and keeps the focus on the select", () => {
    const overlay = createSettingsOverlay({ ...options(), isAuthenticated: false });
    overlay.mount(document.body);
    overlay.open();
    const root = document.querySelector<HTMLElement>('[data-testid="settings-overlay"]')!;
    root.querySelector<HTMLButtonElement>('[data-tab="language"]')!.click();
    const select = () => root.querySelector<HTMLSelectElement>('[data-testid="language-select"]')!;
    const key = (k: string) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    const heading = () => root.querySelector("h1")!.textContent;
    select().focus();
    // An arrow on the closed select moves its value (the engine fires the change): nothing switches yet.
    key("ArrowDown");
    select().value = "ru";
    select().dispatchEvent(new Event("change"));
    expect([getLanguage(), heading()]).toEqual(["en", "Language"]);
    key("Enter");
    expect(getLanguage()).toBe("ru");
    expect(heading()).not.toBe("Language");
    expect(document.activeElement).toBe(select());
    // A pick from the open list is confirmed as it is made.
    select().value = "en";
    select().dispatchEvent(new Event("change"));
    expect([getLanguage(), document.activeElement]).toEqual(["en", select()]);
    overlay.destroy();
  });
});

describe("settings overlay: the Voice & Audio pane", () => {
  it.each([
    ["signed in", true],
    ["signed out (the connect page's settings)", false],
  ])("%s: closing releases the microphone; opening again on that tab captures anew", async (_, signedIn) => {
    installFakeShell({ ptt_stop: () => null, hotkeys_stop: () => null });
    const tracks: { stopped: boolean; stop(): void }[] = [];
    const getUserMedia = vi.fn(async () => {
      const track = { stopped: false, stop: () => void (track.stopped = true) };
      tracks.push(track);
      return { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
    });
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia, enumerateDevices: async () => [] },
    });
    const settings = { setMicTestActive: vi.fn() } as unknown as VoiceSettings;
    const ptt = createPushToTalk({
      voice: { setPttMode: vi.fn(), setPttActive: vi.fn() },
      inVoiceChannel: () => false,
      onUnavailable: vi.fn(),
    });
    const overlay = createSettingsOverlay({
      ...options(),
      isAuthenticated: signedIn,
      voice: { controls: { ptt, hotkeys: createGlobalHotkeys() }, settings },
    });
    overlay.mount(document.body);
    openSettings();
    const root = document.querySelector<HTMLElement>('[data-testid="settings-overlay"]')!;
    root.querySelector<HTMLButtonElement>('[data-tab="voice_audio"]')!.click();
    await vi.waitFor(() => expect(tracks).toHaveLength(1));
    closeSettings();
    await vi.waitFor(() => expect(tracks[0].stopped).toBe(true));
    expect(root.querySelector('[data-testid="voice-audio-pane"]')).toBeNull();
    openSettings();
    await vi.waitFor(() => expect(tracks).toHaveLength(2));
    expect(root.querySelector('[data-testid="voice-audio-pane"]')).not.toBeNull();
    expect(root.querySelector("h1")!.textContent).toBe("Voice & Audio");
    overlay.destroy();
    expect(tracks[1].stopped).toBe(true);
    delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  });
});

describe("settings overlay: the push-to-talk key capture", () => {
  it("takes Escape before Settings: the capture ends, the old key stays, Settings stays open", async () => {
    let answer!: (code: number) => void;
    const setKey = vi.fn(() => null);
    installFakeShell({
      ptt_set_key: setKey,
      ptt_stop: () => null,
      hotkeys_set: () => null,
      hotkeys_stop: () => null,
      hotkeys_start: () => true,
      ptt_listen_for_key: () => new Promise<number>((resolve) => (answer = resolve)),
    });
    setPref("pttVk", 65);
    const ptt = createPushToTalk({
      voice: { setPttMode: vi.fn(), setPttActive: vi.fn() },
      inVoiceChannel: () => false,
      onUnavailable: vi.fn(),
    });
    const o = options();
    const overlay = createSettingsOverlay({
      ...o,
      isAuthenticated: false,
      voice: { controls: { ptt, hotkeys: createGlobalHotkeys() }, settings: {} as VoiceSettings },
    });
    overlay.mount(document.body);
    openSettings();
    await Promise.resolve();
    const root = document.querySelector<HTMLElement>('[data-testid="settings-overlay"]')!;
    root.querySelector<HTMLButtonElement>('[data-tab="keybinds"]')!.click();
    const pttButton = () => root.querySelector<HTMLButtonElement>('[data-testid="keybind-ptt-button"]')!;
    const button = pttButton();
    button.click();
    await vi.waitFor(() => expect(answer).toBeDefined());
    // The native capture sees the same Escape and answers 0 once it is released.
    button.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    answer(0);
    await vi.waitFor(() => expect(pttButton().textContent).toBe("A"));
    expect([getPref("pttVk"), vi.mocked(o.onClose).mock.calls.length, setKey.mock.calls.length]).toEqual([65, 0, 0]);
    expect(root.classList.contains("open")).toBe(true);
    // Once the capture is over, Escape is Settings' again.
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(o.onClose).toHaveBeenCalledTimes(1);
    overlay.destroy();
  });
});
