// The member list of the right panel: online, offline and banned sections,
// grouped by role, with the owner's crown.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createKeyedList, type KeyedList, type ListRow } from "../../base/keyed-list";
import { frameUpdater, type View } from "../../base/view";
import { ownUserId } from "../../link/stores/auth";
import { EntryMap } from "../../link/stores/entry-map";
import { membersStore, type Member } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";
import { translate } from "../../presentation/i18n";
import { statusColor } from "../moderation/badges";
import { closeModerationMenus } from "../moderation/moderation";
import { groupHeading, groupMembers, type RoleGroup } from "./grouping";
import { closeUserPopup, showUserPopup } from "./user-popup";

export interface MemberListOptions {
  onSendDm?: (userId: number) => void;
  /** Opens moderation for a member at the pointer; absent, a right click does nothing. */
  onModerate?: (member: Member, x: number, y: number, signal: AbortSignal) => void;
}

const SKELETON_WIDTHS = ["medium", "long", "short", "medium", "long"];

type SectionKey = "online" | "offline" | "banned";
interface MemberEntry {
  kind: "member";
  member: Member;
  colour: string;
  owner: boolean;
}
type BodyEntry = MemberEntry | { kind: "heading"; group: string; text: string };
interface SectionEntry {
  kind: "section";
  key: SectionKey;
  title: string;
  rows: BodyEntry[];
}
type Part = { kind: "skeleton" } | { kind: "total"; text: string } | SectionEntry;

