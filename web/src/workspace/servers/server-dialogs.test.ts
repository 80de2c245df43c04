import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { beginServerRolesLoad, setServerRoles, type Role } from "../../link/stores/server-roles";
import { serversStore, type Server } from "../../link/stores/servers";
import { setLanguage } from "../../presentation/i18n";
import { userClick } from "../../testing/user-click";
import { createQuickSwitchOverlay } from "./server-switch";
import { createServerSettingsOverlay, nextRoleName, roleChanges, SAVED_FEEDBACK_MS } from "./server-settings";
import { createServerBrowser, SEARCH_DELAY_MS } from "./server-browser";
import {
  createCreateServerModal,
  createEditServerModal,
  createJoinServerModal,
  serverChanges,
  transferCandidates,
} from "./server-modals";

afterEach(() => vi.useRealTimers());

const server: Server = {
  id: 7,
  name: "Book club",
  slug: "book-club",
  ownerUserId: 1,
  icon: null,
  description: null,
  isPublic: false,
  createdAt: "",
};

const q = <T extends HTMLElement>(testId: string): T => document.querySelector<T>(`[data-testid="${testId}"]`)!;

describe("edit server", () => {
  it.each([
    [{ name: "Book club", description: "", isPublic: false }, {}],
    [{ name: "  Book club ", description: "  ", isPublic: false }, {}],
    [{ name: " Readers ", description: "", isPublic: false }, { name: "Readers" }],
    [
      { name: "Book club", description: " Weekly ", isPublic: true },
      { description: "Weekly", is_public: true },
    ],
  ])("%j sends %j", (values, changes) => {
    expect(serverChanges(server, values)).toEqual(changes);
  });

  it("sends only the changed fields, closes without a request when nothing changed, and keeps a failure in its line", async () => {
    const onSave = vi.fn().mockRejectedValueOnce(new Error("Name taken")).mockResolvedValue(undefined);
    const onClose = vi.fn();
    const modal = createEditServerModal({ server, onSave, onClose });
    modal.mount(document.body);
    const form = q("edit-server-modal").querySelector("form")!;
    form.requestSubmit();
    expect([onSave.mock.calls.length, onClose.mock.calls.length]).toEqual([0, 1]);

    q<HTMLInputElement>("edit-server-name-input").value = "A";
    form.requestSubmit();
    expect(q("edit-server-error").textContent).toBe("Name must be 2–64 characters");

    q<HTMLInputElement>("edit-server-name-input").value = "Readers";
    form.requestSubmit();
    expect(q<HTMLButtonElement>("edit-server-submit").textContent).toBe("Saving…");
    await vi.waitFor(() => expect(q("edit-server-error").textContent).toBe("Name taken"));
    expect(q<HTMLButtonElement>("edit-server-submit").disabled).toBe(false);
    form.requestSubmit();
    expect(onSave.mock.calls).toEqual([[{ name: "Readers" }], [{ name: "Readers" }]]);
    modal.destroy();
  });

  it("offers ownership to every member but the user and the banned", () => {
    const list = [
      { id: 1, username: "me", banned: false },
      { id: 2, username: "ann", banned: true },
      { id: 3, username: "bob" },
    ];
    expect(transferCandidates(list, 1).map((m) => m.id)).toEqual([3]);
  });
});

