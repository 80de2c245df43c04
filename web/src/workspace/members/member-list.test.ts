import { describe, expect, it, vi } from "vitest";
import { PRESENCE_SPACING_MS } from "../../base/view";
import { setLanguage } from "../../presentation/i18n";
import { membersStore, setMemberBanned, setMembers, setMemberStatus } from "../../link/stores/members";
import type { PresenceStatus } from "../../link/protocol";
import { serversStore, setServers, setServersLoading } from "../../link/stores/servers";
import { testServer } from "../../testing/test-servers";
import { MemberListModel } from "./member-list-model";
import { createMemberList } from "./member-list";

// The list's next render: presence renders keep their spacing, then wait for a frame.
const rendered = () =>
  new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(undefined)), PRESENCE_SPACING_MS));
const wire = (id: number, role: string, status: PresenceStatus, username = `u${id}`) => ({
  id,
  username,
  avatar: null,
  role,
  status,
});
const rowOf = (id: number) => document.querySelector(`[data-testid="member-${id}"]`);
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((el) => el.textContent);

describe("member list", () => {
  it("draws again for a new owner of the shown server, not for the servers' loading flag", async () => {
    const server = (owner: number) => ({ ...testServer(1, owner) });
    setServers([server(2)]);
    setMembers([wire(1, "member", "online"), wire(2, "member", "online")]);
    const list = createMemberList({});
    list.mount(document.body);
    const one = rowOf(1);
    setServersLoading(true);
    serversStore.flush();
    await rendered();
    expect(rowOf(1)).toBe(one);
    setServers([server(1)]);
    serversStore.flush();
    await rendered();
    expect(rowOf(1)).not.toBe(one);
    expect(rowOf(1)!.querySelector('[data-testid="member-owner-crown-1"]')).not.toBeNull();
    list.destroy();
  });

  it("patches only the row whose member changed, in place, and moves rows between sections", async () => {
    setMembers([wire(1, "admin", "online"), wire(2, "member", "online"), wire(3, "member", "online")]);
    const list = createMemberList({});
    list.mount(document.body);
    const [one, two, three] = [rowOf(1), rowOf(2), rowOf(3)];
    const offline = document.querySelector('[data-testid="member-section-offline"]')!;
    offline.querySelector<HTMLElement>(".mp-section-header")!.click();

    setMemberStatus(2, "idle");
    membersStore.flush();
    await rendered();
    expect([rowOf(1), rowOf(2), rowOf(3)]).toEqual([one, two, three]);
    expect(rowOf(2)!.querySelector(".mi-status")!.getAttribute("title")).toBe("Idle");

    setMemberStatus(3, "offline");
    setMemberBanned(1, true);
    membersStore.flush();
    await rendered();
    expect(texts(".mp-section-header span:last-child")).toEqual(["ONLINE — 1", "OFFLINE — 1", "BANNED — 1"]);
    expect(texts(".member-role-group")).toEqual(["MEMBER — 1", "MEMBER — 1"]);
    expect(offline.isConnected).toBe(true);
    expect(offline.querySelector<HTMLElement>(".mp-section-body")!.style.display).toBe("");
    expect(offline.querySelector('[data-testid="member-3"]')).not.toBeNull();
    // Collapsed, as every section but the online one starts: its rows come when it is first shown.
    const banned = document.querySelector('[data-testid="member-section-banned"]')!;
    expect(banned.querySelector('[data-testid="member-1"]')).toBeNull();
    banned.querySelector<HTMLElement>(".mp-section-header")!.click();
    expect(banned.querySelector('[data-testid="member-1"]')).not.toBeNull();

    setMembers([]);
    membersStore.flush();
    await rendered();
    expect(document.querySelector(".member-list")!.children).toHaveLength(1);
    expect(document.querySelector(".skeleton-member-list")).not.toBeNull();
    list.destroy();
  });
});

describe("member list, a move between shown sections", () => {
  it("takes the member's own row along, its dot patched, there and back", async () => {
    setMembers([wire(1, "admin", "online"), wire(2, "member", "online"), wire(3, "member", "offline")]);
    const list = createMemberList({});
    list.mount(document.body);
    const offline = document.querySelector('[data-testid="member-section-offline"]')!;
    offline.querySelector<HTMLElement>(".mp-section-header")!.click();
    const two = rowOf(2);
    for (const [status, section, label] of [
      ["offline", "offline", "Offline"],
      ["dnd", "online", "Do Not Disturb"],
    ] as const) {
      setMemberStatus(2, status);
      membersStore.flush();
      await rendered();
      expect(document.querySelector(`[data-testid="member-section-${section}"] [data-testid="member-2"]`)).toBe(two);
      expect(two!.querySelector(".mi-status")!.getAttribute("title")).toBe(label);
    }
    list.destroy();
  });

  it("names the status dots in the chosen language", () => {
    setLanguage("ru");
    setMembers([wire(1, "member", "online"), wire(2, "member", "dnd")]);
    const list = createMemberList({});
    list.mount(document.body);
    const dot = (id: number) => rowOf(id)!.querySelector(".mi-status")!;
    expect([1, 2].map((id) => [dot(id).getAttribute("title"), dot(id).getAttribute("aria-label")])).toEqual([
      ["В сети", "В сети"],
      ["Не беспокоить", "Не беспокоить"],
    ]);
    list.destroy();
    setLanguage("en");
  });
});

