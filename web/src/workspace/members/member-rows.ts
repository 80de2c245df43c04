// The rows of the member list: a member, a role heading, a section with its
// keyed rows, and the skeleton shown while the members load.
import { inkOn } from "../../presentation/avatar";
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createKeyedList, PANEL_CHUNK_ROWS, type KeyedList, type ListKey, type ListRow } from "../../base/keyed-list";
import { ownUserId } from "../../link/stores/auth";
import type { Member } from "../../link/stores/members";
import { translate } from "../../presentation/i18n";
import { nameColour } from "../../presentation/legible-colour";
import { statusColor, statusLabel } from "../../presentation/presence";
import { closeModerationMenus } from "../moderation/moderation";
import {
  bodyKey,
  type BodyEntry,
  type MemberEntry,
  type Part,
  type SectionEntry,
  type SectionKey,
} from "./member-list-model";
import type { MemberListOptions } from "./member-list-options";
import { closeUserPopup, showUserPopup } from "./user-popup";

const SKELETON_WIDTHS = ["medium", "long", "short", "medium", "long"];

/** What the rows of one list share. */
export interface RowContext {
  options: MemberListOptions;
  /** The list's scope: moderation menus end with it. */
  scope: CleanupScope;
  expanded: Record<SectionKey, boolean>;
  /** Each section's rows by member id, for the one-row patches. */
  sectionRows: Map<SectionKey, SectionRows>;
  /** Each section's title, for the counts a move changes. */
  sectionTitles: Map<SectionKey, HTMLElement>;
}

/**
 * One section's rows as the one-row patches and moves see them, whether its rows
 * are built yet or not: a collapsed section builds them when it is first shown.
 */
export interface SectionRows {
  has(key: ListKey): boolean;
  /** Gives the row of the entry's key its new value. */
  patch(entry: BodyEntry): void;
  /**
   * Adds an entry before the row of `before` (at the end for null); false when its key is there or `before` is not.
   * A row taken from another section moves here, patched, when this one's rows are built.
   */
  insert(entry: BodyEntry, before: ListKey | null, row?: ListRow<BodyEntry>): boolean;
  remove(key: ListKey): void;
  /** Takes the row of a key out (none while the rows are not built), for another section to insert. */
  take(key: ListKey): ListRow<BodyEntry> | undefined;
}

// Each section's rows are kept by member id; a status change patches the row's
// dot in place (no new element to style and lay out), a move to the other section
// takes the same row along, and the keyed list builds a row again only when its
// name, colour or crown changed.
function memberRow(ctx: RowContext, entry: MemberEntry): ListRow<BodyEntry> {
  const holder = { current: entry.member };
  const { item, dot } = buildRow(ctx, holder, entry.colour, entry.owner);
  return {
    element: item,
    update: (next) => {
      if (next.kind !== "member") return;
      const shown = holder.current;
      holder.current = next.member;
      if (next.member.status !== shown.status) showStatus(dot, next.member.status);
    },
  };
}

function showStatus(dot: HTMLElement, status: Member["status"]): void {
  dot.title = statusLabel(status);
  dot.setAttribute("aria-label", dot.title);
  dot.style.background = statusColor(status);
}

function buildRow(
  { options, scope }: RowContext,
  holder: { current: Member },
  colour: string,
  owner: boolean,
): { item: HTMLElement; dot: HTMLElement } {
  const member = holder.current;
  const item = createEl("div", {
    class: "member-item",
    "data-testid": `member-${member.id}`,
    role: "button",
    tabindex: 0,
  });
  const avatar = createEl("div", { class: "mi-avatar" }, (member.username[0] ?? "?").toUpperCase());
  avatar.style.background = colour;
  avatar.style.color = inkOn(colour);
  const dot = createEl("span", { class: "mi-status" });
  showStatus(dot, member.status);
  avatar.appendChild(dot);
  const name = createEl("span", { class: "mi-name", dir: "auto" }, member.username);
  name.style.color = nameColour(colour);
  item.append(avatar, name);
  if (owner) {
    const label = translate("members.crown.title");
    item.appendChild(
      createEl(
        "span",
        {
          class: "mi-owner-crown",
          title: label,
          "aria-label": label,
          "data-testid": `member-owner-crown-${member.id}`,
        },
        "👑",
      ),
    );
  }
  item.addEventListener("click", () => {
    closeModerationMenus();
    showUserPopup(holder.current, item, options.onSendDm, scope.signal);
  });
  item.addEventListener("contextmenu", (e) => {
    if (holder.current.id === ownUserId() || !options.onModerate) return;
    e.preventDefault();
    closeUserPopup();
    options.onModerate(holder.current, e.clientX, e.clientY, scope.signal);
  });
  return { item, dot };
}

