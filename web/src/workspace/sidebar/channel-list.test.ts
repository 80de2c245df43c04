import { describe, expect, it } from "vitest";
import { setAuthenticated } from "../../link/stores/auth";
import { channelMessageArrived, channelsStore, patchChannel, setChannels } from "../../link/stores/channels";
import { serversStore, setServers } from "../../link/stores/servers";
import { toggleCategoryCollapsed, uiStore } from "../../link/stores/ui";
import { upsertVoiceUser, voiceStore } from "../../link/stores/voice";
import { installKeyboardActivation } from "../../base/dom";
import { createChannelList } from "./channel-list";

const frame = () => new Promise((r) => requestAnimationFrame(() => r(undefined)));
const rowOf = (id: number) => document.querySelector(`[data-testid="channel-${id}"]`);
const names = () => [...document.querySelectorAll(".channel-item .ch-name")].map((e) => e.textContent);
async function waitForName(name: string): Promise<void> {
  while (!names().includes(name)) await new Promise((r) => setTimeout(r, 20));
}

describe("channel list: voice by keyboard", () => {
  it("makes voice channels and the people in them Tab stops that Enter and the menu key act on", async () => {
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    setServers([
      {
        id: 1,
        name: "Home",
        slug: "home",
        ownerUserId: 2,
        icon: null,
        description: null,
        isPublic: false,
        createdAt: "",
      },
    ]);
    setChannels([{ id: 7, name: "Lounge", type: "voice", category: "Voice", position: 0, server_id: 1 }] as never);
    upsertVoiceUser({ channel_id: 7, user_id: 3, username: "ada" });
    upsertVoiceUser({ channel_id: 7, user_id: 4, username: "bo", screenshare: true } as never);
    const joined: number[] = [];
    const seen: string[] = [];
    const list = createChannelList({
      onVoiceJoin: (id) => joined.push(id),
      voiceUsers: {
        openProfile: (id) => seen.push(`card ${id}`),
        watch: (id, kind) => seen.push(`watch ${id} ${kind}`),
        openVolumeMenu: (id, _name, x, y) => seen.push(`volume ${id} ${x > 0 || y > 0 ? "at the row" : "at 0,0"}`),
      },
    });
    list.mount(document.body);
    voiceStore.flush();
    await frame();
    const stopKeys = installKeyboardActivation();
    const lounge = rowOf(7) as HTMLElement;
    const people = [...document.querySelectorAll<HTMLElement>(".voice-user-item")];
    expect([lounge, ...people].map((e) => e.tabIndex)).toEqual([0, 0, 0]);
    const enter = (e: HTMLElement) => {
      e.focus();
      e.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    };
    enter(lounge);
    for (const person of people) enter(person);
    // The menu key gives no pointer position: the menu opens at the row.
    people[0].getBoundingClientRect = () => new DOMRect(10, 20, 100, 24);
    people[0].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    expect(joined).toEqual([7]);
    expect(seen).toEqual(["card 3", "watch 4 screenshare", "volume 3 at the row"]);
    stopKeys();
    list.destroy();
  });
});

