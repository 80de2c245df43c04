// The bar above the messages: channel mark, name, topic and the tools.
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { button } from "../../presentation/setting-rows";

/** Where the focus goes back to when the search closes. */
export interface FocusReturn {
  readonly isConnected: boolean;
  focus(): void;
}

export interface ChatHeaderRefs {
  hashEl: HTMLElement;
  nameEl: HTMLElement;
  topicEl: HTMLElement;
}

export function createChatHeader(options: {
  onTogglePins: () => void;
  onToggleMembers: () => void;
  /** The field only opens the search; `back` puts the focus on the field again without opening it. */
  onSearchFocus?: (back: FocusReturn) => void;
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
  const onSearchFocus = options.onSearchFocus;
  if (onSearchFocus) {
    // The search hands the focus back to the field itself, quietly: the next Tab goes
    // on to the tools, and Enter or a click opens the search again.
    let quiet = false;
    const back: FocusReturn = {
      get isConnected() {
        return search.isConnected;
      },
      focus() {
        quiet = true;
        search.focus();
        quiet = false;
      },
    };
    const open = (): void => {
      // Blurred first, so the search does not take the field for its opener.
      search.blur();
      onSearchFocus(back);
    };
    search.addEventListener("focus", () => {
      if (!quiet) open();
    });
    search.addEventListener("click", open);
    search.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      open();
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
