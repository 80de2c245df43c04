// The member list of the right panel: online, offline and banned sections,
// grouped by role, with the owner's crown.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import { createKeyedList } from "../../base/keyed-list";
import { PRESENCE_SPACING_MS, spacedUpdater, type View } from "../../base/view";
import { membersStore, type Member } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore, shownServerOwner } from "../../link/stores/servers";
import {
  bodyKey,
  MemberListModel,
  sectionOf,
  type BodyEntry,
  type MemberEntry,
  type MemberMove,
  type Part,
} from "./member-list-model";
import { sectionRow, skeletonRows, type RowContext, type SectionRows } from "./member-rows";
import { closeUserPopup } from "./user-popup";
import type { MemberListOptions } from "./member-list-options";

export type { MemberListOptions } from "./member-list-options";

export function createMemberList(options: MemberListOptions): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "member-list", "data-testid": "member-list" });
  const model = new MemberListModel();
  const ctx: RowContext = {
    options,
    scope,
    expanded: { online: true, offline: false, banned: false },
    sectionRows: new Map(),
    sectionTitles: new Map(),
  };

  const parts = createKeyedList<Part>(
    element,
    {
      key: (part) => (part.kind === "section" ? part.key : part.kind),
      create(part) {
        if (part.kind === "skeleton") return { element: skeletonRows() };
        if (part.kind === "section") return sectionRow(ctx, part);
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

  // Members whose change leaves every group and count as it was are patched in
  // their own row, and a status change between online and offline moves one row
  // (and its group's heading and the section titles); anything else is drawn in full.
  function patchMembers(members: ReadonlyMap<number, Member>): boolean {
    const changes = model.changes(members);
    if (changes === null) return false;
    const patches: [SectionRows, MemberEntry][] = [];
    for (const change of changes) {
      if (change.kind !== "patch") continue;
      const rows = ctx.sectionRows.get(sectionOf(change.entry.member));
      if (!rows?.has(change.entry.member.id)) return false;
      patches.push([rows, change.entry]);
    }
    for (const [rows, entry] of patches) rows.patch(entry);
    // A burst of moves writes each count once: the headings' last values, and the
    // titles of the last move (which hold every count).
    const headings = new Map<SectionRows, Map<string, BodyEntry>>();
    let titles: MemberMove["titles"] | null = null;
    for (const change of changes) {
      if (change.kind !== "move") continue;
      const move = model.move(change);
      if (!move || !applyMove(move, headings)) {
        model.invalidate();
        return false;
      }
      titles = move.titles;
    }
    for (const [rows, byKey] of headings) for (const heading of byKey.values()) rows.patch(heading);
    if (titles)
      for (const key of ["online", "offline"] as const) {
        const title = ctx.sectionTitles.get(key);
        if (title && title.textContent !== titles[key]) setText(title, titles[key]);
      }
    model.applied(members, changes);
    return true;
  }

  function applyMove(move: MemberMove, headings: Map<SectionRows, Map<string, BodyEntry>>): boolean {
    const from = ctx.sectionRows.get(move.from);
    const to = ctx.sectionRows.get(move.to);
    if (!from || !to || !from.has(move.entry.member.id)) return false;
    const later = (rows: SectionRows, heading: BodyEntry): void => {
      const byKey = headings.get(rows) ?? new Map<string, BodyEntry>();
      byKey.set(String(bodyKey(heading)), heading);
      headings.set(rows, byKey);
    };
    const row = from.take(move.entry.member.id);
    const left = bodyKey({ kind: "heading", group: move.joinedHeading.group, text: "" });
    if (move.leftHeading === null) {
      from.remove(left);
      headings.get(from)?.delete(String(left));
    } else later(from, move.leftHeading);
    if (move.joinedIsNew) {
      if (!to.insert(move.joinedHeading, move.before)) return false;
    } else later(to, move.joinedHeading);
    return to.insert(move.entry, move.before, row);
  }

  const render = (): void => {
    const members = membersStore.getState().members;
    if (patchMembers(members)) return;
    parts.update(model.draw(members));
  };
  const update = spacedUpdater(scope, render, PRESENCE_SPACING_MS);
  const updateAll = (): void => {
    model.invalidate();
    update.now();
  };

  return {
    mount(container) {
      container.appendChild(element);
      render();
      // Presence comes in bursts on a large server.
      scope.onStoreChange(membersStore, (s) => s.members, update.soon);
      // Of the servers, only which one is shown and its owner (the crown) change the list.
      scope.onStoreChange(serversStore, shownServerOwner, updateAll);
      scope.onStoreChange(serverRolesStore, (s) => s.roles, updateAll);
    },
    destroy() {
      closeUserPopup();
      scope.destroy();
      element.remove();
    },
  };
}
