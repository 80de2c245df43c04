import { beforeEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "./cleanup";
import { appendChildren, clearChildren, createEl, installKeyboardActivation, query } from "./dom";
import { errorText } from "./error-text";
import { getLogBuffer, clearLogBuffer } from "./logger";
import { createRouter } from "./router";
import { createStore } from "./store";
import { clearToastHandler, setToastHandler, showToast } from "./toast";
import { frameUpdater, safeMount, spacedUpdater, viewOnceLoaded, type View } from "./view";

describe("elements that act as buttons", () => {
  it("are Tab stops that Enter and Space click, as a button; other keys and fields are left alone", () => {
    const remove = installKeyboardActivation();
    const clicks: string[] = [];
    const make = (tag: string, attributes: Record<string, string>) => {
      const el = document.body.appendChild(createEl(tag, attributes));
      el.addEventListener("click", () => clicks.push(tag + (attributes.tabindex ?? "")));
      return el;
    };
    const row = make("div", { role: "button" });
    const quiet = make("div", { role: "button", tabindex: "-1" });
    const plain = make("div", {});
    expect([row.tabIndex, quiet.tabIndex, plain.getAttribute("tabindex")]).toEqual([0, -1, null]);
    for (const [el, key] of [
      [row, "Enter"],
      [row, " "],
      [row, "a"],
      [plain, "Enter"],
      [quiet, "Enter"],
    ] as const)
      el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    expect(clicks).toEqual(["div", "div", "div-1"]);
    remove();
  });
});

describe("element utilities", () => {
  it("sets class, attributes and text; an empty text counts as given", () => {
    const el = createEl("button", { class: "btn-primary active", "data-id": 7, "aria-label": "Send" }, "");
    expect(el.className).toBe("btn-primary active");
    expect(el.getAttribute("data-id")).toBe("7");
    expect(el.textContent).toBe("");
    appendChildren(el, "Hi ", createEl("b", {}, "there"));
    expect(el.innerHTML).toBe("Hi <b>there</b>");
    document.body.appendChild(el);
    expect(query("b")?.textContent).toBe("there");
    expect(query(".missing", el)).toBeNull();
    clearChildren(el);
    expect(el.childNodes).toHaveLength(0);
  });

  it("sets text as text, never as markup", () => {
    expect(createEl("div", {}, "<img src=x>").children).toHaveLength(0);
  });
});

describe("router", () => {
  it("starts on connect, tells listeners of real changes only", () => {
    const router = createRouter();
    const seen = vi.fn();
    const off = router.onNavigate(seen);
    router.onNavigate(seen);
    router.navigate("connect");
    expect(seen).not.toHaveBeenCalled();
    router.navigate("main");
    expect(router.getCurrentPage()).toBe("main");
    expect(seen).toHaveBeenCalledTimes(1);
    off();
    router.navigate("connect");
    expect(seen).toHaveBeenCalledTimes(1);
  });
});

describe("toast hook", () => {
  it("drops toasts without a host and passes them unchanged to the registered one", () => {
    expect(() => showToast("nobody listens")).not.toThrow();
    const show = vi.fn();
    setToastHandler({ show });
    showToast("Saved", "success");
    showToast("Hello");
    expect(show.mock.calls).toEqual([
      ["Saved", "success", undefined],
      ["Hello", "info", undefined],
    ]);
    clearToastHandler();
    showToast("gone");
    expect(show).toHaveBeenCalledTimes(2);
  });
});

describe("CleanupScope", () => {
  it("drops listeners, intervals and subscriptions in order, once", async () => {
    vi.useFakeTimers();
    const scope = new CleanupScope();
    const order: string[] = [];
    const clicks = vi.fn();
    const ticks = vi.fn();
    const target = new EventTarget();
    const store = createStore({ n: 0 });
    const changes = vi.fn();
    scope.onEvent(target, "click", clicks, { signal: new AbortController().signal });
    scope.onInterval(ticks, 100);
    scope.onStoreChange(store, (s) => s.n, changes);
    scope.addCleanup(() => order.push("a"));
    scope.addCleanup(() => order.push("b"));
    target.dispatchEvent(new Event("click"));
    vi.advanceTimersByTime(100);
    scope.destroy();
    scope.destroy();
    target.dispatchEvent(new Event("click"));
    vi.advanceTimersByTime(500);
    store.setState(() => ({ n: 1 }));
    await Promise.resolve();
    expect(scope.signal.aborted).toBe(true);
    expect(clicks).toHaveBeenCalledTimes(1);
    expect(ticks).toHaveBeenCalledTimes(1);
    expect(changes).not.toHaveBeenCalled();
    expect(order).toEqual(["a", "b"]);
    vi.useRealTimers();
  });

  it("after destroy runs clean-ups at once and adds no listener", () => {
    const scope = new CleanupScope();
    scope.destroy();
    const late = vi.fn();
    scope.addCleanup(late);
    expect(late).toHaveBeenCalledTimes(1);
    const target = new EventTarget();
    const spy = vi.spyOn(target, "addEventListener");
    scope.onEvent(target, "x", () => undefined);
    expect(spy).not.toHaveBeenCalled();
  });

  it("runs every child and clean-up when some throw, and logs each failure", () => {
    clearLogBuffer();
    const scope = new CleanupScope();
    const order: string[] = [];
    const listener = vi.fn();
    const target = new EventTarget();
    scope.onEvent(target, "ping", listener);
    vi.useFakeTimers();
    const tick = vi.fn();
    scope.addChild({ destroy: () => void order.push("first child") });
    scope.addChild({
      destroy: () => {
        throw new Error("child failed");
      },
    });
    scope.addCleanup(() => {
      throw new Error("cleanup failed");
    });
    scope.onInterval(tick, 10);
    scope.addCleanup(() => void order.push("later clean-up"));
    expect(() => scope.destroy()).not.toThrow();
    vi.advanceTimersByTime(50);
    vi.useRealTimers();
    target.dispatchEvent(new Event("ping"));
    expect(order).toEqual(["first child", "later clean-up"]);
    expect(tick).not.toHaveBeenCalled();
    expect(listener).not.toHaveBeenCalled();
    const errors = getLogBuffer().filter((e) => e.level === "error");
    expect(errors.map((e) => [e.component, e.message])).toEqual([
      ["cleanup", "Cleanup failed"],
      ["cleanup", "Cleanup failed"],
    ]);
  });

  it("hands failures to its own reporter, and a throwing reporter stops nothing", () => {
    const seen: unknown[] = [];
    const later = vi.fn();
    const scope = new CleanupScope((e) => {
      seen.push((e as Error).message);
      throw new Error("reporter failed");
    });
    scope.addCleanup(() => {
      throw new Error("cleanup failed");
    });
    scope.addCleanup(later);
    scope.destroy();
    expect(seen).toEqual(["cleanup failed"]);
    expect(later).toHaveBeenCalledOnce();
  });
});

describe("CleanupScope children and native listeners", () => {
  it("destroys children newest first, before its clean-ups; a late child goes at once", () => {
    const scope = new CleanupScope();
    const order: string[] = [];
    const child = (name: string) => ({ destroy: () => order.push(name) });
    scope.addCleanup(() => order.push("cleanup"));
    scope.addChild(child("first"));
    const second = scope.addChild(child("second"));
    scope.addChild(child("third"));
    scope.destroyChild(second);
    scope.destroyChild(second);
    expect(order).toEqual(["second"]);
    scope.destroy();
    expect(order).toEqual(["second", "third", "first", "cleanup"]);
    scope.addChild(child("late"));
    expect(order.at(-1)).toBe("late");
  });

  it("unlistens whether the listen settles before or after destroy", async () => {
    const early = vi.fn();
    const late = vi.fn();
    let settle!: (unlisten: () => void) => void;
    const scope = new CleanupScope();
    scope.onListen(Promise.resolve(early));
    scope.onListen(new Promise((resolve) => (settle = resolve)));
    scope.onListen(Promise.reject(new Error("not granted")));
    await Promise.resolve();
    expect(early).not.toHaveBeenCalled();
    scope.destroy();
    expect(early).toHaveBeenCalledTimes(1);
    settle(late);
    await Promise.resolve();
    await Promise.resolve();
    expect(late).toHaveBeenCalledTimes(1);
  });
});

describe("frameUpdater", () => {
  it("runs the update once per frame however often it is asked, and not after destroy", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const scope = new CleanupScope();
    const update = vi.fn();
    const changed = frameUpdater(scope, update);
    changed();
    changed();
    expect(update).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(update).toHaveBeenCalledTimes(1);
    changed();
    scope.destroy();
    vi.advanceTimersToNextFrame();
    changed();
    vi.advanceTimersToNextFrame();
    expect(update).toHaveBeenCalledTimes(1);
  });
});