describe("create and join server", () => {
  // Both server dialogs check and report their values the same way.
  const dialogs = {
    create: {
      open: (send: (values: object) => Promise<void>) => createCreateServerModal({ onCreate: send, onClose: vi.fn() }),
      ids: {
        form: "create-server-modal",
        name: "server-name-input",
        desc: "server-desc-input",
        error: "server-create-error",
      },
    },
    edit: {
      open: (send: (values: object) => Promise<void>) =>
        createEditServerModal({ server, onSave: send, onClose: vi.fn() }),
      ids: {
        form: "edit-server-modal",
        name: "edit-server-name-input",
        desc: "edit-server-desc-input",
        error: "edit-server-error",
      },
    },
  };
  it.each(
    (["create", "edit"] as const).flatMap((dialog) =>
      (
        [
          ["A", 0, true, "Name must be 2–64 characters"],
          ["   ", 0, true, "Name must be 2–64 characters"],
          ["Readers", 257, false, "Description must be at most 256 characters"],
        ] as const
      ).map(([name, length, marked, text]) => [dialog, name, length, marked, text] as const),
    ),
  )(
    "%s: name %j with a description of %i characters marks the name in error: %s",
    (dialog, name, length, marked, text) => {
      const { open, ids } = dialogs[dialog];
      const send = vi.fn(() => Promise.resolve());
      const modal = open(send);
      modal.mount(document.body);
      q<HTMLInputElement>(ids.name).value = name;
      q<HTMLTextAreaElement>(ids.desc).value = "x".repeat(length);
      q(ids.form).querySelector("form")!.requestSubmit();
      expect(q(ids.name).classList.contains("error")).toBe(marked);
      expect(q(ids.error).textContent).toBe(text);
      expect(send).not.toHaveBeenCalled();
      modal.destroy();
    },
  );

  it.each([["create"], ["edit"]] as const)("%s: sends the values trimmed", (dialog) => {
    const { open, ids } = dialogs[dialog];
    const send = vi.fn((_: object) => Promise.resolve());
    const modal = open(send);
    modal.mount(document.body);
    q<HTMLInputElement>(ids.name).value = "  Readers ";
    q<HTMLTextAreaElement>(ids.desc).value = " Weekly  ";
    q(ids.form).querySelector("form")!.requestSubmit();
    expect(send.mock.calls[0][0]).toMatchObject({ name: "Readers", description: "Weekly" });
    modal.destroy();
  });

  it("gives the description three rows and the invite code no autocomplete or spell check", () => {
    const create = createCreateServerModal({ onCreate: vi.fn(), onClose: vi.fn() });
    const join = createJoinServerModal({ onConfirm: vi.fn(), onClose: vi.fn() });
    create.mount(document.body);
    join.mount(document.body);
    expect(q<HTMLTextAreaElement>("server-desc-input").rows).toBe(3);
    const code = q<HTMLInputElement>("join-server-input");
    expect([code.getAttribute("autocomplete"), code.getAttribute("spellcheck")]).toEqual(["off", "false"]);
    create.destroy();
    join.destroy();
  });

  it.each([["close"], ["cancel"], ["overlay"], ["escape"]])("closes on %s, and not after destroy", (how) => {
    const onClose = vi.fn();
    const modal = createJoinServerModal({ onConfirm: vi.fn(), onClose });
    modal.mount(document.body);
    const press = (): void => {
      const overlay = document.querySelector<HTMLElement>('[data-testid="join-server-modal"]');
      if (how === "close") overlay?.querySelector<HTMLElement>(".modal-close")?.click();
      else if (how === "cancel") overlay?.querySelector<HTMLElement>(".btn-modal-cancel")?.click();
      else if (how === "overlay" && overlay) userClick(overlay);
      else document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    };
    press();
    expect(onClose).toHaveBeenCalledTimes(1);
    modal.destroy();
    press();
    expect([onClose.mock.calls.length, document.body.children.length]).toEqual([1, 0]);
  });
});