function bodyRow(ctx: RowContext, entry: BodyEntry): ListRow<BodyEntry> {
  if (entry.kind === "member") return memberRow(ctx, entry);
  const heading = createEl("div", { class: "member-role-group" }, entry.text);
  return {
    element: heading,
    update(next) {
      // Each move in a burst patches its two headings: only a changed count is written.
      if (next.kind === "heading" && heading.textContent !== next.text) setText(heading, next.text);
    },
  };
}

export function sectionRow(ctx: RowContext, entry: SectionEntry): ListRow<Part> {
  const { expanded, sectionRows, sectionTitles } = ctx;
  const key = entry.key;
  const box = createEl("div", {
    class: key === "banned" ? "mp-section mp-section--banned" : "mp-section",
    "data-testid": `member-section-${key}`,
  });
  const head = createEl("div", { class: "mp-section-header", role: "button" });
  const arrow = createEl("span", { class: "mp-section-arrow" }, expanded[key] ? "▼" : "▶");
  const title = createEl("span", {}, entry.title);
  head.append(arrow, title);
  const body = createEl("div", { class: "mp-section-body" });
  body.style.display = !expanded[key] ? "none" : "";
  const rows = lazySectionRows(ctx, body, entry.rows);
  if (expanded[key]) rows.build();
  head.addEventListener("click", () => {
    expanded[key] = !expanded[key];
    if (expanded[key]) rows.build();
    body.style.display = !expanded[key] ? "none" : "";
    arrow.textContent = expanded[key] ? "▼" : "▶";
  });
  box.append(head, body);
  sectionRows.set(key, rows);
  sectionTitles.set(key, title);
  return {
    element: box,
    update(next) {
      if (next.kind !== "section") return;
      setText(title, next.title);
      rows.update(next.rows);
    },
    destroy: () => {
      sectionRows.delete(key);
      sectionTitles.delete(key);
      rows.destroy();
    },
  };
}

/**
 * A section's rows, kept as entries until `build` (the section is first shown)
 * and in a keyed list from then on: thousands of offline members cost no
 * element while their section stays collapsed.
 */
function lazySectionRows(
  ctx: RowContext,
  body: HTMLElement,
  initial: readonly BodyEntry[],
): SectionRows & { build(): void; update(items: readonly BodyEntry[]): void; destroy(): void } {
  let list: KeyedList<BodyEntry> | null = null;
  let order: ListKey[] = [];
  let entries = new Map<ListKey, BodyEntry>();
  const keep = (items: readonly BodyEntry[]): void => {
    order = [];
    entries = new Map();
    for (const item of items) {
      const key = bodyKey(item);
      if (entries.has(key)) continue;
      entries.set(key, item);
      order.push(key);
    }
  };
  keep(initial);
  return {
    build(): void {
      if (list) return;
      list = createKeyedList<BodyEntry>(body, {
        key: bodyKey,
        create: (e) => bodyRow(ctx, e),
        version: (e) =>
          e.kind === "member" ? `${e.member.username}\n${e.member.banned}\n${e.colour}\n${e.owner}` : "",
        chunks: { size: PANEL_CHUNK_ROWS, className: "list-chunk member-chunk" },
      });
      list.update(order.map((key) => entries.get(key)!));
      order = [];
      entries = new Map();
    },
    update(items: readonly BodyEntry[]): void {
      if (list) list.update(items);
      else keep(items);
    },
    has: (key: ListKey): boolean => (list ? list.row(key) !== undefined : entries.has(key)),
    patch(entry: BodyEntry): void {
      const key = bodyKey(entry);
      if (list) list.row(key)?.update?.(entry);
      else if (entries.has(key)) entries.set(key, entry);
    },
    insert(entry: BodyEntry, before: ListKey | null, row?: ListRow<BodyEntry>): boolean {
      if (list) return list.insert(entry, before, row);
      const key = bodyKey(entry);
      const at = before === null ? order.length : order.indexOf(before);
      if (entries.has(key) || at < 0) return false;
      entries.set(key, entry);
      order.splice(at, 0, key);
      return true;
    },
    remove(key: ListKey): void {
      if (list) return list.remove(key);
      if (!entries.delete(key)) return;
      order.splice(order.indexOf(key), 1);
    },
    take(key: ListKey): ListRow<BodyEntry> | undefined {
      if (list) return list.take(key);
      if (entries.delete(key)) order.splice(order.indexOf(key), 1);
      return undefined;
    },
    destroy(): void {
      list?.destroy();
    },
  };
}

export function skeletonRows(): HTMLElement {
  const box = createEl("div", { class: "skeleton-member-list" });
  for (const width of SKELETON_WIDTHS) {
    const r = createEl("div", { class: "skeleton-member-row" });
    r.append(
      createEl("span", { class: "skeleton-avatar" }),
      createEl("span", { class: `skeleton-line skeleton-line--${width}` }),
    );
    box.appendChild(r);
  }
  return box;
}
