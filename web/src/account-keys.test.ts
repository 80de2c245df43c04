import fc from "fast-check";
import { afterEach, describe, expect, it } from "vitest";
import { ACCOUNT_KEY_PREFIX } from "./base/account-storage";
import { readRecentEmoji, recordRecentEmoji } from "./chat/content/emoji-picker";
import { getPref, setPref, userMutedPrefName, userVolumePrefName } from "./presentation/prefs";
import type { ApiClient } from "./link/api-client";
import { forgetUnownedAccountKeys, keptKeyRow } from "./link/account-keys";
import { attachDispatcher, type FrameSource } from "./link/dispatcher";
import { closeMessageCache } from "./link/message-cache";
import type { ServerFrames } from "./link/protocol";
import { beginSession, endSession } from "./link/session-scope";
import * as stores from "./link/stores";
import type { MessageListener } from "./link/ws-client";
import { propertyOptions } from "./testing/property-runs";

const HOSTS = ["a.test:8443", "B.Test:9443"] as const;
const USERS = [1, 2] as const;
const STATUSES = ["online", "idle", "dnd", "offline"] as const;
const CHANNELS = [10, 11] as const;
const OTHERS = [7, 8] as const;
const CATEGORIES = ["Text", "Voice"] as const;
const EMOJI = ["🔥", "😀", "👍"] as const;

/** What one account set: what it must find again, and nobody else. */
interface Kept {
  status: string;
  lastSent: Map<number, number>;
  volume: Map<number, number>;
  muted: Map<number, boolean>;
  collapsed: Set<string>;
  emoji: string[];
}
const nothingKept = (): Kept => ({
  status: "online",
  lastSent: new Map(),
  volume: new Map(),
  muted: new Map(),
  collapsed: new Set(),
  emoji: [],
});

interface Model {
  accounts: Map<string, Kept>;
  signedIn: string | null;
  nextMessage: number;
}
const accountOf = (host: string, user: number): string => `${host.toLowerCase()}/${user}`;
const kept = (m: Model): Kept => {
  if (m.signedIn === null) return nothingKept();
  let k = m.accounts.get(m.signedIn);
  if (!k) m.accounts.set(m.signedIn, (k = nothingKept()));
  return k;
};

/** The socket of one sign-in, as the dispatcher hears it. */
function fakeSocket() {
  const listeners = new Map<string, (payload: unknown) => void>();
  return {
    on<K extends keyof ServerFrames>(type: K, listener: MessageListener<K>) {
      listeners.set(type, listener as (payload: unknown) => void);
      return () => void listeners.delete(type);
    },
    send: () => "id",
    isReplaying: () => false,
    emit: (type: string, payload: unknown) => listeners.get(type)?.(payload),
  } satisfies FrameSource & { emit(type: string, payload: unknown): void };
}
const api = { listServers: () => new Promise(() => undefined) } as unknown as ApiClient;

/** The client as a user drives it: a sign-in through the dispatcher, and the product's own calls. */
class Client {
  socket: ReturnType<typeof fakeSocket> | null = null;
  detach: (() => void) | null = null;
  me = 0;
  signIn(host: string, user: number): void {
    this.signOut();
    beginSession(host);
    this.socket = fakeSocket();
    this.detach = attachDispatcher(this.socket, api);
    this.me = user;
    this.socket.emit("auth_ok", { user: { id: user, username: `u${user}`, role: "member" }, server_name: "S" });
  }
  signOut(): void {
    this.detach?.();
    this.detach = null;
    this.socket = null;
    stores.clearAuth();
  }
}

type Cmd = fc.Command<Model, Client>;
const command = (
  label: string,
  run: (m: Model, c: Client) => void,
  check = (m: Model) => m.signedIn !== null,
): Cmd => ({
  check,
  run(m, c) {
    run(m, c);
    expectOwnValues(m);
  },
  toString: () => label,
});

