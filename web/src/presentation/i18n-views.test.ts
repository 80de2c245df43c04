import { afterEach, describe, expect, it, vi } from "vitest";
import { CleanupScope } from "../base/cleanup";
import { createEl } from "../base/dom";
import type { View } from "../base/view";
import { setLanguage, translate } from "./i18n";
import { createLanguageSeats } from "./i18n-views";

afterEach(() => setLanguage("en"));

/** A view that shows one translated text, as the page's views do; `built` counts the live ones. */
function labelView(testId: string, live: Set<string>): View {
  const element = createEl("div", { "data-testid": testId }, translate("settings.tab.logs"));
  return {
    mount(container) {
      live.add(testId);
      container.appendChild(element);
    },
    destroy() {
      live.delete(testId);
      element.remove();
    },
  };
}

const texts = (container: HTMLElement): string[] => [...container.children].map((e) => e.textContent ?? "");

describe("language seats", () => {
  it("build each seated view again in its place on a change of language, and end with their scope", () => {
    const live = new Set<string>();
    const container = createEl("div");
    container.append(createEl("header", {}, "top"));
    const scope = new CleanupScope();
    const seats = createLanguageSeats(scope);
    seats.mount(() => labelView("a", live), container);
    container.append(createEl("hr", {}, "between"));
    seats.mount(() => labelView("b", live), container);
    container.append(createEl("footer", {}, "bottom"));
    const after = vi.fn(() => expect(texts(container)).toEqual(["top", "Журналы", "between", "Журналы", "bottom"]));
    seats.afterRebuild(after);
    const first = container.querySelector('[data-testid="a"]');

    setLanguage("ru");
    expect(texts(container)).toEqual(["top", "Журналы", "between", "Журналы", "bottom"]);
    expect(container.querySelector('[data-testid="a"]')).not.toBe(first);
    expect([...live].sort()).toEqual(["a", "b"]);
    expect(after).toHaveBeenCalledTimes(1);

    scope.destroy();
    expect(live.size).toBe(0);
    expect(texts(container)).toEqual(["top", "between", "bottom"]);
    setLanguage("en");
    expect(after).toHaveBeenCalledTimes(1);
  });

  it("a view that fails to build again leaves the others and the steps to follow the language", () => {
    const live = new Set<string>();
    const container = createEl("div");
    const scope = new CleanupScope();
    const seats = createLanguageSeats(scope);
    let builds = 0;
    seats.mount(() => {
      if (++builds > 1) throw new Error("no view");
      return labelView("broken", live);
    }, container);
    seats.mount(() => labelView("fine", live), container);
    const after = vi.fn();
    seats.afterRebuild(after);

    setLanguage("ru");
    expect(texts(container)).toEqual(["Журналы"]);
    expect(after).toHaveBeenCalledTimes(1);
    scope.destroy();
  });

  it("a view whose elements went before its rebuild comes back at the end of its container", () => {
    const live = new Set<string>();
    const container = createEl("div");
    const scope = new CleanupScope();
    const seats = createLanguageSeats(scope);
    seats.mount(() => labelView("gone", live), container);
    container.replaceChildren(createEl("span", {}, "other"));

    setLanguage("ru");
    expect(texts(container)).toEqual(["other", "Журналы"]);
    scope.destroy();
  });
});
