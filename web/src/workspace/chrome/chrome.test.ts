import { afterEach, describe, expect, it, vi } from "vitest";
import { showConfirmDialog } from "./confirm";
import { createReconnectBanner } from "./reconnect-banner";
import { createToastHost } from "./toasts";
import { openOverlay } from "../../presentation/overlay";
import { CleanupScope } from "../../base/cleanup";
import { userClick } from "../../testing/user-click";

afterEach(() => vi.useRealTimers());

const q = <T extends HTMLElement = HTMLElement>(testId: string): T | null =>
  document.querySelector<T>(`[data-testid="${testId}"]`);
const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

describe("confirm dialog", () => {
  it.each([
    ["fulfils", (done: { resolve(): void; reject(e: Error): void }) => done.resolve()],
    ["rejects", (done: { resolve(): void; reject(e: Error): void }) => done.reject(new Error("no"))],
  ])("while the work runs it is busy and cannot start it again; it closes when the work %s", async (_, end) => {
    let done!: { resolve(): void; reject(e: Error): void };
    const onConfirm = vi.fn(() => new Promise<void>((resolve, reject) => (done = { resolve, reject })));
    const onCancel = vi.fn();
    showConfirmDialog({ title: "Delete", message: "Sure?", danger: true, onConfirm, onCancel });
    const ok = q<HTMLButtonElement>("confirm-ok")!;
    ok.click();
    ok.click();
    const cancel = q<HTMLButtonElement>("confirm-cancel")!;
    expect([ok.disabled, cancel.disabled, ok.textContent]).toEqual([true, true, "Working…"]);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    q("confirm-dialog")!.click();
    q("confirm-close")!.click();
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length, q("confirm-dialog") !== null]).toEqual([
      1,
      0,
      true,
    ]);
    end(done);
    await settle();
    expect(q("confirm-dialog")).toBeNull();
  });

  it.each([
    ["returns", () => undefined],
    [
      "throws",
      () => {
        throw new Error("no");
      },
    ],
  ])("closes at once when the work %s synchronously", (_, onConfirm) => {
    showConfirmDialog({ title: "t", message: "m", onConfirm });
    q("confirm-ok")!.click();
    expect(q("confirm-dialog")).toBeNull();
  });

  it.each([
    ["Cancel", () => q("confirm-cancel")!.click()],
    ["the close button", () => q("confirm-close")!.click()],
    ["a click on the overlay", () => userClick(q("confirm-dialog")!)],
    ["Escape", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
  ])("%s cancels and closes", (_, press) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    showConfirmDialog({ title: "t", message: "m", onConfirm, onCancel });
    press();
    expect([q("confirm-dialog"), onCancel.mock.calls.length, onConfirm.mock.calls.length]).toEqual([null, 1, 0]);
  });

  // As the browser does: a key down on a button that nothing prevented presses it.
  const keyDown = (key: string, repeat: boolean): void => {
    const target = document.activeElement ?? document.body;
    const pressed = target.dispatchEvent(
      new KeyboardEvent("keydown", { key, repeat, bubbles: true, cancelable: true }),
    );
    if (pressed && target instanceof HTMLButtonElement && key === "Enter") target.click();
  };

  // The dialogs the workspace asks with: every one opens on Cancel, and Enter held
  // on the button that opened it (30 repeats, a second) neither confirms nor cancels.
  it.each([
    { name: "Kick", danger: true, confirmLabel: "Kick" },
    { name: "Ban", danger: true, confirmLabel: "Ban" },
    { name: "Unban", danger: false, confirmLabel: "Unban" },
    { name: "Delete server", danger: true, confirmLabel: "Delete Server" },
    { name: "Leave server", danger: true, confirmLabel: "Leave Server" },
    { name: "Delete role", danger: true, confirmLabel: "Delete Role" },
  ])("$name opens on its safe button, and a held Enter does not confirm", ({ danger, confirmLabel }) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.addEventListener("click", () =>
      showConfirmDialog({ title: "t", message: "m", danger, confirmLabel, onConfirm, onCancel }),
    );
    opener.focus();
    keyDown("Enter", false);
    expect(document.activeElement).toBe(q("confirm-cancel"));
    for (let i = 0; i < 30; i++) keyDown("Enter", true);
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length, document.activeElement]).toEqual([
      0,
      0,
      q("confirm-cancel"),
    ]);
    // A deliberate press on its own button confirms; the focus goes back to the opener.
    q("confirm-ok")!.focus();
    keyDown("Enter", false);
    expect([onConfirm.mock.calls.length, q("confirm-dialog"), document.activeElement]).toEqual([1, null, opener]);
    opener.remove();
  });

  it("shows a dangerous text as such, and its close function removes it", () => {
    const close = showConfirmDialog({ title: "t", message: "m", danger: true, onConfirm: vi.fn() });
    expect(q("confirm-dialog")!.querySelector(".modal-danger-text")!.textContent).toBe("m");
    close();
    expect(document.body.children).toHaveLength(0);
  });
});

