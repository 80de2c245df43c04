import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { addTypingUser, setMembers } from "../../link/stores/members";
import { TYPING_STEPS, TYPING_STEPS_PER_SECOND, createTypingIndicator } from "./typing-indicator";

const STEP_MS = 1000 / TYPING_STEPS_PER_SECOND;
const CH = 3;

describe("typing indicator", () => {
  let focused: ReturnType<typeof vi.spyOn>;
  let visibility: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
  });
  afterEach(() => {
    vi.restoreAllMocks();
    document.documentElement.classList.remove("reduced-motion");
  });

  function mounted() {
    const indicator = createTypingIndicator({ channelId: CH, currentUserId: 1 });
    indicator.mount(document.body);
    const bar = document.querySelector<HTMLElement>('[data-testid="typing-bar"]')!;
    const step = () => bar.querySelector<HTMLElement>(".typing-dots")?.dataset.step ?? null;
    return { indicator, bar, step };
  }

  it("steps its dots a few times a second while someone types, and runs no timer otherwise", async () => {
    setMembers([{ id: 2, username: "alice", avatar: null, status: "online" } as never]);
    const { indicator, bar, step } = mounted();
    expect([bar.textContent, vi.getTimerCount()]).toEqual(["", 0]);

    addTypingUser(CH, 2);
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.textContent).toBe(" alice is typing...");
    const seen = [step()];
    for (let i = 0; i < TYPING_STEPS; i++) {
      await vi.advanceTimersByTimeAsync(STEP_MS);
      seen.push(step());
    }
    expect(seen).toEqual(["0", "1", "2", "rest", "rest", "rest", "rest", "rest", "0"]);

    await vi.advanceTimersByTimeAsync(10_000); // the typing times out
    expect([bar.textContent, vi.getTimerCount()]).toEqual(["", 0]);
    indicator.destroy();
  });

  it.each([
    ["the window loses the focus", () => focused.mockReturnValue(false), "blur", window],
    ["the window is hidden", () => visibility.mockReturnValue("hidden"), "visibilitychange", document],
  ] as const)("holds its dots still while %s, and moves them again after", async (_what, away, event, target) => {
    setMembers([{ id: 2, username: "alice", avatar: null, status: "online" } as never]);
    const { indicator, step } = mounted();
    addTypingUser(CH, 2);
    await vi.advanceTimersByTimeAsync(STEP_MS);
    expect(step()).toBe("1");

    away();
    target.dispatchEvent(new Event(event));
    expect(vi.getTimerCount()).toBe(1); // the typing's own timeout
    await vi.advanceTimersByTimeAsync(STEP_MS * 3);
    expect(step()).toBe("1");

    focused.mockReturnValue(true);
    visibility.mockReturnValue("visible");
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(STEP_MS);
    expect(step()).toBe("2");
    indicator.destroy();
  });

  it("holds its dots still once reduced motion is turned on", async () => {
    setMembers([{ id: 2, username: "alice", avatar: null, status: "online" } as never]);
    const { indicator, step } = mounted();
    addTypingUser(CH, 2);
    await vi.advanceTimersByTimeAsync(STEP_MS);
    document.documentElement.classList.add("reduced-motion");
    await vi.advanceTimersByTimeAsync(STEP_MS * 3);
    expect(step()).toBe("1");
    expect(vi.getTimerCount()).toBe(1);
    indicator.destroy();
  });

  it("leaves its text as it is when typing elsewhere changes nothing it shows", async () => {
    setMembers([
      { id: 1, username: "me", avatar: null, status: "online" },
      { id: 2, username: "alice", avatar: null, status: "online" },
      { id: 4, username: "bob", avatar: null, status: "online" },
    ] as never);
    const { indicator, bar } = mounted();
    addTypingUser(CH, 2);
    await vi.advanceTimersByTimeAsync(0);
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    watch.observe(bar, { subtree: true, characterData: true, childList: true });

    addTypingUser(CH + 1, 4); // another channel
    addTypingUser(CH, 1); // the user themself
    await vi.advanceTimersByTimeAsync(0);
    expect([bar.textContent, changes.length]).toEqual([" alice is typing...", 0]);

    addTypingUser(CH, 4);
    await vi.advanceTimersByTimeAsync(0);
    expect([bar.textContent, changes.length]).toEqual([" alice and bob are typing...", 1]);
    watch.disconnect();
    indicator.destroy();
  });
});
