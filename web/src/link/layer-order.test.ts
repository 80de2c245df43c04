// The layer stack against what is drawn: generated sequences of dialogs, menus and
// popovers opening, Escapes, clicks outside and closes from their owners, with the
// certificate dialog raised at any moment. After every step the layer on top of the
// stack is the one drawn on top (the style sheet's places and the stack's together),
// it holds the focus, and a closed layer gave the focus back to what opened it.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CleanupScope } from "../base/cleanup";
import { openMenu } from "../presentation/menu";
import { openOverlay, openPopover } from "../presentation/overlay";
import { propertyOptions } from "../testing/property-runs";
import { userClick } from "../testing/user-click";
import { createCertMismatchModal } from "./cert-dialog";

const LAYOUT = readFileSync(join(__dirname, "../../styles/03-layout.css"), "utf8");

// The full-window kinds the page shows, by the class that gives each its place.
const MODALS = [
  "modal-overlay",
  "settings-overlay",
  "search-overlay",
  "quick-switch-backdrop",
  "server-browser-page",
  "image-lightbox",
];

interface Shown {
  name: string;
  element: HTMLElement;
  opener: HTMLElement;
  close(): void;
}
interface World {
  page: HTMLButtonElement;
  shown: Shown[];
  accepted: number;
  cert: Shown | null;
  lastClosed: Shown | null;
}
interface Model {
  names: string[];
}

const place = (e: HTMLElement): number => Number.parseInt(getComputedStyle(e).zIndex, 10) || 0;

/** What the engine draws on top of the layers: the highest place, the later in the document on a tie. */
function drawnOnTop(world: World): Shown | null {
  const all = [...document.body.children];
  let top: Shown | null = null;
  for (const s of world.shown)
    if (
      !top ||
      place(s.element) > place(top.element) ||
      (place(s.element) === place(top.element) && all.indexOf(s.element) > all.indexOf(top.element))
    )
      top = s;
  return top;
}

/** The focus goes where a user would start from (the top layer's first button, or the page): the opener. */
function focusOpener(world: World): HTMLElement {
  const top = world.shown.at(-1);
  (top?.element.querySelector<HTMLElement>("button, [role=menuitem]") ?? world.page).focus();
  return document.activeElement as HTMLElement;
}

function remember(world: World, name: string, element: HTMLElement, opener: HTMLElement, scope: CleanupScope): Shown {
  const shown: Shown = { name, element, opener, close: () => scope.destroy() };
  world.shown.push(shown);
  scope.addCleanup(() => {
    world.shown.splice(world.shown.indexOf(shown), 1);
    world.lastClosed = shown;
  });
  return shown;
}

class OpenModal implements fc.AsyncCommand<Model, World> {
  constructor(readonly kind: string) {}
  check = (): boolean => true;
  async run(m: Model, w: World): Promise<void> {
    const opener = focusOpener(w);
    const scope = new CleanupScope();
    const backdrop = document.createElement("div");
    backdrop.className = this.kind;
    const box = document.createElement("div");
    box.append(document.createElement("button"));
    backdrop.append(box);
    const name = `${this.kind}#${m.names.length}`;
    remember(w, name, backdrop, opener, scope);
    openOverlay(scope, { backdrop, box, onClose: () => scope.destroy() });
    m.names.push(name);
  }
  toString = (): string => `open ${this.kind}`;
}

class OpenMenu implements fc.AsyncCommand<Model, World> {
  constructor(readonly popup: boolean) {}
  check = (): boolean => true;
  async run(m: Model, w: World): Promise<void> {
    const opener = focusOpener(w);
    const scope = new CleanupScope();
    const name = `${this.popup ? "popup" : "menu"}#${m.names.length}`;
    if (this.popup) {
      const element = document.createElement("div");
      element.className = "user-popup";
      element.append(document.createElement("button"));
      remember(w, name, element, opener, scope);
      openPopover(scope, {
        element,
        parent: document.body,
        onClose: () => scope.destroy(),
        focus: () => element.querySelector("button")!.focus(),
      });
    } else {
      const before = new Set(document.body.children);
      openMenu(scope, { x: 10, y: 10, items: [{ label: "One" }, { label: "More", submenu: [{ label: "Two" }] }] });
      const element = [...document.body.children].find((c) => !before.has(c)) as HTMLElement;
      remember(w, name, element, opener, scope);
    }
    m.names.push(name);
    // A popover listens for presses outside one tick after it opened.
    await new Promise((r) => setTimeout(r, 0));
  }
  toString = (): string => (this.popup ? "open popup" : "open menu");
}

class RaiseCertificate implements fc.AsyncCommand<Model, World> {
  check = (m: Model): boolean => !m.names.includes("certificate");
  async run(m: Model, w: World): Promise<void> {
    const opener = focusOpener(w);
    const scope = new CleanupScope();
    const dialog = createCertMismatchModal({
      host: "chat.example.com",
      storedFingerprint: "AA:BB",
      newFingerprint: "CC:DD",
      onAccept: () => {
        w.accepted++;
        scope.destroy();
      },
      onReject: () => scope.destroy(),
    });
    const before = new Set(document.body.children);
    dialog.mount(document.body);
    scope.addCleanup(() => dialog.destroy());
    const element = [...document.body.children].find((c) => !before.has(c)) as HTMLElement;
    w.cert = remember(w, "certificate", element, opener, scope);
    m.names.push("certificate");
  }
  toString = (): string => "raise the certificate dialog";
}

