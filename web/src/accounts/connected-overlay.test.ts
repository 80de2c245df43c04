import { describe, expect, it, vi } from "vitest";
import { BADGE_PALETTE, badgeColour, createConnectedOverlay } from "./connected-overlay";

describe("badgeColour", () => {
  it.each([
    ["", "#5865f2"],
    ["a", BADGE_PALETTE[97 % 8]],
    [
      "Zorvane",
      BADGE_PALETTE[Math.abs(Array.from("Zorvane").reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) | 0, 0)) % 8],
    ],
    // 31·h + c wraps past 2³¹: "polygenelubricants" hashes to exactly −2³¹, whose |h| mod 8 is 0.
    ["polygenelubricants", "#5865f2"],
    [
      "Сервер",
      BADGE_PALETTE[Math.abs(Array.from("Сервер").reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) | 0, 0)) % 8],
    ],
  ])("%j → %s", (name, colour) => {
    expect(badgeColour(name)).toBe(colour);
  });
});

describe("connected overlay", () => {
  it("hands over 800 ms after markReady unless destroyed first", () => {
    vi.useFakeTimers();
    const onReady = vi.fn();
    const overlay = createConnectedOverlay({ serverName: "home", username: "demo", motd: "", onReady });
    document.body.appendChild(overlay.element);
    overlay.show();
    expect(overlay.element.classList.contains("visible")).toBe(true);
    expect(overlay.element.querySelector(".connected-motd")!.textContent).toBe("");
    expect(overlay.element.querySelector(".connected-srv-icon")!.textContent).toBe("H");
    overlay.markReady();
    expect(overlay.element.querySelector(".connected-loader")!.textContent).toBe(" Ready!");
    vi.advanceTimersByTime(799);
    overlay.destroy();
    vi.advanceTimersByTime(10);
    expect(onReady).not.toHaveBeenCalled();
    expect(document.querySelector(".connected-overlay")).toBeNull();

    const second = createConnectedOverlay({ serverName: "x", username: "u", motd: "hi", onReady });
    second.markReady();
    vi.advanceTimersByTime(800);
    expect(onReady).toHaveBeenCalledTimes(1);
    second.destroy();
    vi.useRealTimers();
  });
});
