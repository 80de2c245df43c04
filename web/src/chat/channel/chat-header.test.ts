import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../presentation/i18n";
import { createChatHeader } from "./chat-header";

afterEach(() => setLanguage("en"));

const tools = (element: HTMLElement) => {
  const q = (id: string) => element.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
  return {
    search: q("search-input").getAttribute("placeholder"),
    pins: [q("pin-btn").title, q("pin-btn").getAttribute("aria-label")],
    members: [q("members-btn").title, q("members-btn").getAttribute("aria-label")],
  };
};

describe("chat header", () => {
  it.each([
    ["en", { search: "Search...", pins: ["Pins", "Pins"], members: ["Members", "Toggle member list"] }],
    [
      "ru",
      {
        search: "Поиск...",
        pins: ["Закреплённые", "Закреплённые"],
        members: ["Участники", "Показать или скрыть список участников"],
      },
    ],
  ])("names its tools in %s", (language, expected) => {
    setLanguage(language);
    const { element } = createChatHeader({ onTogglePins: () => {}, onToggleMembers: () => {} });
    expect(tools(element)).toEqual(expected);
  });

  it("writes its tools again in the new language when asked", () => {
    const header = createChatHeader({ onTogglePins: () => {}, onToggleMembers: () => {} });
    setLanguage("ru");
    header.relabel();
    expect(tools(header.element).search).toBe("Поиск...");
    expect(tools(header.element).pins).toEqual(["Закреплённые", "Закреплённые"]);
  });
});