describe("server browser", () => {
  const entry = (id: number, is_public: boolean, is_member: boolean, member_count = 2) => ({
    id,
    name: `srv${id}`,
    slug: "",
    icon: "",
    description: "",
    is_public,
    is_member,
    member_count,
  });

  it.each<[string, boolean, number]>([
    ["a server already listed keeps its record, its owner with it: it is only made active", true, 1],
    ["a server not listed yet is added from its card", false, 0],
  ])("Open: %s", async (_n, listed, owner) => {
    const mine = {
      id: 3,
      name: "srv3",
      slug: "",
      ownerUserId: 1,
      icon: null,
      description: "",
      isPublic: true,
      createdAt: "t",
    };
    serversStore.setState((s) => ({ ...s, servers: listed ? [mine] : [], activeServerId: null }));
    const onClose = vi.fn();
    const browser = createServerBrowser({
      api: {
        browsePublicServers: async () => [entry(3, true, true)],
        redeemInvite: vi.fn(),
        joinPublicServer: vi.fn(),
      } as never,
      onToast: vi.fn(),
      onClose,
    });
    browser.mount(document.body);
    await vi.waitFor(() => expect(q("server-browser-cta-3")).not.toBeNull());
    q("server-browser-cta-3").click();
    const { servers, activeServerId } = serversStore.getState();
    expect([activeServerId, servers.find((s) => s.id === 3)?.ownerUserId]).toEqual([3, owner]);
    expect(onClose).toHaveBeenCalled();
    browser.destroy();
  });

  it("searches once 250 ms after the last key, ignores an older answer, and splits public from private", async () => {
    vi.useFakeTimers();
    const answers: ((list: unknown[]) => void)[] = [];
    const browsePublicServers = vi.fn(
      (_q?: string, _l?: number, signal?: AbortSignal) =>
        new Promise<never>((resolve, reject) => {
          answers.push(resolve as never);
          signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        }),
    );
    const browser = createServerBrowser({
      api: { browsePublicServers, redeemInvite: vi.fn(), joinPublicServer: vi.fn() } as never,
      onToast: vi.fn(),
      onClose: vi.fn(),
    });
    browser.mount(document.body);
    expect(browsePublicServers).toHaveBeenCalledTimes(1);
    expect(q("server-browser-public-list").children).toHaveLength(6);

    const search = q<HTMLInputElement>("server-browser-search");
    for (const text of ["c", "ch", "chess "]) {
      search.value = text;
      search.dispatchEvent(new Event("input"));
      vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    }
    expect(browsePublicServers).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(browsePublicServers.mock.calls.map((c) => c[0])).toEqual(["", "chess"]);

    answers[0]([entry(9, true, false)]);
    answers[1]([entry(2, true, false, 1), entry(3, true, true), entry(4, false, false), entry(5, false, true)]);
    await vi.runAllTimersAsync();
    const cards = (list: string) =>
      [...q(list).querySelectorAll(".sb-card")].map((c) => [
        c.getAttribute("data-testid"),
        c.querySelector(".sb-card-meta")!.textContent,
        c.querySelector(".sb-card-cta")!.textContent,
      ]);
    expect(cards("server-browser-public-list")).toEqual([
      ["server-browser-card-2", "1 member", "Join"],
      ["server-browser-card-3", "2 members", "Open"],
    ]);
    expect(cards("server-browser-private-list")).toEqual([
      ["server-browser-card-4", "2 membersghost", "Open"],
      ["server-browser-card-5", "2 membersprivate", "Open"],
    ]);
    browser.destroy();
  });

  it.each([["abc"], ["ab cd/../x"]])("refuses the invite code %j before any request", (code) => {
    const redeemInvite = vi.fn();
    const browser = createServerBrowser({
      api: { browsePublicServers: vi.fn(() => new Promise(() => undefined)), redeemInvite } as never,
      onToast: vi.fn(),
      onClose: vi.fn(),
    });
    browser.mount(document.body);
    q<HTMLInputElement>("server-browser-invite-input").value = code;
    q("server-browser-invite-section").dispatchEvent(new Event("submit", { cancelable: true }));
    expect(document.querySelector(".sb-invite-error")!.textContent).toBe("Enter a valid invite code");
    expect(redeemInvite).not.toHaveBeenCalled();
    browser.destroy();
  });

  it("joins a public server, makes it active and closes", async () => {
    const onClose = vi.fn();
    const onToast = vi.fn();
    const wire = { id: 2, name: "srv2", slug: "", owner_user_id: 5, icon: null, description: "", is_public: 1 };
    const browser = createServerBrowser({
      api: {
        browsePublicServers: vi.fn().mockResolvedValue([entry(2, true, false)]),
        joinPublicServer: vi.fn().mockResolvedValue(wire),
        redeemInvite: vi.fn(),
      } as never,
      onToast,
      onClose,
    });
    browser.mount(document.body);
    await vi.waitFor(() => expect(q("server-browser-cta-2")).not.toBeNull());
    q("server-browser-cta-2").click();
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(serversStore.getState().activeServerId).toBe(2);
    expect(onToast).toHaveBeenCalledWith("Joined “srv2”", "success");
    browser.destroy();
  });
});

