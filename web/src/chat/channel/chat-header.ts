// The bar above the messages: channel mark, name, topic and the tools.
import { createEl } from "../../base/dom";
import { createIcon } from "../../presentation/icons";

export interface ChatHeaderRefs {
  hashEl: HTMLElement;
  nameEl: HTMLElement;
  topicEl: HTMLElement;
}

export function createChatHeader(options: {
  onTogglePins: () => void;
  onToggleMembers: () => void;
  onSearchFocus?: () => void;
}): {
  element: HTMLElement;
  refs: ChatHeaderRefs;
} {
  const element = createEl("div", { class: "chat-header", "data-testid": "chat-header" });
  const hashEl = createEl("span", { class: "ch-hash" }, "#");
  const nameEl = createEl("span", { class: "ch-name", "data-testid": "chat-header-name" }, "general");
  const topicEl = createEl("span", { class: "ch-topic" });
  const tools = createEl("div", { class: "ch-tools" });
  const search = createEl("input", { class: "search-input", placeholder: "Search...", "data-testid": "search-input" });
  if (options.onSearchFocus) {
    search.addEventListener("focus", () => {
      options.onSearchFocus!();
      search.blur();
    });
  }
  const pins = createEl("button", {
    class: "pin-btn",
    title: "Pins",
    "aria-label": "Pins",
    "data-testid": "pin-btn",
    type: "button",
  });
  pins.append(createIcon("pin", 18));
  pins.addEventListener("click", options.onTogglePins);
  const members = createEl("button", {
    class: "pin-btn members-btn",
    title: "Members",
    "aria-label": "Toggle member list",
    "data-testid": "members-btn",
    type: "button",
  });
  members.append(createIcon("users", 18));
  members.addEventListener("click", options.onToggleMembers);
  tools.append(search, pins, members);
  element.append(hashEl, nameEl, createEl("span", { class: "ch-divider" }), topicEl, tools);
  return { element, refs: { hashEl, nameEl, topicEl } };
}
