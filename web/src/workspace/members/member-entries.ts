// What the member list shows, apart from any element: its parts (total and
// sections) computed from the stores, and which member changes can be patched
// in their own row instead of drawing the whole list.
import { EntryMap } from "../../link/stores/entry-map";
import type { Member } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";
import { translate } from "../../presentation/i18n";
import { groupHeading, groupMembers, type RoleGroup } from "./grouping";

export type SectionKey = "online" | "offline" | "banned";
export interface MemberEntry {
  kind: "member";
  member: Member;
  colour: string;
  owner: boolean;
}
export type BodyEntry = MemberEntry | { kind: "heading"; group: string; text: string };
export interface SectionEntry {
  kind: "section";
  key: SectionKey;
  title: string;
  rows: BodyEntry[];
}
export type Part = { kind: "skeleton" } | { kind: "total"; text: string } | SectionEntry;

export const sectionOf = (m: Member): SectionKey =>
  m.banned ? "banned" : m.status === "offline" ? "offline" : "online";

export class MemberListModel {
  // The members last drawn, and whether servers or roles changed since.
  private drawn: ReadonlyMap<number, Member> | null = null;
  private drawnEntries = new Map<number, MemberEntry>();
  private everything = true;

  /** Servers or roles changed: the next drawing is a full one. */
  invalidate(): void {
    this.everything = true;
  }

  /**
   * The new entries of the changed members when each change leaves every
   * section, group and count as it was; null when the list must be drawn in full.
   */
  patches(members: ReadonlyMap<number, Member>): MemberEntry[] | null {
    if (this.everything || this.drawn === null || !(members instanceof EntryMap)) return null;
    const changed = members.changedKeys(this.drawn);
    if (changed === null) return null;
    const entries: MemberEntry[] = [];
    for (const id of changed) {
      const before = this.drawnEntries.get(id);
      const after = members.get(id);
      if (!before || !after) return null;
      const was = before.member;
      if (after.role !== was.role || after.username !== was.username || sectionOf(after) !== sectionOf(was))
        return null;
      entries.push({ ...before, member: after });
    }
    return entries;
  }

  /** The patches were applied: `members` is what is shown. */
  patched(members: ReadonlyMap<number, Member>, entries: readonly MemberEntry[]): void {
    for (const entry of entries) this.drawnEntries.set(entry.member.id, entry);
    this.drawn = members;
  }

  /** The parts of a full drawing of `members`, remembered as drawn. */
  draw(members: ReadonlyMap<number, Member>): Part[] {
    this.everything = false;
    this.drawn = members;
    this.drawnEntries = new Map();
    if (members.size === 0) return [{ kind: "skeleton" }];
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
        rows: this.groupRows(sections.online, ownerId),
      },
      {
        kind: "section",
        key: "offline",
        title: translate("members.section.offline", { count: sections.offlineCount }),
        rows: this.groupRows(sections.offline, ownerId),
      },
    ];
    if (sections.banned.length > 0)
      next.push({
        kind: "section",
        key: "banned",
        title: translate("members.section.banned", { count: sections.banned.length }),
        rows: sections.banned.map((member) =>
          this.entry({ kind: "member", member, colour: "var(--text-faint, #6c727a)", owner: ownerId === member.id }),
        ),
      });
    return next;
  }

  private groupRows(groups: RoleGroup[], ownerId: number | null): BodyEntry[] {
    const rows: BodyEntry[] = [];
    for (const group of groups) {
      rows.push({ kind: "heading", group: group.key, text: groupHeading(group) });
      for (const member of group.members)
        rows.push(this.entry({ kind: "member", member, colour: group.colour, owner: ownerId === member.id }));
    }
    return rows;
  }

  private entry(entry: MemberEntry): MemberEntry {
    this.drawnEntries.set(entry.member.id, entry);
    return entry;
  }
}
