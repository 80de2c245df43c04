// The full list of direct conversations: back to the server, a filter, and
// one row per conversation with its status, unread dot and close button.
import { inkOn } from "../../presentation/avatar";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createKeyedList, type ListRow } from "../../base/keyed-list";
import type { View } from "../../base/view";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { statusColor } from "../../presentation/presence";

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

function avatar(row: ConversationRow): { box: HTMLElement; dot: HTMLElement } {
  const box = createEl("div", { class: "dm-avatar" });
  if (row.avatar) box.appendChild(createEl("img", { src: row.avatar, alt: "" }));
  else {
    box.textContent = (row.username[0] ?? "?").toUpperCase();
    box.style.background = row.avatarColor ?? "#5865F2";
    box.style.color = inkOn(row.avatarColor ?? "#5865F2");
  }
  const dot = createEl("span", { class: "dm-status" });
  box.appendChild(dot);
  return { box, dot };
}

export interface DmSidebar extends View {
  /** Patches the rows to `conversations`; the search field and its caret stay as they are. */
  update(conversations: readonly ConversationRow[]): void;
}

export function createDmSidebar(o: DmSidebarOptions): DmSidebar {
  const scope = new CleanupScope();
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
      createEl(
        "span",
        { class: "dm-back-title" },
        translate("channel_sidebar.dm.back_title", {
          server: o.serverName || translate("channel_sidebar.dm.back_server"),
        }),
      ),
      createEl("span", { class: "dm-back-subtitle" }, translate("channel_sidebar.dm.back_subtitle")),
    );
    back.append(arrow, info);
    scope.onEvent(back, "click", () => o.onBack?.());
    element.appendChild(back);
  }
  const top = createEl("div", { class: "dm-sidebar-header" });
  const search = createEl("input", {
    class: "dm-search",
    placeholder: translate("channel_sidebar.dm.search"),
    "aria-label": translate("channel_sidebar.dm.search"),
    "data-testid": "dm-search",
  });
  top.appendChild(search);
  element.appendChild(top);
  // Without a friends view there is nothing for the entry to open, so it is left out.
  if (o.onFriendsClick) {
    const friends = createEl("div", { class: o.friendsActive ? "dm-nav-item active" : "dm-nav-item", role: "button" });
    friends.append(createIcon("users", 18), createEl("span", {}, translate("channel_sidebar.dm.friends")));
    scope.onEvent(friends, "click", () => o.onFriendsClick?.());
    element.appendChild(friends);
  }
  const label = createEl("div", { class: "dm-section-label" }, translate("channel_sidebar.dm.section"));
  const add = createEl(
    "button",
    { class: "dm-add", type: "button", title: translate("channel_sidebar.dm.new_title"), "data-testid": "dm-add" },
    "+",
  );
  scope.onEvent(add, "click", () => o.onNewDm());
  label.appendChild(add);
  const list = createEl("div", { class: "dm-item-list" });
  element.append(label, list);

  const matches = (c: ConversationRow): boolean => {
    const q = search.value.trim().toLowerCase();
    return q === "" || c.username.toLowerCase().includes(q);
  };
  let shown: readonly ConversationRow[] = [];

  function createRow(c: ConversationRow): ListRow<ConversationRow> {
    const own = scope.child();
    const row = createEl("div", {
      class: "dm-item",
      "data-user-id": c.userId,
      "data-testid": "dm-item",
      role: "button",
      tabindex: 0,
    });
    const close = createEl("button", {
      class: "dm-close",
      type: "button",
      title: translate("channel_sidebar.dm.close"),
      "aria-label": translate("channel_sidebar.dm.close"),
      "data-testid": "dm-close",
    });
    close.appendChild(createIcon("x", 14));
    own.onEvent(close, "click", (e) => {
      e.stopPropagation();
      o.onCloseDm(c.userId);
    });
    const { box, dot } = avatar(c);
    const unread = createEl("span", { class: "dm-unread" });
    row.append(box, createEl("span", { class: "dm-name", dir: "auto" }, c.username), close);
    const select = (): void => {
      for (const r of list.querySelectorAll(".dm-item.active")) r.classList.remove("active");
      row.classList.add("active");
      o.onSelectConversation(c.userId);
    };
    own.onEvent(row, "click", select);
    own.onEvent(row, "keydown", (e) => {
      const key = (e as KeyboardEvent).key;
      if (key === "Enter" || key === " ") {
        e.preventDefault();
        select();
      }
    });
    const patch = (next: ConversationRow): void => {
      row.classList.toggle("active", next.active);
      dot.title = next.status;
      dot.style.background = statusColor(next.status);
      if (next.unread) row.appendChild(unread);
      else unread.remove();
      row.style.display = matches(next) ? "" : "none";
    };
    patch(c);
    return { element: row, update: patch, destroy: () => own.destroy() };
  }

  const rows = createKeyedList<ConversationRow>(
    list,
    {
      key: (c) => c.userId,
      create: createRow,
      // What the row is built from; status, unread and selection are patched.
      version: (c) => `${c.username}\n${c.avatar ?? ""}\n${c.avatarColor ?? ""}`,
    },
    scope,
  );
  const update = (conversations: readonly ConversationRow[]): void => {
    shown = orderConversations(conversations);
    rows.update(shown);
  };
  search.value = o.query ?? "";
  update(o.conversations);
  scope.onEvent(search, "input", () => {
    for (const c of shown) {
      const row = rows.row(c.userId);
      if (row) (row.element as HTMLElement).style.display = matches(c) ? "" : "none";
    }
    o.onQueryChange?.(search.value);
  });

  return {
    mount(container) {
      container.appendChild(element);
    },
    update,
    destroy() {
      scope.destroy();
      element.remove();
    },
  };
}
