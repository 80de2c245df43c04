// The page's boundary under generated input: frames of every type and REST answers
// of every route, with fields of every JSON type, through the real client, the
// dispatcher, the stores and a mounted channel. Nothing may throw past the
// boundary, what was shown stays shown, and a valid message after them shows.
import fc from "fast-check";
import * as v from "valibot";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { clearLogBuffer, getLogBuffer } from "../base/logger";
import { resetStoresForTesting } from "../base/store";
import { createMessageList, type MessageList } from "./message-list/message-list";
import { createMessageController } from "./messages/message-controller";
import { installFakeHttp, type FakeHttp } from "../testing/test-http";
import { ApiClientError, createApiClient, type ApiClient } from "../link/api-client";
import { attachDispatcher } from "../link/dispatcher";
import * as stores from "../link/stores";
import { messagesStore, setMessages } from "../link/stores/messages";
import { createWsClient, type WsClient } from "../link/ws-client";
import { serverFrameSchemas } from "../link/wire/frames";
import { propertyOptions } from "../testing/property-runs";

const SEED = 48_2026;
const HOST = "chat.example.com";
const CHANNEL = 1;
const ME = 5;

type FrameType = keyof typeof serverFrameSchemas;

const author = (id: number) => ({ id, username: `u${id}`, avatar: null });
const message = (id: number, fields: Record<string, unknown> = {}) => ({
  id,
  channel_id: CHANNEL,
  user: author(2),
  content: `message ${id}`,
  reply_to: null,
  attachments: [{ id: id * 10, url: `/uploads/${id}.txt`, filename: `${id}.txt`, size: 3, mime: "text/plain" }],
  timestamp: "2026-03-02T10:00:00Z",
  ...fields,
});
const channel = (id: number) => ({ id, name: `c${id}`, type: "text", category: null, position: id, server_id: 1 });

/** A valid payload of every type, aimed away from the shown messages; the fuzz bends its fields. */
const validPayloads: Record<FrameType, Record<string, unknown>> = {
  auth_ok: { user: { ...author(ME), role: "member", permissions: 0, totp_enabled: false }, server_name: "s" },
  auth_error: { message: "no" },
  ready: { channels: [channel(CHANNEL), channel(2)], members: [], voice_states: [], roles: [], dm_channels: [] },
  chat_message: message(900, { channel_id: 2 }),
  chat_send_ok: { message_id: 901, timestamp: "t" },
  chat_edited: { message_id: 902, channel_id: CHANNEL, content: "x", edited_at: "t" },
  chat_deleted: { message_id: 903, channel_id: CHANNEL },
  reaction_update: { channel_id: CHANNEL, message_id: 904, user_id: 2, emoji: "👍", action: "add" },
  typing: { channel_id: CHANNEL, user_id: 2 },
  presence: { user_id: 2, status: "idle" },
  read_receipt: { channel_id: CHANNEL, user_id: 2, last_read_message_id: 3 },
  channel_create: channel(3),
  channel_update: { id: 2, name: "renamed", position: 4 },
  channel_delete: { id: 3 },
  member_join: { user: { ...author(7), role: "member" } },
  member_leave: { user_id: 7 },
  member_update: { user_id: 2, role: "admin" },
  member_ban: { user_id: 7 },
  member_unban: { user_id: 7 },
  voice_state: { channel_id: 9, user_id: 2, muted: true },
  voice_leave: { channel_id: 9, user_id: 2 },
  voice_config: {
    channel_id: 9,
    quality: "high",
    bitrate: 64000,
    threshold_mode: "auto",
    mixing_threshold: 3,
    top_speakers: 3,
    max_users: 10,
  },
  voice_token: { token: "t", url: "/livekit", channel_id: 9, direct_url: null },
  voice_speakers: { channel_id: 9, speakers: [2] },
  dm_channel_open: {
    channel_id: 50,
    recipient: author(2),
    last_message_id: null,
    last_message: null,
    last_message_at: null,
    unread_count: 0,
  },
  dm_channel_close: { channel_id: 50 },
  server_restart: { reason: "r", delay_seconds: 5 },
  force_disconnect: { reason: "r" },
  error: { code: "RATE_LIMITED", message: "slow" },
  client_update_available: {},
  pong: {},
};