describe("spacedUpdater", () => {
  it("renders a burst's changes at the spacing, a lone change or the user's at the next frame", () => {
    vi.useFakeTimers({
      toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout", "performance"],
    });
    const scope = new CleanupScope();
    const update = vi.fn();
    const updater = spacedUpdater(scope, update, 100);
    updater.soon();
    updater.soon();
    vi.advanceTimersToNextFrame();
    expect(update).toHaveBeenCalledTimes(1);
    // Within the spacing: held until 100 ms after the last render, then one render for all.
    updater.soon();
    updater.soon();
    vi.advanceTimersByTime(60);
    expect(update).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60);
    expect(update).toHaveBeenCalledTimes(2);
    // The user's change does not wait for the spacing.
    updater.soon();
    updater.now();
    vi.advanceTimersToNextFrame();
    expect(update).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(500);
    expect(update).toHaveBeenCalledTimes(3);
    // Nothing runs after destroy, not even a held render.
    updater.soon();
    scope.destroy();
    vi.advanceTimersByTime(500);
    updater.now();
    vi.advanceTimersByTime(500);
    expect(update).toHaveBeenCalledTimes(3);
  });
});

describe("safeMount", () => {
  beforeEach(() => {
    clearLogBuffer();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  it("shows the fallback box with the error's message and logs one entry", () => {
    const container = createEl("div");
    container.appendChild(createEl("span", {}, "half built"));
    safeMount(
      {
        mount: () => {
          throw new Error("view broke");
        },
        destroy: () => undefined,
      },
      container,
    );
    expect(container.childNodes).toHaveLength(1);
    const box = container.firstElementChild as HTMLElement;
    expect(box.firstChild?.textContent).toBe("Something went wrong rendering this section.");
    expect(box.style.color).toBe("rgb(242, 63, 67)");
    expect(box.querySelector("pre")?.textContent).toBe("view broke");
    const errors = getLogBuffer().filter((e) => e.level === "error");
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatchObject({
      component: "safe-render",
      message: "Component mount failed",
      data: { error: "view broke" },
    });
  });

  it("shows no detail for a thrown non-error and leaves a working view alone", () => {
    const container = createEl("div");
    safeMount(
      {
        mount: () => {
          throw "plain text";
        },
        destroy: () => undefined,
      },
      container,
    );
    expect(container.querySelector("pre")).toBeNull();
    const ok = createEl("div");
    safeMount({ mount: (c) => void c.appendChild(createEl("p", {}, "fine")), destroy: () => undefined }, ok);
    expect(ok.innerHTML).toBe("<p>fine</p>");
  });
});

describe("viewOnceLoaded", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  const loaded = (): View & { destroyed: boolean } => ({
    destroyed: false,
    mount: (c) => void c.appendChild(createEl("p", {}, "main page")),
    destroy() {
      this.destroyed = true;
    },
  });

  it.each([
    ["mounts the view once its code is there, and destroys it with itself", "loads", "<p>main page</p>"],
    ["mounts nothing when destroyed while the code loads", "destroyed first", ""],
    ["shows the fallback box with the reason when the code fails to load", "fails", "chunk missing"],
  ])("%s", async (_, course, shown) => {
    const view = loaded();
    const load = course === "fails" ? Promise.reject(new Error("chunk missing")) : Promise.resolve(view);
    const lazy = viewOnceLoaded(() => load);
    const container = createEl("div");
    lazy.mount(container);
    if (course === "destroyed first") lazy.destroy();
    await load.catch(() => undefined);
    await Promise.resolve();
    if (course === "fails") expect(container.querySelector("pre")?.textContent).toBe(shown);
    else expect(container.innerHTML).toBe(shown);
    lazy.destroy();
    // A view built after the destroy (a sign-out while the code loaded) is destroyed, never left behind.
    expect(view.destroyed).toBe(course !== "fails");
  });

  it("a failed load offers a retry, which loads again, and the caller's way out", async () => {
    const view = loaded();
    const load = vi.fn<() => Promise<View>>().mockRejectedValueOnce(new Error("chunk missing"));
    load.mockResolvedValueOnce(view);
    const out = vi.fn();
    const lazy = viewOnceLoaded(load, { retryLabel: "Retry", actions: [{ label: "Log Out", run: out }] });
    const container = createEl("div");
    lazy.mount(container);
    await vi.waitFor(() => expect(container.querySelectorAll("button")).toHaveLength(2));
    const [retry, logOut] = [...container.querySelectorAll("button")];
    expect([retry.textContent, logOut.textContent]).toEqual(["Retry", "Log Out"]);
    logOut.click();
    expect(out).toHaveBeenCalledTimes(1);
    retry.click();
    await vi.waitFor(() => expect(container.innerHTML).toBe("<p>main page</p>"));
    expect(load).toHaveBeenCalledTimes(2);
    lazy.destroy();
    expect(view.destroyed).toBe(true);
  });
});

describe("CleanupScope timeouts, slots and sub-scopes", () => {
  const destroyable = (log: string[], name: string) => ({ destroy: () => void log.push(name) });
  type Case = [name: string, run: (scope: CleanupScope, log: string[]) => void, expected: string[]];
  const cases: Case[] = [
    [
      "a slot destroys the held child when another is set",
      (scope, log) => {
        const slot = scope.slot();
        slot.set(destroyable(log, "a"));
        slot.set(destroyable(log, "b"));
        log.push("set b");
      },
      ["a", "set b", "b"],
    ],
    [
      "a slot set after the scope's destroy destroys the new child at once",
      (scope, log) => {
        const slot = scope.slot();
        scope.destroy();
        slot.set(destroyable(log, "late"));
        log.push("after");
      },
      ["late", "after"],
    ],
    [
      "a released child is not destroyed by the slot",
      (scope, log) => {
        const slot = scope.slot();
        const menu = slot.set(destroyable(log, "menu"));
        slot.release(menu);
      },
      [],
    ],
    [
      "a sub-scope goes with its parent, its own children first",
      (scope, log) => {
        const sub = scope.child();
        sub.addCleanup(() => log.push("sub clean-up"));
        sub.addChild(destroyable(log, "sub child"));
        scope.addCleanup(() => log.push("parent clean-up"));
      },
      ["sub child", "sub clean-up", "parent clean-up"],
    ],
    [
      "a sub-scope destroyed early is forgotten by its parent",
      (scope, log) => {
        const sub = scope.child();
        sub.addCleanup(() => log.push("sub"));
        sub.destroy();
        log.push("early");
      },
      ["sub", "early"],
    ],
  ];
  it.each(cases)("%s", (_name, run, expected) => {
    const scope = new CleanupScope();
    const log: string[] = [];
    run(scope, log);
    scope.destroy();
    expect(log).toEqual(expected);
  });

  it("runs a timeout once, and never after it was cancelled or the scope destroyed", () => {
    vi.useFakeTimers();
    const scope = new CleanupScope();
    const fired: string[] = [];
    scope.onTimeout(() => fired.push("due"), 10);
    const cancel = scope.onTimeout(() => fired.push("cancelled"), 10);
    scope.onTimeout(() => fired.push("destroyed"), 30);
    cancel();
    vi.advanceTimersByTime(20);
    scope.destroy();
    scope.onTimeout(() => fired.push("after destroy"), 1);
    vi.advanceTimersByTime(50);
    expect(fired).toEqual(["due"]);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });

  it("runs a frame once, and never after it was cancelled or the scope destroyed", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const scope = new CleanupScope();
    const fired: string[] = [];
    scope.onFrame(() => fired.push("due"));
    scope.onFrame(() => fired.push("cancelled"))();
    vi.advanceTimersToNextFrame();
    scope.onFrame(() => fired.push("destroyed"));
    scope.destroy();
    scope.onFrame(() => fired.push("after destroy"));
    vi.advanceTimersToNextFrame();
    expect(fired).toEqual(["due"]);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });

  it("runs a frame task once per frame however often it is asked, and not once cancelled or destroyed", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    const scope = new CleanupScope();
    let runs = 0;
    const task = scope.frameTask(() => runs++);
    task.request();
    task.request();
    expect(task.isPending).toBe(true);
    vi.advanceTimersToNextFrame();
    expect([runs, task.isPending]).toEqual([1, false]);
    task.request();
    task.cancel();
    vi.advanceTimersToNextFrame();
    task.request();
    scope.destroy();
    task.request();
    vi.advanceTimersToNextFrame();
    expect([runs, task.isPending, vi.getTimerCount()]).toEqual([1, false, 0]);
    vi.useRealTimers();
  });

  // Each step: [what is done, at ms], then the runs seen by the end and whether one is still due.
  it.each([
    ["runs once after its delay", [["schedule", 0]], [10], false],
    [
      "starts again on each schedule",
      [
        ["schedule", 0],
        ["schedule", 8],
        ["schedule", 16],
      ],
      [26],
      false,
    ],
    [
      "runs again when scheduled after a run",
      [
        ["schedule", 0],
        ["schedule", 12],
      ],
      [10, 22],
      false,
    ],
    ["takes a delay of its own", [["schedule 3", 0]], [3], false],
    [
      "runs nothing once cancelled",
      [
        ["schedule", 0],
        ["cancel", 5],
      ],
      [],
      false,
    ],
    [
      "runs nothing after the scope's destroy, nor is scheduled by it",
      [
        ["schedule", 0],
        ["destroy", 5],
        ["schedule", 6],
      ],
      [],
      false,
    ],
    [
      "is still due at the end",
      [
        ["schedule", 0],
        ["schedule", 5],
        ["schedule", 95],
      ],
      [15],
      true,
    ],
  ] as const)("a restartable timer %s", (_, steps, runs, due) => {
    vi.useFakeTimers();
    const scope = new CleanupScope();
    const seen: number[] = [];
    const timer = scope.restartableTimer(() => seen.push(Date.now() - start), 10);
    const start = Date.now();
    for (const [step, at] of steps) {
      vi.advanceTimersByTime(at - (Date.now() - start));
      if (step === "schedule") timer.schedule();
      else if (step === "schedule 3") timer.schedule(3);
      else if (step === "cancel") timer.cancel();
      else scope.destroy();
    }
    vi.advanceTimersByTime(100 - (Date.now() - start) - 1);
    expect(seen).toEqual(runs);
    expect(timer.isScheduled).toBe(due);
    scope.destroy();
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });
});

describe("errorText", () => {
  it.each([
    ["an Error", new Error("boom"), undefined, "boom"],
    ["a thrown text", "Command x not found", undefined, "Command x not found"],
    ["another value", 42, undefined, "42"],
    ["an empty Error", new Error(""), undefined, ""],
    ["an Error, given a fallback", new Error("boom"), "failed", "boom"],
    ["a thrown text, given a fallback", "denied", "failed", "denied"],
    ["an empty Error, given a fallback", new Error(""), "failed", "failed"],
    ["an empty text, given a fallback", "", "failed", "failed"],
    ["another value, given a fallback", { code: 1 }, "failed", "failed"],
    ["an object with a message", { message: "refused" }, undefined, "refused"],
    ["an object with a message, given a fallback", { message: "refused" }, "failed", "refused"],
    ["an object whose message is no text", { message: 7 }, "failed", "failed"],
  ])("gives %s its text", (_name, error, fallback, expected) => {
    expect(errorText(error, fallback)).toBe(expected);
  });
});