describe("overlay", () => {
  // Destroyed before the leak check runs, which onTestFinished would be too late for.
  const scopes: CleanupScope[] = [];
  afterEach(() => scopes.splice(0).forEach((s) => s.destroy()));
  const press = (target: Element, type: string): boolean =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
  // The backdrop holds the box and a bare corner; the box holds a button that rebuilds it.
  function open(): { backdrop: HTMLElement; box: HTMLElement; corner: HTMLElement; onClose: () => void } {
    const backdrop = document.createElement("div");
    const corner = document.createElement("div");
    const box = document.createElement("div");
    const rebuild = document.createElement("button");
    rebuild.addEventListener("click", () => box.replaceChildren(document.createElement("button")));
    box.append(rebuild, document.createElement("input"));
    backdrop.append(corner, box);
    const onClose = vi.fn();
    const scope = new CleanupScope();
    scopes.push(scope);
    openOverlay(scope, { backdrop, box, onClose });
    return { backdrop, box, corner, onClose };
  }

  it.each([
    ["a click on the backdrop", 1, (o: ReturnType<typeof open>) => userClick(o.backdrop)],
    ["a click on a bare part of the backdrop", 1, (o: ReturnType<typeof open>) => userClick(o.corner)],
    [
      "a click on a button that rebuilds the box",
      0,
      (o: ReturnType<typeof open>) => userClick(o.box.firstChild as Element),
    ],
    [
      "a press in the field released on the backdrop",
      0,
      (o: ReturnType<typeof open>) => {
        press(o.box.querySelector("input")!, "mousedown");
        press(o.backdrop, "mouseup");
        press(o.backdrop, "click");
      },
    ],
    [
      "a press on the backdrop released in the box",
      0,
      (o: ReturnType<typeof open>) => {
        press(o.backdrop, "mousedown");
        press(o.box, "mouseup");
        press(o.backdrop, "click");
      },
    ],
  ])("%s closes it %i times", (_, closes, act) => {
    const o = open();
    act(o);
    expect(vi.mocked(o.onClose).mock.calls.length).toBe(closes);
  });
});

describe("toast host", () => {
  it("drops a toast shown before it is mounted", () => {
    vi.useFakeTimers();
    const host = createToastHost();
    host.show("early");
    host.mount(document.body);
    host.show("late");
    expect([...document.querySelectorAll(".toast")].map((t) => t.textContent)).toEqual(["late"]);
    host.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("reconnect banner", () => {
  it("counts a restart down 3, 2, 1 and then says it is reconnecting", () => {
    vi.useFakeTimers();
    const banner = createReconnectBanner();
    document.body.appendChild(banner.element);
    const seen = [banner.element.textContent];
    banner.showRestart(3);
    for (let i = 0; i < 4; i++) {
      seen.push(banner.element.textContent);
      vi.advanceTimersByTime(1000);
    }
    expect(seen.slice(1)).toEqual([
      "Server restarting in 3 seconds...",
      "Server restarting in 2 seconds...",
      "Server restarting in 1 seconds...",
      "Reconnecting...",
    ]);
    expect(vi.getTimerCount()).toBe(0);
    banner.showRestart(5);
    banner.destroy();
    expect([vi.getTimerCount(), banner.element.isConnected]).toEqual([0, false]);
  });
});
