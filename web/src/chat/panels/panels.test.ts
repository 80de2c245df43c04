import { describe, expect, it, vi } from "vitest";
import * as v from "valibot";
import { inviteRecord } from "../../link/wire/answers";
import { userClick } from "../../testing/user-click";
import { setToastHandler, clearToastHandler } from "../../base/toast";
import { channelsStore, setChannels } from "../../link/stores/channels";
import { createInvitesController, shortCode, toInviteEntry } from "./invites-panel";
import { createPinnedController } from "./pinned-panel";
import { createQuickSwitcherController } from "./channel-switcher";
import { createSearchController } from "./search-panel";
import { createChatHeader } from "../channel/chat-header";

function toasts(): string[] {
  const seen: string[] = [];
  setToastHandler({ show: (t) => void seen.push(t) });
  return seen;
}

const root = () => {
  const el = document.createElement("div");
  document.body.append(el);
  return el;
};

describe("panels", () => {
  it("shortens long invite codes and reads the wire record's forms", () => {
    expect([shortCode("abcdefghij"), shortCode("abcdef")]).toEqual(["abc...hij", "abcdef"]);
    const entry = (wire: unknown) => toInviteEntry(v.parse(inviteRecord, wire));
    expect(entry({ code: "x", created_by: "bob", uses: 2, max_uses: 5 })).toEqual({
      code: "x",
      createdBy: "",
      uses: 2,
      maxUses: 5,
    });
    expect(entry({ code: "x", created_by: { username: "bob" }, use_count: 1 })).toMatchObject({
      createdBy: "bob",
      uses: 1,
      maxUses: null,
    });
  });

  it("opens no invites panel without an active server, and lists, creates and revokes with one", async () => {
    const seen = toasts();
    const api = {
      getInvites: vi.fn(async () => [
        { code: "inv0000001", created_by: { username: "me" }, use_count: 0, max_uses: null },
      ]),
      createInvite: vi.fn(async () => ({ code: "new123", created_by: { username: "me" }, use_count: 0, max_uses: 3 })),
      revokeInvite: vi.fn(async () => undefined),
    };
    const host = root();
    let server: number | null = null;
    const ctrl = createInvitesController({ api, getRoot: () => host, getActiveServerId: () => server });
    await ctrl.open();
    expect(seen).toEqual(["No active server — switch to a server first"]);
    expect(api.getInvites).not.toHaveBeenCalled();
    server = 1;
    await ctrl.open();
    expect(host.querySelector(".invite-item__code")!.textContent).toBe("inv...001");
    host.querySelector<HTMLButtonElement>(".invite-manager__create")!.click();
    await vi.waitFor(() => expect(host.querySelectorAll(".invite-item")).toHaveLength(2));
    expect(host.querySelectorAll(".invite-item__meta")[1].textContent).toBe("Created by me · 0/3 uses");
    host.querySelector<HTMLButtonElement>(".invite-item__revoke")!.click();
    await vi.waitFor(() => expect(host.querySelectorAll(".invite-item")).toHaveLength(1));
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(host.querySelector(".modal-overlay")).toBeNull();
    ctrl.cleanup();
    clearToastHandler();
  });

  it("hands the focus back to the header's field without opening again: no Tab loop", () => {
    const host = root();
    const ctrl = createSearchController({
      api: { search: vi.fn() },
      getRoot: () => host,
      getCurrentChannelId: () => 1,
      onJumpToMessage: () => true,
    });
    const header = createChatHeader({ onTogglePins: vi.fn(), onToggleMembers: vi.fn(), onSearchFocus: ctrl.open });
    host.append(header.element);
    const field = host.querySelector<HTMLInputElement>('[data-testid="search-input"]')!;
    const shown = () => host.querySelector('[data-testid="search-overlay"]') !== null;
    field.focus();
    expect(shown()).toBe(true);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect([shown(), document.activeElement]).toEqual([false, field]);
    // Enter on the field asks for the search again.
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    expect(shown()).toBe(true);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect([shown(), document.activeElement]).toEqual([false, field]);
    ctrl.cleanup();
  });

  it("searches only from two characters, 300 ms after typing", async () => {
    vi.useFakeTimers();
    const search = vi.fn(async () => ({
      results: [
        {
          channel_id: 1,
          channel_name: "general",
          message_id: 5,
          user: { username: "bob" },
          content: "x".repeat(250),
          timestamp: "2026-03-02T10:00:00Z",
        },
      ],
    }));
    const host = root();
    const ctrl = createSearchController({
      api: { search },
      getRoot: () => host,
      getCurrentChannelId: () => 1,
      onJumpToMessage: () => true,
    });
    ctrl.open();
    expect(host.querySelector('[role="listbox"]')!.getAttribute("aria-label")).toBe("Search results");
    const input = host.querySelector<HTMLInputElement>(".search-overlay-input")!;
    input.value = "a";
    input.dispatchEvent(new Event("input"));
    await vi.advanceTimersByTimeAsync(300);
    expect(search).not.toHaveBeenCalled();
    expect(host.querySelector(".search-overlay-status")!.textContent).toBe("Type at least 2 characters");
    input.value = "ab";
    input.dispatchEvent(new Event("input"));
    await vi.advanceTimersByTimeAsync(299);
    expect(search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(search).toHaveBeenCalledWith("ab", { channelId: 1 }, expect.anything());
    expect(host.querySelector(".search-result-content")!.textContent).toBe("x".repeat(200) + "...");
    ctrl.cleanup();
    expect(host.querySelector(".search-overlay")).toBeNull();
  });

  it("shows a result's markup as the message does, on one line, and the service's tags as text", async () => {
    vi.useFakeTimers();
    const result = (message_id: number, content: unknown) => ({
      channel_id: 1,
      channel_name: "general",
      message_id,
      user: { username: "bob" },
      content: content as string,
      timestamp: "2026-03-02T10:00:00Z",
    });
    const search = vi.fn(async () => ({
      results: [
        result(1, "```ts\nconst a = 1;\n```\n> **quoted** @ann"),
        result(2, '<img src=x onerror="alert(1)"> *it*'),
        result(3, null),
      ],
    }));
    const host = root();
    const ctrl = createSearchController({
      api: { search },
      getRoot: () => host,
      getCurrentChannelId: () => 1,
      onJumpToMessage: () => true,
    });
    ctrl.open();
    const input = host.querySelector<HTMLInputElement>(".search-overlay-input")!;
    input.value = "quoted";
    input.dispatchEvent(new Event("input"));
    await vi.advanceTimersByTimeAsync(300);
    const rows = [...host.querySelectorAll(".search-result-content")];
    expect(rows.map((r) => r.textContent)).toEqual([
      "ts const a = 1; quoted @ann",
      '<img src=x onerror="alert(1)"> it',
      "",
    ]);
    expect(rows.map((r) => [...r.querySelectorAll("*")].map((e) => e.tagName.toLowerCase()))).toEqual([
      ["code", "strong", "span"],
      ["em"],
      [],
    ]);
    ctrl.cleanup();
    vi.useRealTimers();
  });

  it.each([
    ["jumps to a chosen result a frame later, in its channel", false, [[2, 5]]],
    ["jumps nowhere once the controller ends before that frame", true, []],
  ])("%s", async (_, endFirst, jumps) => {
    vi.useFakeTimers();
    const result = {
      channel_id: 2,
      channel_name: "random",
      message_id: 5,
      user: { username: "bob" },
      content: "ab",
      timestamp: "",
    };
    const jump = vi.fn(() => true);
    const host = root();
    const ctrl = createSearchController({
      api: { search: async () => ({ results: [result] }) },
      getRoot: () => host,
      getCurrentChannelId: () => 1,
      onJumpToMessage: jump,
    });
    ctrl.open();
    const input = host.querySelector<HTMLInputElement>(".search-overlay-input")!;
    input.value = "ab";
    input.dispatchEvent(new Event("input"));
    await vi.advanceTimersByTimeAsync(300);
    host.querySelector<HTMLElement>('[data-testid="search-result-0"]')!.click();
    expect([host.querySelector(".search-overlay"), channelsStore.getState().activeChannelId]).toEqual([null, 2]);
    expect(jump).not.toHaveBeenCalled();
    if (endFirst) ctrl.cleanup();
    vi.advanceTimersToNextFrame();
    expect(jump.mock.calls).toEqual(jumps);
    ctrl.cleanup();
    vi.useRealTimers();
  });

  it("shows pins, jumps and keeps the panel when the message is not loaded", async () => {
    const seen = toasts();
    const host = root();
    const jump = vi.fn(() => false);
    const ctrl = createPinnedController({
      api: {
        getPins: async () => ({
          messages: [{ id: 4, user: { username: "bob" }, content: "pinned", timestamp: "2026-03-02T10:00:00Z" }],
        }),
        unpinMessage: vi.fn(),
      },
      getRoot: () => host,
      getCurrentChannelId: () => 1,
      onJumpToMessage: jump,
    });
    ctrl.toggle();
    expect(host.querySelector(".pinned-panel__skeleton")).not.toBeNull();
    expect(host.querySelector(".pinned-panel")!.contains(document.activeElement)).toBe(true);
    await vi.waitFor(() => expect(host.querySelector(".pinned-panel__count")!.textContent).toBe("1"));
    // The pins drawn in place of the skeleton keep the focus in the panel.
    expect(document.activeElement).toBe(host.querySelector(".pinned-panel__close"));
    host.querySelector<HTMLButtonElement>('.pinned-msg__actions button[title="Jump to message"]')!.click();
    expect(jump).toHaveBeenCalledWith(4);
    expect(seen).toEqual(["Message not in loaded window"]);
    expect(host.querySelector(".pinned-panel")).not.toBeNull();
    ctrl.cleanup();
    clearToastHandler();
  });

  it("switches channels by name and key, skipping direct conversations", () => {
    setChannels([
      { id: 1, name: "general", type: "text", position: 1, category: "Text" },
      { id: 2, name: "Lounge", type: "voice", position: 0, category: null },
      { id: 3, name: "gen-dm", type: "dm", position: 2, category: null },
    ] as never);
    const host = root();
    const join = vi.fn();
    const qs = createQuickSwitcherController(() => host, join);
    qs.open();
    const names = () => [...host.querySelectorAll(".qs-item__name")].map((e) => e.textContent);
    expect(names()).toEqual(["Lounge", "general"]);
    // A long list scrolls by the keyboard too: it is a stop of its own.
    expect(host.querySelector<HTMLElement>('[role="listbox"]')!.tabIndex).toBe(0);
    const input = host.querySelector<HTMLInputElement>(".qs-input")!;
    input.value = "GEN";
    input.dispatchEvent(new Event("input"));
    expect(names()).toEqual(["general"]);
    const enter = new KeyboardEvent("keydown", { key: "Enter", cancelable: true });
    input.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(channelsStore.getState().activeChannelId).toBe(1);
    expect(host.querySelector(".qs-box")).toBeNull();
    qs.open();
    input.value = "";
    const input2 = host.querySelector<HTMLInputElement>(".qs-input")!;
    input2.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(join).toHaveBeenCalledWith(2);
  });

  // Each panel is shown through the one dialog frame: Escape anywhere and a click
  // beside its box close it, a click in its box does not.
  // An opener hands back the controller's end, when it has one.
  const openers: [string, (host: HTMLElement) => Promise<unknown> | unknown, string, string][] = [
    [
      "the search panel",
      (host) => {
        const search = createSearchController({
          api: { search: vi.fn() },
          getRoot: () => host,
          getCurrentChannelId: () => 1,
          onJumpToMessage: () => true,
        });
        search.open();
        return () => search.cleanup();
      },
      ".search-overlay",
      ".search-overlay-box",
    ],
    [
      "the channel switcher",
      (host) => createQuickSwitcherController(() => host, vi.fn()).open(),
      ".search-overlay",
      ".qs-box",
    ],
    [
      "the invites panel",
      (host) =>
        createInvitesController({
          api: { getInvites: async () => [], createInvite: vi.fn(), revokeInvite: vi.fn() },
          getRoot: () => host,
          getActiveServerId: () => 1,
        }).open(),
      ".modal-overlay",
      ".modal",
    ],
  ];
  it.each(
    openers.flatMap(
      ([name, open, backdrop, box]) =>
        [
          [name, "Escape", open, backdrop, box, true],
          [name, "a click beside the box", open, backdrop, box, true],
          [name, "a click in the box", open, backdrop, box, false],
        ] as const,
    ),
  )("%s: %s closes it: %s", async (_, how, open, backdrop, box, closes) => {
    const host = root();
    const end = await open(host);
    expect(host.querySelector(backdrop)).not.toBeNull();
    if (how === "Escape") document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    else userClick(host.querySelector<HTMLElement>(how === "a click in the box" ? box : backdrop)!);
    expect(host.querySelector(backdrop) === null).toBe(closes);
    if (!closes) document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(host.querySelector(backdrop)).toBeNull();
    if (typeof end === "function") end();
  });
});
