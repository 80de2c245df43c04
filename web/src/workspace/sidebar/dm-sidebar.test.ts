import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../presentation/i18n";
import { createDmSidebar } from "./dm-sidebar";

afterEach(() => {
  setLanguage("en");
  document.body.replaceChildren();
});

const row = { userId: 3, username: "bob", avatar: null, status: "online", lastMessage: "", timestamp: null };

describe("direct message sidebar", () => {
  it.each([
    [
      "en",
      "Book club",
      ["Back to Book club", "Return to channels", "Friends", "Direct Messages+"],
      "Find a conversation",
    ],
    ["ru", "Book club", ["Назад к Book club", "Вернуться к каналам", "Друзья", "Личные сообщения+"], "Найти беседу"],
    ["ru", "", ["Назад к серверу", "Вернуться к каналам", "Друзья", "Личные сообщения+"], "Найти беседу"],
  ])("in %s with server %j", (language, serverName, texts, search) => {
    setLanguage(language);
    const view = createDmSidebar({
      conversations: [{ ...row, unread: false, active: false }],
      onSelectConversation: () => {},
      onCloseDm: () => {},
      onNewDm: () => {},
      onBack: () => {},
      onFriendsClick: () => {},
      serverName,
    });
    view.mount(document.body);
    const text = (selector: string) => document.querySelector(selector)?.textContent;
    expect([
      text(".dm-back-title"),
      text(".dm-back-subtitle"),
      text(".dm-nav-item"),
      text(".dm-section-label"),
    ]).toEqual(texts);
    expect(document.querySelector<HTMLInputElement>(".dm-search")?.placeholder).toBe(search);
    expect(document.querySelector<HTMLElement>(".dm-close")?.title).toBe(
      language === "ru" ? "Закрыть беседу" : "Close DM",
    );
    view.destroy();
  });
});
