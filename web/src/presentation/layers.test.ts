import { describe, expect, it } from "vitest";
import { LayerStack, type Layer } from "./layers";

// A step on the stack and what must hold after it: the names shown bottom to top,
// which opener took the focus back, and whether page shortcuts act.
type Step =
  | { open: string; modal?: boolean; escape?: boolean; from?: string }
  | { escape: true }
  | { close: string; focusInside?: boolean }
  | { detach: string };
interface Case {
  name: string;
  steps: { do: Step; shown: string[]; focus?: string; shortcuts?: boolean }[];
}

const cases: Case[] = [
  {
    name: "Escape closes the topmost only, and each close hands the focus to its opener",
    steps: [
      { do: { open: "settings", modal: true, from: "gear" }, shown: ["settings"], shortcuts: false },
      { do: { open: "menu", from: "tab" }, shown: ["settings", "menu"], shortcuts: false },
      { do: { escape: true }, shown: ["settings"], focus: "tab" },
      { do: { escape: true }, shown: [], focus: "gear", shortcuts: true },
      { do: { escape: true }, shown: [] },
    ],
  },
  {
    name: "a modal that Escape does not close still takes the key from the one under it",
    steps: [
      { do: { open: "page-menu", from: "row" }, shown: ["page-menu"], shortcuts: true },
      { do: { open: "certificate", modal: true, escape: false, from: "row" }, shown: ["page-menu", "certificate"] },
      { do: { escape: true }, shown: ["page-menu", "certificate"] },
      { do: { close: "certificate" }, shown: ["page-menu"], focus: "row", shortcuts: true },
    ],
  },
  {
    name: "the quick switcher's own shortcut acts while it is the topmost modal, not under another",
    steps: [
      { do: { open: "quick-switcher", modal: true, from: "composer" }, shown: ["quick-switcher"], shortcuts: true },
      { do: { open: "settings", modal: true, from: "gear" }, shown: ["quick-switcher", "settings"], shortcuts: false },
      { do: { close: "settings" }, shown: ["quick-switcher"], focus: "gear", shortcuts: true },
    ],
  },
  {
    name: "a focus moved elsewhere, or an opener gone from the page, is not taken back",
    steps: [
      { do: { open: "popup", from: "member" }, shown: ["popup"] },
      { do: { close: "popup", focusInside: false }, shown: [] },
      { do: { open: "menu", from: "member" }, shown: ["menu"] },
      { do: { detach: "member" }, shown: ["menu"] },
      { do: { escape: true }, shown: [] },
    ],
  },
  {
    name: "a lower layer closed first leaves the one above it on top",
    steps: [
      { do: { open: "dialog", modal: true, from: "button" }, shown: ["dialog"] },
      { do: { open: "picker", from: "field" }, shown: ["dialog", "picker"] },
      { do: { close: "dialog" }, shown: ["picker"], focus: "button", shortcuts: true },
      { do: { escape: true }, shown: [], focus: "field" },
    ],
  },
];

describe("the layer stack", () => {
  it.each(cases)("$name", ({ steps }) => {
    const stack = new LayerStack<string>();
    const open = new Map<string, Layer<string>>();
    const openers = new Map<string, { isConnected: boolean; focus(): void }>();
    let focused: string | null = null;
    const opener = (name: string): { isConnected: boolean; focus(): void } => {
      let o = openers.get(name);
      if (!o) {
        o = { isConnected: true, focus: () => (focused = name) };
        openers.set(name, o);
      }
      return o;
    };
    const close = (name: string, focusInside = true): void => {
      const layer = open.get(name);
      if (!layer) return;
      open.delete(name);
      stack.remove(layer, focusInside)?.focus();
    };
    for (const step of steps) {
      focused = null;
      const s = step.do;
      if ("open" in s) {
        open.set(
          s.open,
          stack.push({
            element: s.open,
            modal: s.modal ?? false,
            escape: s.escape,
            name: s.open,
            close: () => close(s.open),
            opener: s.from ? opener(s.from) : null,
          }),
        );
      } else if ("close" in s) close(s.close, s.focusInside);
      else if ("detach" in s) opener(s.detach).isConnected = false;
      else stack.escape();
      expect([...open.keys()], JSON.stringify(s)).toEqual(step.shown);
      expect(stack.size).toBe(step.shown.length);
      expect(stack.top()?.options.element ?? null).toBe(step.shown.at(-1) ?? null);
      expect(focused, JSON.stringify(s)).toBe(step.focus ?? null);
      if (step.shortcuts !== undefined) expect(!stack.shortcutsBlocked("quick-switcher")).toBe(step.shortcuts);
    }
  });

  it("lets the topmost modal's trap reach the layers above it", () => {
    const stack = new LayerStack<string>();
    const layer = (element: string, modal: boolean) =>
      stack.push({ element, modal, close: () => undefined, opener: null });
    layer("page-popup", false);
    const modal = layer("dialog", true);
    layer("menu", false);
    layer("submenu", false);
    const trap = stack.trap();
    expect(trap?.modal).toBe(modal);
    expect(trap?.above.map((l) => l.options.element)).toEqual(["menu", "submenu"]);
    expect(stack.shortcutsBlocked()).toBe(true);
  });
});