describe("server settings", () => {
  const role = (over: Partial<Role> = {}): Role => ({
    id: 4,
    serverId: 7,
    name: "Coach",
    color: null,
    permissions: 0x3,
    position: 10,
    isDefault: false,
    ...over,
  });
  const values = (over: Partial<{ name: string; color: string; position: string; permissions: number }> = {}) => ({
    name: "Coach",
    color: "",
    position: "10",
    permissions: 0x3,
    ...over,
  });

  it.each([
    [[], "New role"],
    [["New role", "New role 2"], "New role 3"],
    [["New role", "New role 3"], "New role 2"],
    [["New role", ...Array.from({ length: 48 }, (_, i) => `New role ${i + 2}`)], "New role 50"],
  ])("with %j the next role is %j", (names, next) => {
    expect(nextRoleName(names.map((name) => ({ name })))).toBe(next);
  });

  it.each([
    ["nothing changed", role(), values(), {}],
    ["every permission unchecked", role(), values({ permissions: 0 }), { permissions: 0 }],
    ["global-only bits stripped", role(), values({ permissions: 0x3 | 0x40000000 | 0x80000000 }), {}],
    ["no colour stays none", role(), values({ color: "  " }), {}],
    ["a colour cleared", role({ color: "#ff0000" }), values(), { color: "" }],
    ["name and position", role(), values({ name: " Mentor ", position: "12" }), { name: "Mentor", position: 12 }],
    [
      "a default role ignores name and position",
      role({ isDefault: true }),
      values({ name: "x", position: "bad", color: "#abc" }),
      { color: "#abc" },
    ],
    ["position 100", role(), values({ position: "100" }), { error: "Position must be between 0 and 99" }],
    ["position -1", role(), values({ position: "-1" }), { error: "Position must be between 0 and 99" }],
    ["empty position", role(), values({ position: "" }), { error: "Position must be between 0 and 99" }],
    ["blank name", role(), values({ name: "  " }), { error: "Name must be 1–64 characters" }],
  ])("%s", (_case, r, v, expected) => {
    expect(roleChanges(r, v)).toEqual(expected);
  });

  it("saves only the changed overview fields and says when there is nothing to save", async () => {
    vi.useFakeTimers();
    const updateServer = vi
      .fn()
      .mockResolvedValue({ ...server, description: "Weekly", is_public: 0, owner_user_id: 1 });
    const overlay = createServerSettingsOverlay({ api: { updateServer } as never, server, onClose: vi.fn() });
    overlay.mount(document.body);
    const save = q<HTMLButtonElement>("server-settings-overview-save");
    save.click();
    expect(q("server-settings-overview-error").textContent).toBe("Nothing to save.");
    q<HTMLTextAreaElement>("server-settings-desc-input").value = " Weekly ";
    save.click();
    expect(updateServer).toHaveBeenCalledWith(7, { description: "Weekly" });
    await vi.advanceTimersByTimeAsync(0);
    expect(save.textContent).toBe("Saved ✓");
    await vi.advanceTimersByTimeAsync(SAVED_FEEDBACK_MS);
    expect(save.textContent).toBe("Save changes");
    overlay.destroy();
    expect(document.querySelector('[data-testid="server-settings-overlay"]')).toBeNull();
  });

  it("creates a uniquely named role and opens it in the editor", async () => {
    beginServerRolesLoad(7);
    setServerRoles(7, [role({ id: 1, name: "New role" }), role({ id: 2, name: "New role 2" })]);
    const createServerRole = vi.fn().mockResolvedValue({ id: 9, server_id: 7, name: "New role 3", position: 50 });
    const overlay = createServerSettingsOverlay({ api: { createServerRole } as never, server, onClose: vi.fn() });
    overlay.mount(document.body);
    q("server-settings-tab-roles").click();
    expect(q("server-settings-role-editor")).toBeNull();
    q("server-settings-create-role").click();
    expect(createServerRole).toHaveBeenCalledWith(7, { name: "New role 3", position: 50, permissions: 0 });
    await vi.waitFor(() => expect(q<HTMLInputElement>("server-settings-role-name-input").value).toBe("New role 3"));
    expect(q("server-settings-role-9").classList.contains("active")).toBe(true);
    expect(q("server-settings-role-delete")).not.toBeNull();
    overlay.destroy();
  });

  it("scrolls the role it has just created into view of the list", async () => {
    const scrolled: Element[] = [];
    Object.defineProperty(Element.prototype, "scrollIntoView", {
      configurable: true,
      value(this: Element) {
        scrolled.push(this);
      },
    });
    onTestFinished(() => {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    });
    beginServerRolesLoad(7);
    setServerRoles(
      7,
      Array.from({ length: 30 }, (_, i) => role({ id: i + 1, name: `r${i}` })),
    );
    const createServerRole = vi.fn().mockResolvedValue({ id: 99, server_id: 7, name: "New role", position: 50 });
    const overlay = createServerSettingsOverlay({ api: { createServerRole } as never, server, onClose: vi.fn() });
    overlay.mount(document.body);
    q("server-settings-tab-roles").click();
    q("server-settings-create-role").click();
    await vi.waitFor(() => expect(q("server-settings-role-99").classList.contains("active")).toBe(true));
    expect(scrolled.at(-1)).toBe(q("server-settings-role-99"));
    overlay.destroy();
  });
});