describe("channel list", () => {
  it("renames, moves and folds channels without drawing the other rows again", async () => {
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    setServers([
      {
        id: 1,
        name: "Home",
        slug: "home",
        ownerUserId: 2,
        icon: null,
        description: null,
        isPublic: false,
        createdAt: "",
      },
    ]);
    setChannels([
      { id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 },
      { id: 6, name: "random", type: "text", category: "Text", position: 1, server_id: 1 },
      { id: 7, name: "Lounge", type: "voice", category: "Voice", position: 0, server_id: 1 },
    ] as never);
    const list = createChannelList({});
    list.mount(document.body);
    const [general, random, lounge] = [rowOf(5), rowOf(6), rowOf(7)];
    const voiceHead = document.querySelector('.category[data-category="Voice"]');
    // The heads' arrows are drawn once and again only when their category folds.
    const arrows = () => [...document.querySelectorAll(".category-arrow > *")];
    const [textArrow, voiceArrow] = arrows();

    patchChannel({ id: 6, name: "off-topic", position: -1 });
    channelsStore.flush();
    await frame();
    expect(names()).toEqual(["off-topic", "general", "Lounge"]);
    expect(rowOf(5)).toBe(general);
    // The renamed row is patched in place: the focus a dialog hands back to it stays valid.
    expect(rowOf(6)).toBe(random);

    upsertVoiceUser({ channel_id: 7, user_id: 3, username: "ada" });
    voiceStore.flush();
    await frame();
    expect(rowOf(7)).toBe(lounge);
    expect(rowOf(7)!.nextElementSibling!.querySelector('[data-voice-uid="3"]')!.textContent).toContain("ada");
    expect(arrows()).toHaveLength(2);
    expect(arrows()[0]).toBe(textArrow);
    expect(arrows()[1]).toBe(voiceArrow);

    toggleCategoryCollapsed("Text");
    uiStore.flush();
    await frame();
    expect(rowOf(5)).toBeNull();
    expect(document.querySelector('.category[data-category="Text"]')!.classList.contains("collapsed")).toBe(true);
    expect(document.querySelector('.category[data-category="Voice"]')).toBe(voiceHead);
    expect(rowOf(7)).toBe(lounge);
    expect(arrows()[0]).not.toBe(textArrow);
    expect(arrows()[1]).toBe(voiceArrow);
    // Folded and unfolded by Enter: the toggle keeps the focus across both.
    const toggle = document.querySelector<HTMLElement>('.category[data-category="Text"] .category-toggle')!;
    const stopKeys = installKeyboardActivation();
    toggle.focus();
    for (const expanded of ["true", "false"]) {
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }),
      );
      uiStore.flush();
      await frame();
      expect([document.activeElement, toggle.getAttribute("aria-expanded")]).toEqual([toggle, expanded]);
    }
    stopKeys();
    list.destroy();
  });

  it("an unread message in one channel changes that row's badge and nothing else in the list", async () => {
    setServers([
      { id: 1, name: "Home", slug: "", ownerUserId: 2, icon: null, description: null, isPublic: false, createdAt: "" },
    ]);
    setChannels([
      { id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 },
      { id: 6, name: "random", type: "text", category: "Text", position: 1, server_id: 1 },
      { id: 8, name: "news", type: "text", category: "Other", position: 2, server_id: 1 },
      { id: 7, name: "Lounge", type: "voice", category: "Voice", position: 0, server_id: 1 },
    ] as never);
    const list = createChannelList({});
    list.mount(document.body);
    channelsStore.flush();
    await frame();
    const nameText = rowOf(6)!.querySelector(".ch-name")!.firstChild;
    const changed: Node[] = [];
    const watch = new MutationObserver((records) => changed.push(...records.map((r) => r.target)));
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });

    channelMessageArrived(6, 100, true);
    channelsStore.flush();
    await frame();
    await new Promise((r) => setTimeout(r, 0));
    watch.disconnect();
    const badge = rowOf(6)!.querySelector(".unread-badge");
    expect(badge?.textContent).toBe("1");
    expect(changed.length).toBeGreaterThan(0);
    expect(changed.filter((node) => !rowOf(6)!.contains(node))).toEqual([]);
    // Its name, unchanged, keeps its text as it was; so does the badge at a rename.
    expect(rowOf(6)!.querySelector(".ch-name")!.firstChild).toBe(nameText);
    const count = badge!.firstChild;
    patchChannel({ id: 6, name: "off-topic" });
    channelsStore.flush();
    // A change soon after another renders once the list's spacing has passed.
    await waitForName("off-topic");
    expect(names()).toEqual(["general", "off-topic", "news", "Lounge"]);
    expect(badge!.firstChild).toBe(count);
    list.destroy();
  });

  it.each([
    [
      "a lower announcement channel",
      [
        ["announcement", 0],
        ["text", 1],
      ],
      11,
    ],
    [
      "two text channels",
      [
        ["text", 2],
        ["text", 1],
      ],
      11,
    ],
    [
      "a tie, the first found",
      [
        ["text", 1],
        ["text", 1],
      ],
      10,
    ],
    [
      "only announcements and voice",
      [
        ["announcement", 0],
        ["voice", 1],
      ],
      null,
    ],
  ])("the default channel with %s is the lowest-position text channel", (_, kinds, expected) => {
    setServers([
      { id: 1, name: "Home", slug: "", ownerUserId: 2, icon: null, description: null, isPublic: false, createdAt: "" },
    ]);
    setChannels(
      kinds.map(([type, position], i) => ({
        id: 10 + i,
        name: `c${i}`,
        type,
        category: "Text",
        position,
        server_id: 1,
      })) as never,
    );
    const list = createChannelList({});
    list.mount(document.body);
    channelsStore.flush();
    expect(channelsStore.getState().activeChannelId).toBe(expected);
    list.destroy();
  });

  it("follows a transfer of the shown server: the new owner may reorder, the old one no longer", async () => {
    setAuthenticated(
      "t",
      { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false },
      "Home",
      null,
    );
    const home = (owner: number) => ({
      id: 1,
      name: "Home",
      slug: "",
      ownerUserId: owner,
      icon: null,
      description: null,
      isPublic: false,
      createdAt: "",
    });
    setServers([home(2)]);
    setChannels([
      { id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 },
      { id: 6, name: "random", type: "text", category: "Text", position: 1, server_id: 1 },
    ] as never);
    const list = createChannelList({ onReorderChannel: async () => [] });
    list.mount(document.body);
    const draggable = () => document.querySelectorAll(".channel-draggable").length;
    expect(draggable()).toBe(0);
    setServers([home(1)]);
    serversStore.flush();
    await frame();
    expect(draggable()).toBe(2);
    setServers([home(2)]);
    serversStore.flush();
    await frame();
    expect(draggable()).toBe(0);
    list.destroy();
  });
});

