import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { getRoleBadge, roleRank } from "../../presentation/role-badges";
import { statusColor, statusLabel } from "../../presentation/presence";
import { formatTime, formatTimestamp, isSameDay, parseTimestamp, shouldGroupMessages } from "../../presentation/dates";
import { serverColour, serverInitials } from "../servers/server-icons";

describe("role badges and status", () => {
  it("matches roles in any case and falls back to member", () => {
    expect(getRoleBadge("ADMIN").colorHex).toBe("#f39c12");
    expect(getRoleBadge("vip").role).toBe("member");
    expect([roleRank("Owner"), roleRank("admin"), roleRank("Moderator"), roleRank("vip")]).toEqual([0, 1, 2, 3]);
  });

  it.each([
    ["online", "var(--green)", "Online"],
    ["dnd", "var(--red)", "Do Not Disturb"],
    ["offline", "var(--text-micro)", "Offline"],
    ["away", "#747f8d", "away"],
    ["constructor", "#747f8d", "constructor"],
  ])("status %s", (status, colour, label) => {
    expect(statusColor(status)).toBe(colour);
    expect(statusLabel(status)).toBe(label);
  });
});

describe("server icons", () => {
  it.each([
    ["", "?"],
    ["   ", "?"],
    ["Game Night", "GN"],
    ["Ёлка Новая", "ЁН"],
    ["ёжик", "ЁЖ"],
    ["zorvane", "ZO"],
    ["x", "X"],
    ["7", "7"],
    ["!!!", "?"],
    ["my Server", "MY"],
  ])("initials of %j are %s", (name, initials) => {
    expect(serverInitials(name)).toBe(initials);
  });

  it("colours servers by id, the default one by the accent", () => {
    expect(serverColour(1)).toContain("--accent");
    expect(serverColour(2)).toBe("hsl(94, 65%, 30%)");
    expect(serverColour(8)).toBe("hsl(16, 65%, 30%)");
  });
});

describe("dates", () => {
  const savedTz = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/Berlin";
  });
  afterAll(() => {
    process.env.TZ = savedTz;
  });

  it.each([
    ["2024-05-01 10:00:00", "2024-05-01T10:00:00.000Z"],
    ["2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00.000Z"],
    ["2024-05-01T10:00:00-05:00", "2024-05-01T15:00:00.000Z"],
    ["2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z"],
  ])("reads %s", (text, iso) => {
    expect(parseTimestamp(text).toISOString()).toBe(iso);
  });

  it("formats local time and checks the local day", () => {
    expect(formatTime("2024-05-01 10:05:00")).toBe("12:05");
    expect(isSameDay("2024-05-01 21:59:00", "2024-05-01 22:01:00")).toBe(false);
  });

  // 31 March 2024 has 23 hours in Berlin: 24 h before midnight is still the 30th.
  const now = new Date("2024-03-31T22:30:00Z"); // 1 April, 00:30 local
  it.each([
    ["2024-03-31T22:10:00Z", "Today at 12:10 AM"],
    ["2024-03-30T23:30:00Z", "Yesterday at 12:30 AM"],
    ["2024-03-30T22:30:00Z", "03/30/2024 11:30 PM"],
    ["2024-03-31T11:00:00Z", "Yesterday at 1:00 PM"],
  ])("across the clock change, %s is %s", (text, expected) => {
    expect(formatTimestamp(text, now)).toBe(expected);
  });

  it.each([
    [1, "2024-05-01 10:00:00", 1, "2024-05-01 10:04:59", false, true],
    [1, "2024-05-01 10:00:00", 1, "2024-05-01 10:05:00", false, false],
    [1, "2024-05-01 10:00:00", 2, "2024-05-01 10:00:01", false, false],
    [1, "2024-05-01 10:00:00", 1, "2024-05-01 10:00:01", true, false],
  ])("groups %s@%s with %s@%s (deleted %s) → %s", (a, ta, b, tb, deleted, expected) => {
    expect(shouldGroupMessages({ user: { id: a }, timestamp: ta }, { user: { id: b }, timestamp: tb, deleted })).toBe(
      expected,
    );
  });
});