describe("server quick switch", () => {
  it("marks the current profile, which does nothing; another row switches to its host", () => {
    const onSwitch = vi.fn();
    const onAddServer = vi.fn();
    const overlay = createQuickSwitchOverlay({
      profiles: [
        { name: "home", host: "a.example:8443" },
        { name: "work", host: "b.example" },
      ],
      currentHost: "a.example:8443",
      onSwitch,
      onAddServer,
      onClose: vi.fn(),
    });
    overlay.mount(document.body);
    const rows = [...document.querySelectorAll<HTMLElement>('[data-testid="server-item"]')];
    expect(
      rows.map((r) => [r.classList.contains("current"), r.querySelector(".quick-switch-host")!.textContent]),
    ).toEqual([
      [true, "a.example:8443 · Connected"],
      [false, "b.example"],
    ]);
    rows[0].click();
    rows[1].click();
    q("add-server-btn").click();
    expect(onSwitch.mock.calls).toEqual([["b.example", "work"]]);
    expect(onAddServer).toHaveBeenCalledTimes(1);
    // The rows take focus: Enter and Space choose them as a click does.
    const press = (row: HTMLElement, key: string) =>
      row.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    press(rows[1], "Enter");
    press(rows[1], " ");
    press(q("add-server-btn"), "Enter");
    press(rows[1], "a");
    expect(onSwitch).toHaveBeenCalledTimes(3);
    expect(onAddServer).toHaveBeenCalledTimes(2);
    overlay.destroy();
  });
});

describe("role editor", () => {
  it("stays open when a role is clicked, and keeps showing the save after the saved role comes back into the store", async () => {
    vi.useFakeTimers();
    const coach = { id: 4, serverId: 7, name: "Coach", color: null, permissions: 3, position: 10, isDefault: false };
    beginServerRolesLoad(7);
    setServerRoles(7, [coach]);
    const updateServerRole = vi
      .fn()
      .mockResolvedValue({ id: 4, server_id: 7, name: "Coach", permissions: 1, position: 10 });
    const onClose = vi.fn();
    const overlay = createServerSettingsOverlay({ api: { updateServerRole } as never, server, onClose });
    overlay.mount(document.body);
    q("server-settings-tab-roles").click();
    // The role's click rebuilds the list under it; the dialog stays.
    userClick(q("server-settings-role-4"));
    expect(onClose).not.toHaveBeenCalled();
    q("server-settings-perm-READ_MESSAGES").click();
    q("server-settings-role-save").click();
    expect(updateServerRole).toHaveBeenCalledWith(7, 4, { permissions: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(q("server-settings-role-save").textContent).toBe("Saved ✓");
    await vi.advanceTimersByTimeAsync(SAVED_FEEDBACK_MS);
    expect(q("server-settings-role-save").textContent).toBe("Save");
    overlay.destroy();
  });

  it("draws the roles tab and its permissions in Russian under ru, the role's own name aside", () => {
    setLanguage("ru");
    onTestFinished(() => setLanguage("en"));
    const coach = { id: 4, serverId: 7, name: "Coach", color: null, permissions: 3, position: 10, isDefault: false };
    beginServerRolesLoad(7);
    setServerRoles(7, [coach, { ...coach, id: 1, name: "Member", position: 0, isDefault: true }]);
    const overlay = createServerSettingsOverlay({ api: {} as never, server, onClose: () => {} });
    overlay.mount(document.body);
    q("server-settings-tab-roles").click();
    const pane = document.querySelector<HTMLElement>(".server-settings-roles")!;
    expect(pane.textContent).toContain("Выберите роль слева");
    const english = (root: HTMLElement): string[] => {
      const texts = [...root.querySelectorAll("*")].flatMap((e) => [
        ...[...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent ?? ""),
        e.getAttribute("title") ?? "",
        e.getAttribute("placeholder") ?? "",
      ]);
      // Role names are the server's data; "hex" names the notation in both languages.
      return texts.filter((t) => /[A-Za-z]{3,}/.test(t.replace(/Coach|Member|hex/g, "")));
    };
    for (const id of [4, 1]) {
      userClick(q(`server-settings-role-${id}`));
      const roles = document.querySelector<HTMLElement>(".server-settings-roles")!;
      expect(english(roles)).toEqual([]);
      expect(roles.textContent).toContain("Права");
      expect(roles.querySelector("legend")?.textContent).toBe("Общие");
    }
    expect(q("server-settings-role-editor").textContent).toContain("Читать сообщенияПросмотр текстовых каналов");
    userClick(q("server-settings-role-4"));
    q<HTMLInputElement>("server-settings-role-position-input").value = "100";
    q("server-settings-role-save").click();
    expect(q("server-settings-role-error").textContent).toBe("Позиция должна быть от 0 до 99");
    overlay.destroy();
  });
});
