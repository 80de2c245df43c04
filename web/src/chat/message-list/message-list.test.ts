import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setChannels } from "../../link/stores/channels";
import { membersStore, setMemberRole, setMembers, setMemberStatus } from "../../link/stores/members";
import {
  askPage,
  endLiveLink,
  messagesStore,
  placeHistoryPage,
  prependMessages,
  seedRuns,
  setMessages,
  addMessage,
  applyMessageEdit,
  applyReactionUpdate,
  type HistoryMessage,
} from "../../link/stores/messages";
import { subscribeLogs } from "../../base/logger";
import { resetStoresForTesting } from "../../base/store";
import { TRAFFIC_SPACING_MS } from "../../base/view";
import { layOutListsIn } from "../../testing/list-geometry";
import { msg } from "../../testing/test-messages";
import { badgeText, createMessageList, type MessageListOptions } from "./message-list";
import { propertyOptions } from "../../testing/property-runs";

// jsdom lays nothing out: the container's geometry is given by the test and the
// items keep their estimated heights.
class FakeIntersectionObserver {
  static all: FakeIntersectionObserver[] = [];
  observed = new Set<Element>();
  constructor(readonly callback: IntersectionObserverCallback) {
    FakeIntersectionObserver.all.push(this);
  }
  observe(el: Element) {
    this.observed.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
  }
  disconnect() {
    this.observed.clear();
  }
  show(id: number) {
    const el = [...this.observed].find((e) => (e as HTMLElement).dataset.messageId === String(id));
    if (el) this.callback([{ target: el, isIntersecting: true, intersectionRatio: 1 } as never], this as never);
  }
}

// As the engine's: an element is reported once after it is first laid out (here:
// at `report`), then again only when its box changes.
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  observed = new Set<Element>();
  unreported = new Set<Element>();
  constructor(readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.observed.add(el);
    this.unreported.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
    this.unreported.delete(el);
  }
  disconnect() {
    this.observed.clear();
    this.unreported.clear();
  }
  report() {
    const targets = [...this.unreported].filter((el) => el.isConnected);
    this.unreported.clear();
    if (targets.length > 0)
      this.callback(
        targets.map((target) => ({ target }) as never),
        this as never,
      );
  }
}

const wire = (id: number, userId = 2): HistoryMessage => ({
  id,
  channel_id: 1,
  user: { id: userId, username: `u${userId}`, avatar: null },
  content: `m${id}`,
  reply_to: null,
  attachments: [],
  timestamp: new Date(Date.UTC(2026, 2, 2, 10, 0, id)).toISOString(),
});
const page = (from: number, to: number, userId = 2) =>
  Array.from({ length: to - from + 1 }, (_, i) => wire(to - i, userId));

function mountList(over: Partial<MessageListOptions> = {}) {
  const options: MessageListOptions = {
    channelId: 1,
    channelName: "general",
    currentUserId: 1,
    onMarkRead: vi.fn(),
    onScrollTop: vi.fn(),
    onReactionClick: vi.fn(),
    onReplyClick: vi.fn(),
    onPinClick: vi.fn(),
    onEditClick: vi.fn(),
    onDeleteClick: vi.fn(),
    ...over,
  };
  const list = createMessageList(options);
  const host = document.createElement("div");
  document.body.append(host);
  layOutListsIn(host);
  list.mount(host);
  const container = host.querySelector<HTMLElement>(".messages-container")!;
  return { list, options, container, host };
}

/** The traffic's renders come at most once per spacing: after it, the next shows at once. */
const spacingOver = () => vi.advanceTimersByTimeAsync(TRAFFIC_SPACING_MS);

const scroll = async (container: HTMLElement, to: number) => {
  container.scrollTop = to;
  container.dispatchEvent(new Event("scroll"));
  await vi.advanceTimersToNextFrame();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  FakeIntersectionObserver.all = [];
  vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
});
afterEach(() => vi.unstubAllGlobals());

