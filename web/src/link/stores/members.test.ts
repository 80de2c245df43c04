import { beforeEach, describe, expect, it } from "vitest";
import type { PresenceStatus } from "../protocol";
import {
  addMember,
  membersStore,
  removeMember,
  setMemberBanned,
  setMemberRole,
  setMembers,
  setMemberStatus,
} from "./members";

const wire = (id: number, status: PresenceStatus) => ({ id, username: `u${id}`, avatar: null, role: "member", status });
const join = (id: number) => addMember({ user: { id, username: `u${id}`, avatar: null, role: "member" } });
const counted = () => [...membersStore.getState().members.values()].filter((m) => m.status !== "offline").length;

describe("members, the online count", () => {
  beforeEach(() => setMembers([wire(1, "online"), wire(2, "idle"), wire(3, "offline"), wire(4, "dnd")]));

  it.each([
    ["as listed", () => undefined, 3],
    ["online to offline", () => setMemberStatus(1, "offline"), 2],
    ["offline to idle", () => setMemberStatus(3, "idle"), 4],
    ["between two online statuses", () => setMemberStatus(2, "dnd"), 3],
    ["an unknown member's presence", () => setMemberStatus(9, "online"), 3],
    ["a join", () => join(9), 4],
    ["an offline member joining again", () => join(3), 4],
    ["an online member joining again", () => join(1), 3],
    ["an online member leaving", () => removeMember(2), 2],
    ["an offline member leaving", () => removeMember(3), 3],
    ["an unknown member leaving", () => removeMember(9), 3],
    ["a ban and a role change", () => (setMemberBanned(1, true), setMemberRole(4, "admin")), 3],
    ["a new list", () => setMembers([wire(7, "offline"), wire(8, "online")]), 1],
  ])("%s", (_, change, expected) => {
    change();
    expect(membersStore.getState().onlineCount).toBe(expected);
    expect(counted()).toBe(expected);
  });

  it("stays right across a run of presence changes, joins and leaves", () => {
    const statuses: PresenceStatus[] = ["online", "idle", "offline", "dnd"];
    for (let i = 0; i < 200; i++) {
      const id = 1 + ((i * 7) % 13);
      if (i % 11 === 0) join(id);
      else if (i % 17 === 0) removeMember(id);
      else setMemberStatus(id, statuses[i % statuses.length]);
      expect(membersStore.getState().onlineCount).toBe(counted());
    }
  });
});