const server = {
  id: 1,
  name: "s",
  slug: "s",
  owner_user_id: ME,
  icon: null,
  description: "",
  is_public: 1,
  created_at: "t",
};

/** Every route whose answer the page reads, with a valid answer for the fuzz to bend. */
const routes: {
  path: string;
  call: (api: ApiClient) => Promise<unknown>;
  body: Record<string, unknown> | unknown[];
}[] = [
  { path: "/api/v1/channels", call: (a) => a.listChannels(), body: [channel(1)] },
  {
    path: "/api/v1/channels/1/messages",
    call: (a) => a.getMessages(1),
    body: { messages: [message(1)], has_more: false },
  },
  {
    path: "/api/v1/channels/1/pins",
    call: (a) => a.getPins(1),
    body: { messages: [{ id: 1, user: { username: "a" }, content: "x", created_at: "t" }] },
  },
  {
    path: "/api/v1/search?q=x",
    call: (a) => a.search("x"),
    body: {
      results: [
        { channel_id: 1, channel_name: "c", message_id: 1, user: { username: "a" }, content: "x", timestamp: "t" },
      ],
    },
  },
  {
    path: "/api/v1/invites",
    call: (a) => a.getInvites(),
    body: [{ code: "c", created_by: { username: "a" }, use_count: 1, max_uses: null }],
  },
  { path: "/api/v1/invites/c/redeem", call: (a) => a.redeemInvite("c"), body: { server, server_id: 1 } },
  { path: "/api/v1/dms", call: (a) => a.createDm(2), body: { channel_id: 50, recipient: author(2) } },
  { path: "/api/v1/servers", call: (a) => a.listServers(), body: [server] },
  { path: "/api/v1/servers/1", call: (a) => a.getServer(1), body: server },
  {
    path: "/api/v1/servers/browse",
    call: (a) => a.browsePublicServers(),
    body: [
      { id: 1, name: "s", slug: "s", icon: null, description: "", is_public: true, member_count: 2, is_member: false },
    ],
  },
  {
    path: "/api/v1/servers/1/roles",
    call: (a) => a.listServerRoles(1),
    body: [{ id: 1, server_id: 1, name: "everyone", color: null, permissions: 0, position: 0, is_default: true }],
  },
  {
    path: "/api/v1/servers/1/members",
    call: (a) => a.listServerMembers(1),
    body: [{ ...author(2), role: "member", status: "online", banned: false }],
  },
  { path: "/api/v1/auth/login", call: (a) => a.login("a", "b"), body: { token: "t" } },
  {
    path: "/api/v1/users/me/totp/enable",
    call: (a) => a.enableTotp("p"),
    body: { qr_uri: "otpauth://x", backup_codes: ["1"] },
  },
  {
    path: "/api/v1/uploads",
    call: (a) => a.uploadFile(new File(["x"], "a.txt")),
    body: { id: 1, url: "/uploads/1/a.txt", filename: "a.txt" },
  },
  { path: "/api/v1/health", call: (a) => a.getHealth(), body: { version: "1.0.0", online_users: 2 } },
];

/** Frames that end the session or replace the state wholesale: the stores are emptied by design. */
const SESSION_TYPES: FrameType[] = ["auth_ok", "auth_error", "force_disconnect"];

/** Any JSON value, deep enough to reach a nested record's fields. */
const anyJson = fc.jsonValue({ maxDepth: 3 });

