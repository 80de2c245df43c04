// What the member list shows, apart from any element: its parts (total and
// sections) computed from the stores, and which member changes can be patched
// in their own row, or moved between the online and offline sections, instead
// of drawing the whole list.
import { EntryMap } from "../../link/stores/entry-map";
import type { Member } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";
import { translate } from "../../presentation/i18n";
import { getPref } from "../../presentation/prefs";
import { MEMBER_ROLE_BADGE } from "../../presentation/role-badges";
import {
  fallbackGroup,
  FALLBACK_GROUP,
  groupHeading,
  groupMembers,
  groupsOf,
  memberOrder,
  type GroupDefinition,
  type RoleGroup,
} from "./grouping";

export type SectionKey = "online" | "offline" | "banned";
export interface MemberEntry {
  kind: "member";
  member: Member;
  colour: string;
  owner: boolean;
}
export interface HeadingEntry {
  kind: "heading";
  group: string;
  text: string;
}
export type BodyEntry = MemberEntry | HeadingEntry;
export interface SectionEntry {
  kind: "section";
  key: SectionKey;
  title: string;
  rows: BodyEntry[];
}
export type Part = { kind: "skeleton" } | { kind: "total"; text: string } | SectionEntry;

export const sectionOf = (m: Member): SectionKey =>
  m.banned ? "banned" : m.status === "offline" ? "offline" : "online";

export const bodyKey = (e: BodyEntry): number | string => (e.kind === "member" ? e.member.id : `group:${e.group}`);

/** What one changed member needs: a patch of its row, or a move between the online and offline sections. */
export type MemberChange =
  { kind: "patch"; entry: MemberEntry } | { kind: "move"; entry: MemberEntry; from: StatusSection; to: StatusSection };

type StatusSection = "online" | "offline";

/**
 * One member's move from a section to the other, as changes of the two
 * sections' rows: `before` is the row the moved one (after its new heading,
 * when its group is new there) goes in front of, null for the end.
 */
export interface MemberMove {
  from: StatusSection;
  to: StatusSection;
  entry: MemberEntry;
  /** The left group's heading with its new count, or null when the group is gone from that section. */
  leftHeading: HeadingEntry | null;
  /** The joined group's heading with its new count, and whether the section shows it for the first time. */
  joinedHeading: HeadingEntry;
  joinedIsNew: boolean;
  before: number | string | null;
  titles: Record<StatusSection, string>;
}

const sectionTitle = (key: StatusSection, groups: readonly RoleGroup[]): string =>
  translate(key === "online" ? "members.section.online" : "members.section.offline", {
    count: groups.reduce((n, g) => n + g.members.length, 0),
  });
const heading = (group: RoleGroup): HeadingEntry => ({ kind: "heading", group: group.key, text: groupHeading(group) });

export class MemberListModel {
  // The members last drawn, and whether servers or roles changed since.
  private drawn: ReadonlyMap<number, Member> | null = null;
  private drawnEntries = new Map<number, MemberEntry>();
  private everything = true;
  // The online and offline sections' groups as drawn, each in the order it shows
  // its members (role rank, then their order in the store), so that a move finds
  // its place without sorting everyone again.
  private groups: Record<StatusSection, RoleGroup[]> = { online: [], offline: [] };
  private definitions = new Map<string, { index: number; definition: GroupDefinition }>();
  private position = new Map<number, number>();
  // The full drawing's order, so a moved member lands where a drawing puts it.
  private readonly order = memberOrder((m) => this.position.get(m.id) ?? Number.MAX_SAFE_INTEGER);

  /** Servers or roles changed: the next drawing is a full one. */
  invalidate(): void {
    this.everything = true;
  }

  /**
   * What each changed member needs when no change alters anything but its row
   * or (for a status change) moves it between the online and offline sections;
   * null when the list must be drawn in full.
   */
  changes(members: ReadonlyMap<number, Member>): MemberChange[] | null {
    if (this.everything || this.drawn === null || !(members instanceof EntryMap)) return null;
    const changed = members.changedKeys(this.drawn);
    if (changed === null) return null;
    const result: MemberChange[] = [];
    for (const id of changed) {
      const before = this.drawnEntries.get(id);
      const after = members.get(id);
      if (!before || !after) return null;
      const was = before.member;
      if (after.role !== was.role || after.username !== was.username) return null;
      const entry = { ...before, member: after };
      const from = sectionOf(was);
      const to = sectionOf(after);
      if (from === to) result.push({ kind: "patch", entry });
      else if (from !== "banned" && to !== "banned") result.push({ kind: "move", entry, from, to });
      else return null;
    }
    return result;
  }