class Escape implements fc.AsyncCommand<Model, World> {
  check = (): boolean => true;
  async run(m: Model, w: World): Promise<void> {
    const top = w.shown.at(-1) ?? null;
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    if (!top) return;
    expect(m.names.pop()).toBe(top.name);
    if (top.opener !== document.body && top.opener.isConnected) expect(document.activeElement).toBe(top.opener);
  }
  toString = (): string => "Escape";
}

class ClickAccept implements fc.AsyncCommand<Model, World> {
  check = (m: Model): boolean => m.names.includes("certificate");
  async run(m: Model, w: World): Promise<void> {
    const accept = w.cert!.element.querySelector<HTMLButtonElement>(".btn-danger")!;
    const accepted = w.accepted;
    // The press closes every popover first; a modal over it stays, and the trust is not given.
    m.names = m.names.filter((n) => !/^(menu|popup)#/.test(n));
    const onTop = m.names.at(-1) === "certificate";
    userClick(accept);
    expect(w.accepted).toBe(onTop ? accepted + 1 : accepted);
    if (onTop) m.names.pop();
  }
  toString = (): string => "click Accept";
}

class CloseFromOwner implements fc.AsyncCommand<Model, World> {
  constructor(readonly pick: number) {}
  check = (m: Model): boolean => m.names.length > 0;
  async run(m: Model, w: World): Promise<void> {
    const shown = w.shown[this.pick % w.shown.length];
    m.names.splice(m.names.indexOf(shown.name), 1);
    shown.close();
  }
  toString = (): string => `close layer ${this.pick}`;
}

function checkDrawing(m: Model, w: World): void {
  expect(w.shown.map((s) => s.name)).toEqual(m.names);
  for (const s of w.shown) expect(s.element.isConnected).toBe(true);
  const top = w.shown.at(-1);
  expect(drawnOnTop(w)?.name ?? null).toBe(top?.name ?? null);
  // Every layer is drawn over every one shown before it, not just the top over the rest.
  for (let i = 1; i < w.shown.length; i++)
    expect(place(w.shown[i].element)).toBeGreaterThan(place(w.shown[i - 1].element));
  // The focus is on the top layer, or (its opener gone) nowhere.
  if (top && document.activeElement !== document.body) expect(top.element.contains(document.activeElement)).toBe(true);
}

describe("the layer stack draws what it stacks", () => {
  let style: HTMLStyleElement;
  beforeEach(() => {
    style = document.createElement("style");
    style.textContent = LAYOUT;
    document.head.appendChild(style);
  });
  afterEach(() => style.remove());

  it("keeps the style sheet's places where nothing is shown over them, and lifts a dialog over Settings", async () => {
    const w: World = { page: document.createElement("button"), shown: [], accepted: 0, cert: null, lastClosed: null };
    document.body.appendChild(w.page);
    for (const [kind, z] of [
      ["settings-overlay", 500],
      ["modal-overlay", 100],
    ] as const) {
      await new OpenModal(kind).run({ names: [] }, w);
      expect(place(w.shown[0].element)).toBe(z);
      w.shown[0].close();
    }
    await new OpenModal("settings-overlay").run({ names: [] }, w);
    await new RaiseCertificate().run({ names: [] }, w);
    expect(w.shown.map((s) => place(s.element))).toEqual([500, 510]);
    // A dialog opened over it holds the trust back: Accept, pressed by a key meant for another layer, does nothing.
    await new OpenModal("modal-overlay").run({ names: [] }, w);
    w.cert!.element.querySelector<HTMLButtonElement>(".btn-danger")!.click();
    expect(w.accepted).toBe(0);
    while (w.shown.length > 0) w.shown.at(-1)!.close();
    w.page.remove();
  });

  it("over generated sequences, the top of the stack is drawn on top and holds the focus", async () => {
    const commands = [
      fc.constantFrom(...MODALS).map((k) => new OpenModal(k)),
      fc.boolean().map((popup) => new OpenMenu(popup)),
      // The certificate dialog and its Accept come up often enough to meet every other layer.
      fc.constant(new RaiseCertificate()),
      fc.constant(new RaiseCertificate()),
      fc.constant(new Escape()),
      fc.constant(new ClickAccept()),
      fc.constant(new ClickAccept()),
      fc.nat(5).map((n) => new CloseFromOwner(n)),
    ];
    await fc.assert(
      fc.asyncProperty(fc.commands(commands, { maxCommands: 12 }), async (cmds) => {
        const page = document.createElement("button");
        document.body.appendChild(page);
        const w: World = { page, shown: [], accepted: 0, cert: null, lastClosed: null };
        const m: Model = { names: [] };
        try {
          await fc.asyncModelRun(
            () => ({ model: m, real: w }),
            [...cmds].map((c) => ({
              check: (model: Model) => c.check(model),
              run: async (model: Model, real: World) => {
                await c.run(model, real);
                checkDrawing(model, real);
              },
              toString: () => c.toString(),
            })),
          );
        } finally {
          while (w.shown.length > 0) w.shown.at(-1)!.close();
          page.remove();
        }
      }),
      propertyOptions(5907, 15),
    );
  });
});