/** A value with some of its fields or items replaced by any JSON value, or dropped, all the way down. */
function bent(value: unknown): fc.Arbitrary<unknown> {
  if (Array.isArray(value))
    return fc.oneof(
      { weight: 6, arbitrary: fc.array(fc.oneof(anyJson, ...value.map(bent)), { maxLength: 3 }) },
      { weight: 1, arbitrary: anyJson },
    );
  if (!isRecord(value)) return fc.oneof(fc.constant(value), anyJson);
  const field = (item: unknown) =>
    fc.oneof({ weight: 3, arbitrary: fc.constant(item) }, bent(item), fc.constant(undefined));
  return fc.oneof(
    { weight: 6, arbitrary: fc.record(Object.fromEntries(Object.entries(value).map(([k, item]) => [k, field(item)]))) },
    { weight: 1, arbitrary: anyJson },
  );
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

const frameOf = (types: readonly FrameType[]) =>
  fc.constantFrom(...types).chain((type) => bent(validPayloads[type]).map((payload) => ({ type, payload })));

/** A banned user is signed out by design; every other code only tells. */
const notSessionEnding = ({ type, payload }: { type: FrameType; payload: unknown }): boolean =>
  !(type === "error" && isRecord(payload) && payload.code === "BANNED");

interface Rig {
  http: FakeHttp;
  ws: WsClient;
  api: ApiClient;
  list: MessageList;
  host: HTMLElement;
  stop(): void;
}

function shownIds(host: HTMLElement): number[] {
  return [...host.querySelectorAll<HTMLElement>(".message[data-message-id]")].map((e) => Number(e.dataset.messageId));
}

/** The listener guard's and the page's own reports of a throw that got past the boundary. */
const escapes = () =>
  getLogBuffer().filter((e) => e.level === "error" && /listener error|uncaught|unhandled/i.test(e.message));

async function rig(): Promise<Rig> {
  const http = installFakeHttp();
  http.shell.handle("ws_connect", () => null);
  http.shell.handle("ws_send", () => null);
  http.shell.handle("ws_disconnect", () => null);
  const api = createApiClient({ host: HOST, token: "t" }, () => undefined);
  for (const path of ["/servers", "/channels", "/servers/1/roles", "/servers/1/members"])
    http.answer(`https://${HOST}/api/v1${path}`, { body: "[]" });
  const ws = createWsClient();
  const detach = attachDispatcher(ws, api);
  ws.connect({ host: HOST, token: "t" });
  await vi.advanceTimersByTimeAsync(0);
  http.shell.emit("ws-state", "open");
  send(http, "auth_ok", validPayloads.auth_ok);
  send(http, "ready", validPayloads.ready);
  stores.setActiveChannel(CHANNEL);
  setMessages(
    CHANNEL,
    [3, 2, 1].map((id) => message(id)),
    false,
  );
  const list = createMessageList({
    channelId: CHANNEL,
    channelName: "general",
    currentUserId: ME,
    onMarkRead: () => undefined,
    onScrollTop: () => undefined,
    onReactionClick: () => undefined,
    onReplyClick: () => undefined,
    onPinClick: () => undefined,
    onEditClick: () => undefined,
    onDeleteClick: () => undefined,
  });
  const host = document.createElement("div");
  document.body.append(host);
  list.mount(host);
  await settleAll();
  return {
    http,
    ws,
    api,
    list,
    host,
    stop() {
      list.destroy();
      host.remove();
      detach();
      ws.disconnect();
      http.shell.uninstall();
      resetStoresForTesting();
    },
  };
}

function send(http: FakeHttp, type: string, payload: unknown, seq?: number): void {
  http.shell.emit("ws-message", JSON.stringify({ type, payload, seq }));
}

async function settleAll(): Promise<void> {
  messagesStore.flush();
  await vi.advanceTimersByTimeAsync(50);
  messagesStore.flush();
  await vi.advanceTimersToNextFrame();
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: [
      "setTimeout",
      "clearTimeout",
      "setInterval",
      "clearInterval",
      "requestAnimationFrame",
      "cancelAnimationFrame",
    ],
  });
  clearLogBuffer();
});

