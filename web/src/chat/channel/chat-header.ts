// The bar above the messages: channel mark, name, topic and the tools.
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { button } from "../../presentation/setting-rows";

export interface ChatHeaderRefs {
  hashEl: HTMLElement;
  nameEl: HTMLElement;
  topicEl: HTMLElement;
}

export function createChatHeader(options: {
  onTogglePins: () => void;
  onToggleMembers: () => void;
  /** The field only opens the search: `from` is what had the focus before it, to have it back. */
  onSearchFocus?: (from: HTMLElement | null) => void;
}): {
  element: HTMLElement;
  refs: ChatHeaderRefs;
  /** Writes the tools' texts again in the active language. */
  relabel(): void;
} {
  const element = createEl("div", { class: "chat-header", "data-testid": "chat-header" });
  const hashEl = createEl("span", { class: "ch-hash" }, "#");
  const nameEl = createEl("span", { class: "ch-name", "data-testid": "chat-header-name", dir: "auto" }, "general");
  const topicEl = createEl("span", { class: "ch-topic" });
  const tools = createEl("div", { class: "ch-tools" });
  const search = createEl("input", { class: "search-input", "data-testid": "search-input" });
  if (options.onSearchFocus) {
    search.addEventListener("focus", (e) => {
      const from = e.relatedTarget instanceof HTMLElement ? e.relatedTarget : null;
      // Blurred first, so the search does not take the field for its opener and open again on its way back.
      search.blur();
      options.onSearchFocus!(from);
    });
  }
  const pins = button({ class: "pin-btn", "data-testid": "pin-btn" }, createIcon("pin", 18));
  pins.addEventListener("click", options.onTogglePins);
  const members = button({ class: "pin-btn members-btn", "data-testid": "members-btn" }, createIcon("users", 18));
  members.addEventListener("click", options.onToggleMembers);
  const relabel = (): void => {
    search.placeholder = translate("msg.header.search_placeholder");
    pins.title = translate("msg.header.pins");
    pins.setAttribute("aria-label", pins.title);
    members.title = translate("msg.header.members_title");
    members.setAttribute("aria-label", translate("msg.header.members_aria"));
  };
  relabel();
  tools.append(search, pins, members);
  element.append(hashEl, nameEl, createEl("span", { class: "ch-divider" }), topicEl, tools);
  return { element, refs: { hashEl, nameEl, topicEl }, relabel };
}
