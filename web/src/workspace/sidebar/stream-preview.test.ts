import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeVideoTracks } from "../../testing/fake-video-tracks";
import { CleanupScope } from "../../base/cleanup";
import { createStreamPreviews } from "./stream-preview";

// The channel list's scope, which owns every entry's preview.
let owner: CleanupScope;

beforeEach(() => {
  owner = new CleanupScope();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  HTMLMediaElement.prototype.play = () => Promise.resolve();
  Object.defineProperty(HTMLElement.prototype, "scrollHeight", { configurable: true, get: () => 90 });
});
afterEach(() => {
  owner.destroy();
  vi.runAllTimers();
  vi.useRealTimers();
  delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
});

function setup(o: { screenshare?: boolean; camera?: boolean; subscribed?: boolean } = {}) {
  const tracks = createFakeVideoTracks();
  if (o.subscribed ?? true) {
    tracks.add(7, "camera");
    tracks.add(7, "screenshare");
  }
  const list = document.createElement("div");
  const entry = document.createElement("div");
  entry.className = "voice-user-item";
  list.appendChild(entry);
  document.body.appendChild(list);
  const rows = new AbortController();
  const calls: string[] = [];
  const previews = createStreamPreviews(owner);
  previews.attach(entry, {
    tracks,
    userId: 7,
    username: "ann",
    isScreenshare: o.screenshare ?? true,
    hasCamera: o.camera ?? true,
    signal: rows.signal,
    onJoinAndWatch: () => calls.push("join"),
    onOpen: () => calls.push("open"),
  });
  const preview = () => list.querySelector<HTMLElement>(".vu-preview");
  return { tracks, list, entry, rows, calls, preview, previews };
}

describe("stream preview", () => {
  it.each([
    ["an open preview", 400],
    ["a pending preview", 100],
  ])("a right click on the entry folds %s away", (_name, hovered) => {
    const { entry, preview, tracks } = setup();
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(hovered);
    entry.dispatchEvent(new MouseEvent("contextmenu"));
    vi.advanceTimersByTime(200);
    expect(preview()).toBeNull();
    expect(tracks.attached().size).toBe(0);
  });

  it("leaving after 100 ms shows nothing", () => {
    const { entry, preview } = setup();
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(100);
    entry.dispatchEvent(new MouseEvent("mouseleave"));
    vi.advanceTimersByTime(1000);
    expect(preview()).toBeNull();
  });

  it("leaving after 250 ms opens at 300, folds at 400 and is gone at 600", () => {
    const { entry, preview, tracks } = setup();
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(250);
    entry.dispatchEvent(new MouseEvent("mouseleave"));
    vi.advanceTimersByTime(49);
    expect(preview()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(preview()).not.toBeNull();
    expect(preview()!.previousElementSibling).toBe(entry);
    vi.advanceTimersByTime(99);
    expect(preview()!.style.height).toBe("90px");
    vi.advanceTimersByTime(1);
    expect(preview()!.style.height).toBe("0px");
    vi.advanceTimersByTime(199);
    expect(preview()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(preview()).toBeNull();
    expect(tracks.attached().size).toBe(0);
    expect(tracks.listenerCount()).toBe(0);
  });

  it("prefers the screen share, stays open while the pointer is on it, and a click opens the tile", () => {
    const { entry, preview, tracks, calls } = setup();
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(300);
    const video = preview()!.querySelector("video")!;
    expect(video.className).toBe("preview-screen");
    expect(video.getAttribute("aria-label")).toBe("Stream preview for ann");
    expect([...tracks.attached().values()][0]).toMatch(/^screenshare:7:/);
    expect(preview()!.querySelector('[role="status"]')!.textContent).toBe("Showing stream preview for ann");
    entry.dispatchEvent(new MouseEvent("mouseleave"));
    preview()!.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(500);
    expect(preview()!.style.height).toBe("90px");
    video.click();
    expect(calls).toEqual(["open"]);
    // the stream going away leaves the placeholder
    tracks.remove(7, "screenshare");
    expect(preview()!.querySelector(".vu-preview-placeholder")).not.toBeNull();
  });

  it("offers to join when the stream is not subscribed here", () => {
    const { entry, preview, calls } = setup({ subscribed: false, screenshare: false });
    entry.dispatchEvent(new FocusEvent("focusin"));
    vi.advanceTimersByTime(300);
    const box = preview()!.querySelector<HTMLElement>(".vu-preview-placeholder")!;
    expect(box.getAttribute("aria-label")).toBe("Join channel to preview stream");
    expect(box.textContent).toBe("Join to preview");
    box.click();
    expect(calls).toEqual(["join"]);
  });

  it("folds on scroll of the list and vanishes at once when the row goes", () => {
    const { entry, preview, list, rows, previews } = setup();
    const scroll = new AbortController();
    previews.closeOnScroll(list, scroll.signal);
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(300);
    list.dispatchEvent(new Event("scroll"));
    expect(preview()!.style.height).toBe("0px");
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(300);
    expect(preview()).not.toBeNull();
    rows.abort();
    expect(preview()).toBeNull();
    scroll.abort();
  });

  it.each([
    ["its row goes", (rows: AbortController) => rows.abort()],
    ["the channel list goes", () => owner.destroy()],
  ])("an open or pending preview ends at once when %s", (_name, end) => {
    const { entry, preview, rows, tracks } = setup();
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(300);
    expect(preview()).not.toBeNull();
    entry.dispatchEvent(new MouseEvent("mouseleave"));
    end(rows);
    expect([preview(), tracks.attached().size, tracks.listenerCount()]).toEqual([null, 0, 0]);
    entry.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(1000);
    expect(preview()).toBeNull();
  });
});
