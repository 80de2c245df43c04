// The full list of direct conversations: back to the server, a filter, and
// one row per conversation with its status, unread dot and close button.
import { createEl } from "../../base/dom";
import type { View } from "../../base/view";
import { createIcon } from "../../presentation/icons";
import { statusColor } from "../moderation/badges";

export interface ConversationRow {
  userId: number;
  username: string;
  avatar: string | null;
  status: string;
  lastMessage: string;
  timestamp: string | null;
  unread: boolean;
  active: boolean;
  avatarColor?: string;
}

export interface DmSidebarOptions {
  conversations: readonly ConversationRow[];
  onSelectConversation: (userId: number) => void;
  onCloseDm: (userId: number) => void;
  onNewDm: () => void;
  onBack?: () => void;
  serverName?: string;
  friendsActive?: boolean;
  onFriendsClick?: () => void;
  /** The filter text, kept by the owner across rebuilds. */
  query?: string;
  onQueryChange?: (query: string) => void;
}

/** Unread conversations first, otherwise as given. */
export function orderConversations(rows: readonly ConversationRow[]): ConversationRow[] {
  return [...rows.filter((r) => r.unread), ...rows.filter((r) => !r.unread)];
}

function avatar(row: ConversationRow): HTMLElement {
  const box = createEl("div", { class: "dm-avatar" });
  if (row.avatar) box.appendChild(createEl("img", { src: row.avatar, alt: "" }));
  else {
    box.textContent = (row.username[0] ?? "?").toUpperCase();
    box.style.background = row.avatarColor ?? "#5865F2";
  }
  const dot = createEl("span", { class: "dm-status", title: row.status });
  dot.style.background = statusColor(row.status);
  box.appendChild(dot);
  return box;
}

export function createDmSidebar(o: DmSidebarOptions): View {
  const element = createEl("div", { class: "channel-sidebar dm-sidebar", "data-testid": "channel-sidebar" });
  if (o.onBack) {
    const back = createEl("div", {
      class: "dm-back-header",
      "data-testid": "dm-back-header",
      role: "button",
      tabindex: 0,
    });
    const arrow = createEl("span", { class: "dm-back-arrow" }, "←");
    const info = createEl("div", { class: "dm-back-info" });
    info.append(
      createEl("span", { class: "dm-back-title" }, `Back to ${o.serverName || "Server"}`),
      createEl("span", { class: "dm-back-subtitle" }, "Return to channels"),
    );
    back.append(arrow, info);
    back.addEventListener("click", () => o.onBack?.());
    element.appendChild(back);
  }
  const top = createEl("div", { class: "dm-sidebar-header" });
  const search = createEl("input", {
    class: "dm-search",
    placeholder: "Find a conversation",
    "aria-label": "Find a conversation",
    "data-testid": "dm-search",
  });
  top.appendChild(search);
  element.appendChild(top);
  // Without a friends view there is nothing for the entry to open, so it is left out.
  if (o.onFriendsClick) {
    const friends = createEl("div", { class: o.friendsActive ? "dm-nav-item active" : "dm-nav-item", role: "button" });
    friends.append(createIcon("users", 18), createEl("span", {}, "Friends"));
    friends.addEventListener("click", () => o.onFriendsClick?.());
    element.appendChild(friends);
  }
  const label = createEl("div", { class: "dm-section-label" }, "Direct Messages");
  const add = createEl("button", { class: "dm-add", type: "button", title: "New DM", "data-testid": "dm-add" }, "+");
  add.addEventListener("click", () => o.onNewDm());
  label.appendChild(add);
  const list = createEl("div", { class: "dm-item-list" });
  element.append(label, list);

  const rows = orderConversations(o.conversations).map((c) => {
    const row = createEl("div", {
      class: c.active ? "dm-item active" : "dm-item",
      "data-user-id": c.userId,
      "data-testid": "dm-item",
      role: "button",
      tabindex: 0,
    });
    const close = createEl("button", {
      class: "dm-close",
      type: "button",
      title: "Close DM",
      "aria-label": "Close DM",
      "data-testid": "dm-close",
    });
    close.appendChild(createIcon("x", 14));
    close.addEventListener("click", (e) => {
      e.stopPropagation();
      o.onCloseDm(c.userId);
    });
    row.append(avatar(c), createEl("span", { class: "dm-name" }, c.username), close);
    if (c.unread) row.appendChild(createEl("span", { class: "dm-unread" }));
    const select = (): void => {
      for (const r of list.querySelectorAll(".dm-item.active")) r.classList.remove("active");
      row.classList.add("active");
      o.onSelectConversation(c.userId);
    };
    row.addEventListener("click", select);
    row.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        select();
      }
    });
    return { row, name: c.username.toLowerCase() };
  });
  list.append(...rows.map((r) => r.row));
  const filter = (): void => {
    const q = search.value.trim().toLowerCase();
    for (const r of rows) r.row.style.display = q === "" || r.name.includes(q) ? "" : "none";
  };
  search.value = o.query ?? "";
  filter();
  search.addEventListener("input", () => {
    filter();
    o.onQueryChange?.(search.value);
  });

  return {
    mount(container) {
      container.appendChild(element);
    },
    destroy() {
      element.remove();
    },
  };
}