describe("member list, a burst of moves", () => {
  it("writes each section title and role heading once, with the burst's last counts", async () => {
    setMembers([1, 2, 3, 4, 5].map((id) => wire(id, "member", "online")));
    const list = createMemberList({});
    list.mount(document.body);
    const writes = new Map<Node, number>();
    const observer = new MutationObserver((records) => {
      for (const r of records) writes.set(r.target, (writes.get(r.target) ?? 0) + 1);
    });
    const headers = [...document.querySelectorAll(".mp-section-header span:last-child, .member-role-group")];
    for (const el of headers) observer.observe(el, { childList: true });
    for (const id of [2, 3, 4]) setMemberStatus(id, "offline");
    membersStore.flush();
    await rendered();
    observer.takeRecords().forEach((r) => writes.set(r.target, (writes.get(r.target) ?? 0) + 1));
    observer.disconnect();
    expect(texts(".mp-section-header span:last-child")).toEqual(["ONLINE — 2", "OFFLINE — 3"]);
    expect(texts('[data-testid="member-section-online"] .member-role-group')).toEqual(["MEMBER — 2"]);
    expect(headers.map((el) => writes.get(el) ?? 0)).toEqual(headers.map(() => 1));
    list.destroy();
  });
});

describe("member list, the collapsed offline section", () => {
  const offlineRows = () => document.querySelectorAll('[data-testid="member-section-offline"] .member-item').length;
  it("builds its rows when first shown, with the changes made while it was collapsed", async () => {
    setMembers([
      wire(1, "admin", "online"),
      wire(2, "member", "offline"),
      wire(3, "member", "offline"),
      wire(4, "guest", "offline"),
    ]);
    const list = createMemberList({});
    list.mount(document.body);
    expect(offlineRows()).toBe(0);
    expect(texts(".mp-section-header span:last-child")).toEqual(["ONLINE — 1", "OFFLINE — 3"]);

    const draw = vi.spyOn(MemberListModel.prototype, "draw");
    setMemberStatus(2, "online");
    setMemberStatus(1, "offline");
    setMemberStatus(4, "dnd");
    setMemberStatus(4, "offline");
    membersStore.flush();
    await rendered();
    expect(draw).not.toHaveBeenCalled();
    draw.mockRestore();
    expect(offlineRows()).toBe(0);

    const sectionOffline = (root: ParentNode) =>
      root.querySelector<HTMLElement>('[data-testid="member-section-offline"]')!;
    sectionOffline(document).querySelector<HTMLElement>(".mp-section-header")!.click();
    expect(offlineRows()).toBe(3);
    const fresh = document.createElement("div");
    const drawn = createMemberList({});
    drawn.mount(fresh);
    sectionOffline(fresh).querySelector<HTMLElement>(".mp-section-header")!.click();
    expect(document.querySelector(".member-list")!.innerHTML).toBe(fresh.firstElementChild!.innerHTML);
    list.destroy();
    drawn.destroy();
  });
});

describe("member list, a status change between online and offline", () => {
  // Neither the names nor the store's order follow the ids, so a move that sorts
  // by either lands elsewhere than a full drawing puts the member.
  const start = () => [
    wire(1, "admin", "online", "nell"),
    wire(5, "member", "offline", "bea"),
    wire(3, "member", "online", "zed"),
    wire(4, "guest", "offline", "kit"),
    wire(2, "member", "offline", "amy"),
    wire(7, "member", "online", "cy"),
    wire(6, "moderator", "online", "ode"),
  ];
  it.each([
    ["the last of its group leaves the online section", [[6, "offline"]]],
    ["joins its group ahead of one there", [[2, "online"]]],
    ["joins its group at its end", [[5, "online"]]],
    ["starts its group in the online section", [[4, "online"]]],
    [
      "several in one frame, there and back",
      [
        [1, "offline"],
        [2, "idle"],
        [3, "dnd"],
        [1, "online"],
        [3, "offline"],
      ],
    ],
  ] as [string, [number, PresenceStatus][]][])("%s: moves its row, as a full drawing shows it", async (_, changes) => {
    setMembers(start());
    const list = createMemberList({});
    list.mount(document.body);
    const draw = vi.spyOn(MemberListModel.prototype, "draw");
    for (const [id, status] of changes) setMemberStatus(id, status);
    membersStore.flush();
    await rendered();
    expect(draw).not.toHaveBeenCalled();
    draw.mockRestore();
    const patched = document.querySelector(".member-list")!;
    const fresh = document.createElement("div");
    const drawn = createMemberList({});
    drawn.mount(fresh);
    expect(patched.innerHTML).toBe(fresh.firstElementChild!.innerHTML);
    list.destroy();
    drawn.destroy();
  });
});
