// The rows of the member list: a member, a role heading, a section with its
// keyed rows, and the skeleton shown while the members load.
import type { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createKeyedList, type KeyedList, type ListRow } from "../../base/keyed-list";
import { ownUserId } from "../../link/stores/auth";
import type { Member } from "../../link/stores/members";
import { translate } from "../../presentation/i18n";
import { statusColor } from "../moderation/badges";
import { closeModerationMenus } from "../moderation/moderation";
import {
  bodyKey,
  type BodyEntry,
  type MemberEntry,
  type Part,
  type SectionEntry,
  type SectionKey,
} from "./member-entries";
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
  sectionRows: Map<SectionKey, KeyedList<BodyEntry>>;
  /** Each section's title, for the counts a move changes. */
  sectionTitles: Map<SectionKey, HTMLElement>;
}

// Each section's rows are kept by member id and built again, in their place,
// only when what they show changed: a presence change redraws one row, not the
// thousand around it.
function memberRow(ctx: RowContext, entry: MemberEntry): ListRow<BodyEntry> {
  const holder = { current: entry.member };
  let item = buildRow(ctx, holder, entry.colour, entry.owner);
  return {
    get element() {
      return item;
    },
    update: (next) => {
      if (next.kind !== "member") return;
      const shown = holder.current;
      holder.current = next.member;
      if (next.member.status === shown.status) return;
      const built = buildRow(ctx, holder, next.colour, next.owner);
      item.replaceWith(built);
      item = built;
    },
  };
}

function buildRow(
  { options, scope }: RowContext,
  holder: { current: Member },
  colour: string,
  owner: boolean,
): HTMLElement {
  const member = holder.current;
  const item = createEl("div", {
    class: "member-item",
    "data-testid": `member-${member.id}`,
    role: "button",
    tabindex: 0,
  });
  const avatar = createEl("div", { class: "mi-avatar" }, (member.username[0] ?? "?").toUpperCase());
  avatar.style.background = colour;
  const dot = createEl("span", { class: "mi-status", title: member.status, "aria-label": member.status });
  dot.style.background = statusColor(member.status);
  avatar.appendChild(dot);
  const name = createEl("span", { class: "mi-name" }, member.username);
  name.style.color = colour;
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
    showUserPopup(holder.current, item, options.onSendDm);
  });
  item.addEventListener("contextmenu", (e) => {
    if (holder.current.id === ownUserId() || !options.onModerate) return;
    e.preventDefault();
    closeUserPopup();
    options.onModerate(holder.current, e.clientX, e.clientY, scope.signal);
  });
  return item;
}

function bodyRow(ctx: RowContext, entry: BodyEntry): ListRow<BodyEntry> {
  if (entry.kind === "member") return memberRow(ctx, entry);
  const heading = createEl("div", { class: "member-role-group" }, entry.text);
  return {
    element: heading,
    update(next) {
      if (next.kind === "heading") setText(heading, next.text);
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
  head.addEventListener("click", () => {
    expanded[key] = !expanded[key];
    body.style.display = !expanded[key] ? "none" : "";
    arrow.textContent = expanded[key] ? "▼" : "▶";
  });
  box.append(head, body);
  const rows = createKeyedList<BodyEntry>(body, {
    key: bodyKey,
    create: (e) => bodyRow(ctx, e),
    version: (e) => (e.kind === "member" ? `${e.member.username}\n${e.member.banned}\n${e.colour}\n${e.owner}` : ""),
  });
  rows.update(entry.rows);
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