  /** Takes a move into the drawn groups and says how the rows follow; null when the member is not where it was drawn. */
  move(change: Extract<MemberChange, { kind: "move" }>): MemberMove | null {
    const { entry, from, to } = change;
    const member = entry.member;
    const key = this.definitions.has(member.role.toLowerCase()) ? member.role.toLowerCase() : FALLBACK_GROUP;
    const source = this.groups[from];
    const left = source.findIndex((g) => g.key === key);
    const at = left < 0 ? -1 : this.indexIn(source[left].members, member);
    if (at < 0 || source[left].members[at].id !== member.id) return null;
    const leftGroup = source[left];
    leftGroup.members.splice(at, 1);
    if (leftGroup.members.length === 0) source.splice(left, 1);

    const target = this.groups[to];
    let joined = target.findIndex((g) => g.key === key);
    const joinedIsNew = joined < 0;
    if (joinedIsNew) {
      const rank = this.definitions.get(key)!.index;
      joined = target.findIndex((g) => this.definitions.get(g.key)!.index > rank);
      if (joined < 0) joined = target.length;
      target.splice(joined, 0, { ...this.definitions.get(key)!.definition, members: [] });
    }
    const group = target[joined];
    const place = this.indexIn(group.members, member);
    group.members.splice(place, 0, member);
    const nextMember: Member | undefined = group.members[place + 1];
    const nextGroup: RoleGroup | undefined = target[joined + 1];
    const before = nextMember ? nextMember.id : nextGroup ? bodyKey(heading(nextGroup)) : null;
    return {
      from,
      to,
      entry,
      leftHeading: leftGroup.members.length === 0 ? null : heading(leftGroup),
      joinedHeading: heading(group),
      joinedIsNew,
      before,
      titles: {
        online: sectionTitle("online", this.groups.online),
        offline: sectionTitle("offline", this.groups.offline),
      },
    };
  }

  /** The changes were applied: `members` is what is shown. */
  applied(members: ReadonlyMap<number, Member>, changes: readonly MemberChange[]): void {
    for (const { entry } of changes) this.drawnEntries.set(entry.member.id, entry);
    this.drawn = members;
  }

  // Where `member` stands in a group's order: at the first member after it.
  private indexIn(list: readonly Member[], member: Member): number {
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (this.order(list[mid], member) >= 0) high = mid;
      else low = mid + 1;
    }
    return low;
  }

  /** The parts of a full drawing of `members`, remembered as drawn. */
  draw(members: ReadonlyMap<number, Member>): Part[] {
    this.everything = false;
    this.drawn = members;
    this.drawnEntries = new Map();
    this.groups = { online: [], offline: [] };
    if (members.size === 0) return [{ kind: "skeleton" }];
    const { servers, activeServerId } = serversStore.getState();
    const ownerId = servers.find((s) => s.id === activeServerId)?.ownerUserId ?? null;
    const roleState = serverRolesStore.getState();
    const roles = roleState.serverId === activeServerId ? roleState.roles : [];
    this.position = new Map();
    for (const id of members.keys()) this.position.set(id, this.position.size);
    const sections = groupMembers(members.values(), roles, this.order);
    this.groups = { online: sections.online, offline: sections.offline };
    this.definitions = new Map();
    for (const definition of [...groupsOf(roles), fallbackGroup()])
      if (!this.definitions.has(definition.key))
        this.definitions.set(definition.key, { index: this.definitions.size, definition });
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
    const roleColors = getPref("roleColors");
    for (const group of groups) {
      rows.push(heading(group));
      // The group's colour is each member's own colour (the one chat shows them in).
      const colour = roleColors ? group.colour : MEMBER_ROLE_BADGE.colorVar;
      for (const member of group.members)
        rows.push(this.entry({ kind: "member", member, colour, owner: ownerId === member.id }));
    }
    return rows;
  }

  private entry(entry: MemberEntry): MemberEntry {
    this.drawnEntries.set(entry.member.id, entry);
    return entry;
  }
}