describe("what the list offers an owner", () => {
  const owner = { id: 1, username: "me", avatar: null, role: "member", permissions: 0, totp_enabled: false };
  const home = (ownerUserId: number) => ({
    id: 1,
    name: "Home",
    slug: "home",
    ownerUserId,
    icon: null,
    description: null,
    isPublic: false,
    createdAt: "",
  });
  const shown = () =>
    [...document.querySelectorAll(".channel-list > *")].map((e) =>
      e.classList.contains("skeleton-channel-item")
        ? "skeleton"
        : e.classList.contains("category")
          ? `category:${e.getAttribute("data-category")}`
          : e.classList.contains("channel-list-empty")
            ? "empty"
            : e.classList.contains("channel-list-create")
              ? "create"
              : "channels",
    );

  it.each<[string, number, unknown[] | null, string[]]>([
    ["channels not come yet: loading", 1, null, Array(5).fill("skeleton")],
    ["no channel at all: empty, with its create control", 1, [], ["empty", "create"]],
    ["no channel, to a member: empty only", 2, [], ["empty"]],
    [
      "channels without a category: the create control after them",
      1,
      [{ id: 5, name: "general", type: "text", category: null, position: 0, server_id: 1 }],
      ["channels", "create"],
    ],
    [
      "categories only: each header has its own +",
      1,
      [{ id: 5, name: "general", type: "text", category: "Text", position: 0, server_id: 1 }],
      ["category:Text", "channels"],
    ],
  ])("%s", (_n, ownerId, channels, expected) => {
    setAuthenticated("t", owner, "Home", null);
    setServers([home(ownerId)]);
    if (channels) setChannels(channels as never);
    const created: (string | null)[] = [];
    const list = createChannelList({ onCreateChannel: (category) => created.push(category) });
    list.mount(document.body);
    expect(shown()).toEqual(expected);
    document.querySelector<HTMLElement>('[data-testid="create-channel"]')?.click();
    expect(created).toEqual(expected.includes("create") ? [null] : []);
    list.destroy();
  });
});