const commands = [
  fc.record({ host: fc.constantFrom(...HOSTS), user: fc.constantFrom(...USERS) }).map(({ host, user }) =>
    command(
      `signIn(${host}, ${user})`,
      (m, c) => {
        c.signIn(host, user);
        m.signedIn = accountOf(host, user);
      },
      () => true,
    ),
  ),
  fc.constant(
    command(
      "signOut",
      (m, c) => {
        c.signOut();
        m.signedIn = null;
      },
      () => true,
    ),
  ),
  fc.constantFrom(...STATUSES).map((status) =>
    command(`status(${status})`, (m) => {
      setPref("userStatus", status);
      kept(m).status = status;
    }),
  ),
  fc.constantFrom(...CHANNELS).map((channel) =>
    command(`send(#${channel})`, (m, c) => {
      const id = m.nextMessage++;
      c.socket!.emit("chat_message", {
        id,
        channel_id: channel,
        user: { id: c.me, username: `u${c.me}`, avatar: null },
        content: "mine",
        attachments: [],
        timestamp: "now",
      });
      kept(m).lastSent.set(channel, id);
    }),
  ),
  fc.record({ other: fc.constantFrom(...OTHERS), volume: fc.integer({ min: 0, max: 200 }) }).map(({ other, volume }) =>
    command(`volume(${other}, ${volume})`, (m) => {
      setPref(userVolumePrefName(other), volume);
      kept(m).volume.set(other, volume);
    }),
  ),
  fc.record({ other: fc.constantFrom(...OTHERS), muted: fc.boolean() }).map(({ other, muted }) =>
    command(`mute(${other}, ${muted})`, (m) => {
      setPref(userMutedPrefName(other), muted);
      kept(m).muted.set(other, muted);
    }),
  ),
  fc.constantFrom(...CATEGORIES).map((name) =>
    command(`collapse(${name})`, (m) => {
      stores.loadCollapsedCategories();
      stores.toggleCategoryCollapsed(name);
      const set = kept(m).collapsed;
      if (set.has(name)) set.delete(name);
      else set.add(name);
    }),
  ),
  fc.constantFrom(...EMOJI).map((emoji) =>
    command(`emoji(${emoji})`, (m) => {
      recordRecentEmoji(emoji);
      const k = kept(m);
      k.emoji = [emoji, ...k.emoji.filter((e) => e !== emoji)];
    }),
  ),
];

/** Everything the signed-in account (or nobody) reads back, each from where the product reads it. */
function expectOwnValues(m: Model): void {
  const k = kept(m);
  expect(getPref("userStatus")).toBe(k.status);
  for (const other of OTHERS) {
    expect(getPref(userVolumePrefName(other))).toBe(k.volume.get(other) ?? 100);
    expect(getPref(userMutedPrefName(other))).toBe(k.muted.get(other) ?? false);
  }
  stores.loadCollapsedCategories();
  for (const name of CATEGORIES) expect(stores.selectCategoryCollapsed(name)).toBe(k.collapsed.has(name));
  expect(readRecentEmoji()).toEqual(k.emoji);
  // A channel whose newest message is unread to this account: it shows unread
  // unless that message is this account's own.
  for (const channel of CHANNELS) {
    const newest = k.lastSent.get(channel) ?? m.nextMessage;
    stores.setChannels([
      { id: channel, name: "c", type: "text", category: null, position: 0, unread_count: 1, last_message_id: newest },
    ]);
    expect(stores.channelsStore.getState().channels.get(channel)!.unreadCount).toBe(k.lastSent.has(channel) ? 0 : 1);
  }
}

function storageKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) keys.push(storage.key(i)!);
  return keys;
}

afterEach(() => {
  endSession();
  closeMessageCache();
});

describe("what the client keeps for an account", () => {
  it("belongs to one account on one host: no value of one acts for another, or for nobody", async () => {
    const client = new Client();
    fc.assert(
      fc.property(fc.commands(commands, { maxCommands: 40 }), (cmds) => {
        localStorage.clear();
        client.signOut();
        const model: Model = { accounts: new Map(), signedIn: null, nextMessage: 1000 };
        fc.modelRun(() => ({ model, real: client }), cmds);
        // Every key written is in the table; an account's key names its host and user.
        for (const key of storageKeys(localStorage)) {
          const row = keptKeyRow("local storage", key);
          expect(row, `no row of the kept keys for ${key}`).toBeDefined();
          if (row!.owner === "host + user") expect(key.startsWith(ACCOUNT_KEY_PREFIX)).toBe(true);
        }
      }),
      propertyOptions(4501, 80),
    );
    client.signOut();
    // The message caches the sign-ins opened, one per host and user.
    await new Promise((r) => setTimeout(r, 50));
    for (const { name } of await indexedDB.databases())
      expect(keptKeyRow("indexed database", name!), `no row for the database ${name}`).toBeDefined();
    for (const key of storageKeys(sessionStorage))
      expect(keptKeyRow("session storage", key), `no row for ${key}`).toBeDefined();
  });

  it("of an earlier client, without saying whose, is forgotten at start-up; the rest stays", () => {
    const earlier = {
      "zor:lastSentMsg": '{"2":77}',
      "zorvane:collapsed:Zorvane": '["Text"]',
      "zorvane:recent-emoji": '["🔥"]',
      "zorvane:settings:userStatus": '"offline"',
      "zorvane:settings:userVolume_7": "40",
      "zorvane:settings:userMuted_7": "true",
      "zorvane:settings:fontSize": "18",
      "zorvane:theme:active": "midnight",
    };
    for (const [k, v] of Object.entries(earlier)) localStorage.setItem(k, v);
    forgetUnownedAccountKeys();
    expect(storageKeys(localStorage).sort()).toEqual(["zorvane:settings:fontSize", "zorvane:theme:active"]);
  });
});