describe("the page's boundary", { timeout: 120_000 }, () => {
  it("keeps a channel's messages shown through frames of every type with fields of every JSON type", async () => {
    const fuzzed = (Object.keys(validPayloads) as FrameType[]).filter((t) => !SESSION_TYPES.includes(t));
    await fc.assert(
      fc.asyncProperty(
        fc.array(frameOf(fuzzed).filter(notSessionEnding), { minLength: 1, maxLength: 12 }),
        async (frames) => {
          const r = await rig();
          try {
            expect(shownIds(r.host)).toEqual([1, 2, 3]);
            // What a valid frame of these may do to the shown messages: delete one, which stays as a mark.
            for (const { type, payload } of frames) send(r.http, type, payload);
            await settleAll();
            expect(escapes()).toEqual([]);
            expect(shownIds(r.host).filter((id) => id <= 3)).toEqual([1, 2, 3]);
            send(r.http, "chat_message", message(4));
            await settleAll();
            expect(shownIds(r.host)).toContain(4);
          } finally {
            r.stop();
            clearLogBuffer();
          }
        },
      ),
      propertyOptions(SEED, 25),
    );
  });

  it("lets nothing of a bent frame of any type, or a bent answer of any route, throw past the boundary", async () => {
    const all = Object.keys(validPayloads) as FrameType[];
    const answer = fc.constantFrom(...routes).chain((route) => bent(route.body).map((body) => ({ route, body })));
    await fc.assert(
      fc.asyncProperty(
        fc.array(answer, { maxLength: 6 }),
        fc.array(frameOf(all), { maxLength: 8 }),
        async (answers, frames) => {
          const r = await rig();
          try {
            for (const { route, body } of answers) {
              r.http.answer(`https://${HOST}${route.path}`, { body: body === undefined ? "" : JSON.stringify(body) });
              const outcome = await route.call(r.api).then(
                () => "decoded",
                (error: unknown) => error,
              );
              if (outcome !== "decoded")
                expect([ApiClientError, SyntaxError]).toContain((outcome as Error).constructor);
            }
            // The dispatcher's own loads take the last answers given: a new sign-in asks for servers, and so on.
            send(r.http, "auth_ok", validPayloads.auth_ok);
            for (const { type, payload } of frames) send(r.http, type, payload);
            await settleAll();
            expect(escapes()).toEqual([]);
          } finally {
            r.stop();
            clearLogBuffer();
          }
        },
      ),
      propertyOptions(SEED, 20),
    );
  });

  it("takes a history page of bent records: the ones that decode show, and a live message after them", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.oneof(bent(message(10)), fc.constant(message(11))), { maxLength: 6 }),
        fc.oneof(fc.constant(true), anyJson),
        async (records, hasMore) => {
          const r = await rig();
          try {
            // Ids as a page comes: newest first, each one once.
            const page = records.map((m, i) => (isRecord(m) && typeof m.id === "number" ? { ...m, id: 20 - i } : m));
            r.http.answer(`https://${HOST}/api/v1/channels/${CHANNEL}/messages?limit=50`, {
              body: JSON.stringify({ messages: page, has_more: hasMore }),
            });
            const errors: string[] = [];
            const ctrl = createMessageController({ api: r.api, showError: (t) => errors.push(t) });
            await ctrl.loadLatestMessages(CHANNEL, new AbortController().signal);
            await settleAll();
            expect(escapes()).toEqual([]);
            const decodes = (m: unknown) => v.is(serverFrameSchemas.chat_message, m);
            // A page whose own fields do not decode is refused whole; the window keeps what it had.
            if (typeof hasMore === "boolean") {
              const expected = page.filter(decodes).map((m) => (m as { id: number }).id);
              expect(shownIds(r.host).sort()).toEqual(expect.arrayContaining(expected.sort()));
            }
            send(r.http, "chat_message", message(30));
            await settleAll();
            expect(shownIds(r.host)).toContain(30);
          } finally {
            r.stop();
            clearLogBuffer();
          }
        },
      ),
      propertyOptions(SEED, 15),
    );
  });
});