// Rendering windows in jsdom is slow on a loaded machine.
describe("message list", { timeout: 30000 }, () => {
  it("keeps only the window in the document and shows skeleton, then welcome, for an empty channel", async () => {
    const empty = mountList();
    expect(empty.container.querySelectorAll(".virtual-content .skeleton-msg")).toHaveLength(8);
    setMessages(1, [], false);
    messagesStore.flush();
    expect(empty.container.querySelector(".channel-welcome-title")!.textContent).toBe("Welcome to #general!");
    empty.list.destroy();

    setMessages(1, page(1, 500), true);
    const { list, container } = mountList();
    const rendered = container.querySelectorAll(".virtual-content .message").length;
    expect(rendered).toBeGreaterThan(0);
    expect(rendered).toBeLessThanOrEqual(Math.ceil(600 / 22) + 41);
    expect(container.querySelector('[data-message-id="500"]')).not.toBeNull();
    expect(container.querySelector('[data-message-id="1"]')).toBeNull();
    list.destroy();
    expect(document.querySelector(".messages-list-root")).toBeNull();
  });

  it("reports the highest seen id once, 500 ms later, and never own messages", async () => {
    setMessages(1, [...page(4, 6), wire(3, 1)], false);
    const { list, options } = mountList();
    const io = FakeIntersectionObserver.all[0];
    expect([...io.observed].map((e) => (e as HTMLElement).dataset.messageId)).not.toContain("3");
    io.show(4);
    io.show(6);
    io.show(5);
    await vi.advanceTimersByTimeAsync(499);
    expect(options.onMarkRead).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(options.onMarkRead).toHaveBeenCalledTimes(1);
    expect(options.onMarkRead).toHaveBeenCalledWith(6);
    list.destroy();
  });

  it("asks for older history once per change of the message count", async () => {
    setMessages(1, page(100, 200), true);
    const { list, container, options } = mountList();
    await scroll(container, 10);
    await scroll(container, 0);
    expect(options.onScrollTop).toHaveBeenCalledTimes(1);
    expect(container.querySelector<HTMLElement>(".messages-loading-older")!.hidden).toBe(false);
    messagesStore.setState((s) => ({
      ...s,
      messagesByChannel: new Map(s.messagesByChannel).set(1, [msg(99), ...s.messagesByChannel.get(1)!]),
    }));
    messagesStore.flush();
    expect(container.querySelector<HTMLElement>(".messages-loading-older")!.hidden).toBe(true);
    await scroll(container, 0);
    expect(options.onScrollTop).toHaveBeenCalledTimes(2);
    list.destroy();
  });

  it("goes on loading older history at the top of a full window, whose count stays the same", async () => {
    setMessages(1, page(1001, 1500), true);
    const { list, container, options } = mountList();
    await vi.advanceTimersToNextFrame();
    await scroll(container, 0);
    expect(options.onScrollTop).toHaveBeenCalledTimes(1);
    prependMessages(1, page(951, 1000), true);
    messagesStore.flush();
    // Nothing came live: nothing is counted as new.
    expect(container.parentElement!.querySelector(".scroll-to-bottom-btn__badge")!.textContent).toBe("");
    expect(container.querySelector<HTMLElement>(".messages-loading-older")!.hidden).toBe(true);
    await scroll(container, 0);
    expect(options.onScrollTop).toHaveBeenCalledTimes(2);
    list.destroy();
  });

  it("a gap reached loads once; a failed load shows Retry, which loads it again", async () => {
    setMessages(1, page(1, 30), true);
    // The link went down: what is held no longer joins what comes live.
    endLiveLink();
    addMessage(wire(90));
    messagesStore.flush();
    let answer: (placed: boolean) => void = () => undefined;
    const onLoadGap = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const { list, container } = mountList({ onLoadGap });
    await vi.advanceTimersToNextFrame();
    const gap = (): HTMLElement => container.querySelector<HTMLElement>('[data-testid="history-gap"]')!;
    expect(gap().textContent).toBe("Loading messages…");
    await scroll(container, container.scrollHeight);
    expect(onLoadGap).toHaveBeenCalledTimes(1);
    answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(gap().textContent).toContain("These messages could not be loaded.");
    gap().querySelector("button")!.click();
    expect(onLoadGap).toHaveBeenCalledTimes(2);
    list.destroy();
  });

  // A page forward is asked only once the user's reading reaches the window's newer
  // end, one at a time per cursor. The seed's first render puts the list at its
  // bottom; on a slow machine the catch-up's page can come before that scroll is
  // heard, and the list must still place itself at the divider without asking on.
  it.each([
    ["the list's first scroll is heard before the page comes", true],
    ["the page comes before the list's first scroll is heard", false],
  ])("after a cached seed, pages forward only as the user reads down: %s", async (_case, heardFirst) => {
    setChannels([
      { id: 1, name: "general", type: "text", position: 0, last_message_id: 900, last_read_message_id: 100 } as never,
    ]);
    const asked: number[] = [];
    // Each page stays on its way: a gap being loaded is not asked again.
    const onLoadGap = vi.fn((at: { after: number } | { before: number }) => {
      if ("after" in at) asked.push(at.after);
      return new Promise<boolean>(() => undefined);
    });
    // The items' heights as the geometry gives them, so that the window's offsets are the container's.
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.parentElement?.classList.contains("virtual-content") ? 61 : 0;
    });
    const { list, container } = mountList({ onLoadGap, initialUnreadAfterId: 100 });
    seedRuns(1, [[...page(1, 100)].reverse()], 100);
    messagesStore.flush();
    await vi.advanceTimersToNextFrame();
    // The gap below the seed: the same page as the catch-up's, asked once.
    expect(asked).toEqual([100]);
    if (heardFirst) await scroll(container, container.scrollTop);
    placeHistoryPage(askPage(1, "newer", 100), [...page(101, 300)].reverse(), { start: false, reachesNewest: false });
    messagesStore.flush();
    await spacingOver();
    // At the divider, and nothing more asked.
    expect(container.querySelector(".msg-unread-divider")).not.toBeNull();
    expect(asked).toEqual([100]);
    // Read down to the window's newer end: the next page, once.
    for (let i = 0; i < 40 && asked.length < 2; i++) await scroll(container, container.scrollTop + 600);
    expect(asked).toEqual([100, 300]);
    await scroll(container, container.scrollHeight);
    expect(asked).toEqual([100, 300]);
    list.destroy();
  });

  it("counts new messages while scrolled up, shows 99+ for a large unread count, and renders only its own channel", async () => {
    setChannels([{ id: 1, name: "general", type: "text", position: 0 } as never]);
    setMessages(1, page(1, 300), false);
    const { list, container } = mountList();
    await vi.advanceTimersToNextFrame();
    await scroll(container, 100);
    const before = container.querySelectorAll(".virtual-content > *")[0];
    for (const id of [301, 302, 303]) addMessage(wire(id));
    messagesStore.flush();
    const badge = container.parentElement!.querySelector(".scroll-to-bottom-btn__badge")!;
    expect(badge.textContent).toBe("3");
    const now = container.querySelectorAll(".virtual-content > *")[0];
    addMessage({ ...wire(900), channel_id: 2 });
    messagesStore.flush();
    expect(container.querySelectorAll(".virtual-content > *")[0]).toBe(now);
    // New messages at the end leave the items that did not change as they were.
    expect(now).toBe(before);
    expect(["0", "1", "99", "100", "120"].map((n) => badgeText(Number(n)))).toEqual(["0", "1", "99", "99+", "99+"]);
    list.destroy();
  });

  it("at the bottom reads no item's box between its writes: the resize observer's report measures it", async () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    FakeResizeObserver.all = [];
    const reads: string[] = [];
    const offset = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
      configurable: true,
      get(this: HTMLElement) {
        if (!this.dataset.messageId) return 0;
        reads.push(this.dataset.messageId);
        return 30;
      },
    });
    try {
      setMessages(1, page(1, 300), false);
      const { list, container } = mountList();
      const ro = FakeResizeObserver.all[0];
      ro.report();
      await vi.advanceTimersToNextFrame();
      const bottom = container.querySelector<HTMLElement>(".virtual-spacer-bottom")!;
      for (const id of [301, 302]) {
        await spacingOver();
        reads.length = 0;
        addMessage(wire(id));
        messagesStore.flush();
        expect([id, reads]).toEqual([id, []]);
        // Laid out at its estimated 61 px until reported; then its 30 px, and the list follows it.
        ro.report();
        expect(reads).toContain(String(id));
        expect(container.scrollTop).toBe(container.scrollHeight - container.clientHeight);
        expect(bottom.style.height).toBe("0px");
      }
      list.destroy();
    } finally {
      Object.defineProperty(HTMLElement.prototype, "offsetHeight", offset);
    }
  });

  it("marks the items it moves under a resting pointer until the user moves, scrolls or jumps", async () => {
    setMessages(1, page(1, 300), false);
    const { list, container } = mountList();
    const moved = () => container.classList.contains("items-moved");
    let next = 301;
    const arrive = async () => {
      await spacingOver();
      addMessage(wire(next++));
      messagesStore.flush();
    };
    const userActions: [string, () => unknown][] = [
      ["a pointer move", () => container.dispatchEvent(new MouseEvent("mousemove"))],
      ["a wheel turn", () => container.dispatchEvent(new WheelEvent("wheel"))],
      ["a key", () => container.dispatchEvent(new KeyboardEvent("keydown"))],
      ["a jump to a message", () => list.scrollToMessage(290)],
    ];
    for (const [name, act] of userActions) {
      await scroll(container, container.scrollHeight);
      await arrive();
      expect([name, moved()]).toEqual([name, true]);
      act();
      expect([name, moved()]).toEqual([name, false]);
    }
    // Read higher up, an arrival moves nothing under the pointer.
    await scroll(container, 0);
    await arrive();
    expect(moved()).toBe(false);
    list.destroy();
  });

  it("scrolls to a loaded message and refuses one outside the window", () => {
    setMessages(1, page(1, 300), false);
    const { list, container } = mountList();
    expect(list.scrollToMessage(10)).toBe(true);
    expect(container.querySelector('[data-message-id="10"]')!.classList.contains("highlight-flash")).toBe(true);
    expect(list.scrollToMessage(9999)).toBe(false);
    list.destroy();
  });

  it("keeps its items through a presence change and re-renders on a role change", async () => {
    setMembers([{ id: 2, username: "u2", role: "member", status: "online" } as never]);
    setMessages(1, page(1, 30), false);
    const { list, container } = mountList();
    const item = () => container.querySelector('[data-message-id="30"]');
    const before = item();
    setMemberStatus(2, "idle");
    membersStore.flush();
    expect(item()).toBe(before);
    setMemberRole(2, "admin");
    membersStore.flush();
    expect(item()).not.toBe(before);
    expect(item()!.querySelector<HTMLElement>(".msg-author")!.style.color).toBe("var(--role-admin, #f39c12)");
    list.destroy();
  });

  it("re-renders only the item whose message changed: a reaction, an edit", () => {
    setMessages(1, page(1, 30), false);
    const { list, container } = mountList();
    const items = () => [...container.querySelectorAll<HTMLElement>(".virtual-content > *")];
    const before = items();
    applyReactionUpdate({ channel_id: 1, message_id: 28, user_id: 2, emoji: "🎉", action: "add" }, 1);
    applyMessageEdit({ channel_id: 1, message_id: 30, content: "changed", edited_at: "now" });
    messagesStore.flush();
    const after = items();
    const changed = after.filter((el, i) => el !== before[i]).map((el) => el.dataset.messageId);
    expect(changed).toEqual(["28", "30"]);
    expect(after).toHaveLength(before.length);
    list.destroy();
  });

  it.each([
    ["read away from the newest", 100],
    ["held at the newest", null],
  ])("%s, shows each change but a live message as it comes, however close together", async (_case, at) => {
    setMessages(1, page(1, 300), false);
    const { list, container } = mountList();
    await vi.advanceTimersToNextFrame();
    if (at !== null) await scroll(container, at);
    const items = container.querySelectorAll<HTMLElement>(".virtual-content .message");
    const id = Number(items[at === null ? items.length - 1 : 0].dataset.messageId);
    const chips = () =>
      container.querySelectorAll(`[data-message-id="${id}"] .reaction-chip:not(.add-reaction)`).length;
    for (const [n, emoji] of ["👍", "❤️", "😂"].entries()) {
      applyReactionUpdate({ channel_id: 1, message_id: id, user_id: 2, emoji, action: "add" }, 1);
      messagesStore.flush();
      expect([emoji, chips()]).toEqual([emoji, n + 1]);
    }
    list.destroy();
  });

  it("counts the live messages that arrive while the user reads away from them", async () => {
    setMessages(1, page(100, 200), true);
    endLiveLink();
    const { list, container } = mountList();
    await vi.advanceTimersToNextFrame();
    await scroll(container, 100);
    for (const id of [901, 902, 903, 904]) addMessage(wire(id));
    messagesStore.flush();
    const root = container.parentElement!;
    expect(root.querySelector(".scroll-to-bottom-btn")!.classList.contains("visible")).toBe(true);
    expect(root.querySelector(".scroll-to-bottom-btn__badge")!.textContent).toBe("4");
    list.destroy();
  });

  it("does not count a page read forward as new messages", async () => {
    setMessages(1, page(100, 200), true);
    endLiveLink();
    const { list, container } = mountList();
    await scroll(container, 100);
    placeHistoryPage(askPage(1, "newer", 200), page(201, 250).reverse(), { start: false, reachesNewest: true });
    messagesStore.flush();
    expect(container.parentElement!.querySelector(".scroll-to-bottom-btn__badge")!.textContent).toBe("");
    list.destroy();
  });

  it("leaves the loop guards' trace in the log when renders run away", () => {
    const records: string[] = [];
    const stop = subscribeLogs((e) => void records.push(e.message));
    setMessages(1, page(1, 5), false);
    setMembers([{ id: 2, username: "u2", role: "member", status: "online" } as never]);
    const { list } = mountList();
    // Role changes re-render the whole list, unspaced: a loop of them is what the guard stops.
    for (let n = 0; n < 25; n++) {
      setMemberRole(2, n % 2 ? "member" : "admin");
      membersStore.flush();
    }
    stop();
    expect(records.filter((r) => r.includes("renderAll called >20 times in 2s"))).toHaveLength(1);
    expect(records).toContain("[reconnect-diag] renderAll: renderAllCount guard hit");
    vi.advanceTimersByTime(4000);
    list.destroy();
  });

  it("offers Copy over a selection and writes text and HTML; without one the engine's menu stays", async () => {
    setMessages(1, page(1, 5), false);
    const showMenu = vi.fn();
    const { list, container } = mountList({ showMenu });
    const menuAt = (): boolean => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 6 });
      container.dispatchEvent(e);
      return e.defaultPrevented;
    };
    document.getSelection()!.removeAllRanges();
    expect(menuAt()).toBe(false);
    const range = document.createRange();
    range.selectNodeContents(container.querySelector('[data-message-id="5"] .msg-text')!);
    document.getSelection()!.addRange(range);
    expect(menuAt()).toBe(true);
    const menu = showMenu.mock.calls[0][0];
    expect([menu.x, menu.y, menu.items.map((i: { label: string }) => i.label)]).toEqual([5, 6, ["Copy"]]);
    const write = vi.fn(() => Promise.resolve());
    vi.stubGlobal(
      "ClipboardItem",
      class {
        constructor(readonly parts: Record<string, Blob>) {}
      },
    );
    vi.stubGlobal("navigator", { clipboard: { write, writeText: vi.fn() } });
    menu.items[0].onClick();
    const parts = (write.mock.calls[0] as unknown as [{ parts: Record<string, Blob> }[]])[0][0].parts;
    expect(Object.keys(parts)).toEqual(["text/plain", "text/html"]);
    expect([parts["text/plain"].size, parts["text/html"].type]).toEqual([2, "text/html"]);
    document.getSelection()!.removeAllRanges();
    list.destroy();
    // jsdom queues its selectionchange events as timers.
    vi.runOnlyPendingTimers();
  });

  it("does not trip the rebuild guard on ordinary scrolling", async () => {
    setMessages(1, page(1, 500), false);
    const { list, container } = mountList();
    for (let y = 0; y < 5; y++) await scroll(container, y * 2500);
    expect(container.querySelector(".virtual-content .message")).not.toBeNull();
    const first = Number(container.querySelector<HTMLElement>(".virtual-content .message")!.dataset.messageId);
    expect(first).toBeGreaterThan(150);
    list.destroy();
  });

  it("held at the newest, shows every arrival within the spacing at any rate and at once when the user scrolls; its loop guard never holds one back", async () => {
    type Model = { now: number; arrived: { id: number; at: number }[] };
    type Real = { container: HTMLElement; errors: string[] };
    const shown = (r: Real, id: number) => r.container.querySelector(`[data-message-id="${id}"]`) !== null;
    const check = (m: Model, r: Real) => {
      expect(r.errors).toEqual([]);
      const due = m.arrived.filter((a) => m.now - a.at >= TRAFFIC_SPACING_MS);
      // At the bottom the newest due one is on screen, so all due ones were rendered.
      if (due.length)
        expect([due[due.length - 1].id, shown(r, due[due.length - 1].id)]).toEqual([due[due.length - 1].id, true]);
    };
    const arrive = (n: number): fc.AsyncCommand<Model, Real> => ({
      check: () => true,
      async run(m, r) {
        for (let i = 0; i < n; i++) {
          const id = 61 + m.arrived.length;
          m.arrived.push({ id, at: m.now });
          addMessage(wire(id));
        }
        messagesStore.flush();
        check(m, r);
      },
      toString: () => `arrive ${n}`,
    });
    const wait = (ms: number): fc.AsyncCommand<Model, Real> => ({
      check: () => true,
      async run(m, r) {
        await vi.advanceTimersByTimeAsync(ms);
        m.now += ms;
        check(m, r);
      },
      toString: () => `wait ${ms}`,
    });
    // The user's scroll is heard at once: its frame shows what came, spaced or not.
    const scrollDown: fc.AsyncCommand<Model, Real> = {
      check: () => true,
      async run(m, r) {
        await scroll(r.container, r.container.scrollHeight);
        m.now += 16;
        const last = m.arrived[m.arrived.length - 1];
        if (last) expect([last.id, shown(r, last.id)]).toEqual([last.id, true]);
        check(m, r);
      },
      toString: () => "scroll to the bottom",
    };
    // Arrivals outweigh the rest, so that a run reaches the loop guard's 20 renders in 2 s.
    const arrivals = fc.integer({ min: 1, max: 3 }).map(arrive);
    const steps = [arrivals, arrivals, arrivals, fc.integer({ min: 0, max: 150 }).map(wait), fc.constant(scrollDown)];
    await fc.assert(
      fc.asyncProperty(fc.commands(steps, { maxCommands: 50, size: "max" }), async (commands) => {
        setMessages(1, page(1, 60), false);
        const { list, container } = mountList();
        await vi.advanceTimersToNextFrame();
        const errors: string[] = [];
        const stop = subscribeLogs((e) => void (e.level === "error" && errors.push(e.message)));
        try {
          const model: Model = { now: 0, arrived: [] };
          await fc.asyncModelRun(() => ({ model, real: { container, errors } }), commands);
          await wait(TRAFFIC_SPACING_MS).run(model, { container, errors });
        } finally {
          stop();
          list.destroy();
          vi.clearAllTimers();
          // The next run starts from the same history, as a fresh page would.
          resetStoresForTesting();
        }
      }),
      propertyOptions(5117, 6),
    );
  });
});