export function createMemberList(options: MemberListOptions): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "member-list", "data-testid": "member-list" });
  const expanded: Record<SectionKey, boolean> = { online: true, offline: false, banned: false };

  // Each section's rows are kept by member id and built again, in their place,
  // only when what they show changed: a presence change redraws one row, not the
  // thousand around it.
  function memberRow(entry: MemberEntry): ListRow<BodyEntry> {
    const holder = { current: entry.member };
    let item = buildRow(holder, entry.colour, entry.owner);
    return {
      get element() {
        return item;
      },
      update: (next) => {
        if (next.kind !== "member") return;
        const shown = holder.current;
        holder.current = next.member;
        if (next.member.status === shown.status) return;
        const built = buildRow(holder, next.colour, next.owner);
        item.replaceWith(built);
        item = built;
      },
    };
  }

  function buildRow(holder: { current: Member }, colour: string, owner: boolean): HTMLElement {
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

  function bodyRow(entry: BodyEntry): ListRow<BodyEntry> {
    if (entry.kind === "member") return memberRow(entry);
    const heading = createEl("div", { class: "member-role-group" }, entry.text);
    return {
      element: heading,
      update(next) {
        if (next.kind === "heading") setText(heading, next.text);
      },
    };
  }

  // Each section's rows by member id, for the one-row patches of `patchMembers`.
  const sectionRows = new Map<SectionKey, KeyedList<BodyEntry>>();

  function section(entry: SectionEntry): ListRow<Part> {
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
      key: (e) => (e.kind === "member" ? e.member.id : `group:${e.group}`),
      create: bodyRow,
      version: (e) => (e.kind === "member" ? `${e.member.username}\n${e.member.banned}\n${e.colour}\n${e.owner}` : ""),
    });
    rows.update(entry.rows);
    sectionRows.set(key, rows);
    return {
      element: box,
      update(next) {
        if (next.kind !== "section") return;
        setText(title, next.title);
        rows.update(next.rows);
      },
      destroy: () => {
        sectionRows.delete(key);
        rows.destroy();
      },
    };
  }

  function skeleton(): HTMLElement {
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

  const parts = createKeyedList<Part>(
    element,
    {
      key: (part) => (part.kind === "section" ? part.key : part.kind),
      create(part) {
        if (part.kind === "skeleton") return { element: skeleton() };
        if (part.kind === "section") return section(part);
        const total = createEl("div", { class: "mp-total-header" }, part.text);
        return {
          element: total,
          update(next) {
            if (next.kind === "total") setText(total, next.text);
          },
        };
      },
    },
    scope,
  );

  function groupRows(groups: RoleGroup[], ownerId: number | null): BodyEntry[] {
    const rows: BodyEntry[] = [];
    for (const group of groups) {
      rows.push({ kind: "heading", group: group.key, text: groupHeading(group) });
      for (const member of group.members) {
        const entry: MemberEntry = { kind: "member", member, colour: group.colour, owner: ownerId === member.id };
        drawnEntries.set(member.id, entry);
        rows.push(entry);
      }
    }
    return rows;
  }

  // The members last drawn, and whether servers or roles changed since.
  let drawn: ReadonlyMap<number, Member> | null = null;
  let drawnEntries = new Map<number, MemberEntry>();
  let everything = true;

  const sectionOf = (m: Member): SectionKey => (m.banned ? "banned" : m.status === "offline" ? "offline" : "online");

  // Members whose change leaves every section, group and count as it was are
  // patched in their own row; anything else is drawn in full.
  function patchMembers(members: ReadonlyMap<number, Member>): boolean {
    if (everything || drawn === null || !(members instanceof EntryMap)) return false;
    const changed = members.changedKeys(drawn);
    if (changed === null) return false;
    const patches: [ListRow<BodyEntry>, MemberEntry][] = [];
    for (const id of changed) {
      const before = drawnEntries.get(id);
      const after = members.get(id);
      if (!before || !after) return false;
      const was = before.member;
      if (after.role !== was.role || after.username !== was.username || sectionOf(after) !== sectionOf(was))
        return false;
      const row = sectionRows.get(sectionOf(after))?.row(id);
      if (!row) return false;
      patches.push([row, { ...before, member: after }]);
    }
    for (const [row, entry] of patches) {
      row.update?.(entry);
      drawnEntries.set(entry.member.id, entry);
    }
    drawn = members;
    return true;
  }

  const render = (): void => {
    const members = membersStore.getState().members;
    if (patchMembers(members)) return;
    everything = false;
    drawn = members;
    drawnEntries = new Map();
    if (members.size === 0) {
      parts.update([{ kind: "skeleton" }]);
      return;
    }
    const { servers, activeServerId } = serversStore.getState();
    const ownerId = servers.find((s) => s.id === activeServerId)?.ownerUserId ?? null;
    const roleState = serverRolesStore.getState();
    const roles = roleState.serverId === activeServerId ? roleState.roles : [];
    const sections = groupMembers(members.values(), roles);
    const next: Part[] = [
      { kind: "total", text: translate("members.total", { count: sections.total }) },
      {
        kind: "section",
        key: "online",
        title: translate("members.section.online", { count: sections.onlineCount }),
        rows: groupRows(sections.online, ownerId),
      },
      {
        kind: "section",
        key: "offline",
        title: translate("members.section.offline", { count: sections.offlineCount }),
        rows: groupRows(sections.offline, ownerId),
      },
    ];
    if (sections.banned.length > 0)
      next.push({
        kind: "section",
        key: "banned",
        title: translate("members.section.banned", { count: sections.banned.length }),
        rows: sections.banned.map((member) => {
          const entry: MemberEntry = {
            kind: "member",
            member,
            colour: "var(--text-faint, #6c727a)",
            owner: ownerId === member.id,
          };
          drawnEntries.set(member.id, entry);
          return entry;
        }),
      });
    parts.update(next);
  };
  const update = frameUpdater(scope, render);
  const updateAll = (): void => {
    everything = true;
    update();
  };

  return {
    mount(container) {
      container.appendChild(element);
      render();
      scope.onStoreChange(membersStore, (s) => s.members, update);
      scope.onStoreChange(serversStore, (s) => s, updateAll);
      scope.onStoreChange(serverRolesStore, (s) => s.roles, updateAll);
    },
    destroy() {
      closeUserPopup();
      scope.destroy();
      element.remove();
    },
  };
}
