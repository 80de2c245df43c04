// The service's part of voice: tokens of its media server for voice_join, voice states
// for the channel's members, and the media server reachable under /livekit on its port.
import { get } from "node:https";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { startMediaServer, type MediaServer } from "./media/server";
import { admit } from "./media/tokens";
import { startService, type RunningService } from "./service";

type Frame = { type: string; payload: Record<string, unknown> };

let media: MediaServer;
let service: RunningService;

beforeAll(async () => {
  media = await startMediaServer();
  service = await startService({ demo: true, media });
});
afterAll(async () => {
  await service.stop();
  await media.stop();
});

async function signIn(username: string) {
  const ws = new WebSocket(`wss://localhost:${service.port}/api/v1/ws`, { rejectUnauthorized: false });
  const frames: Frame[] = [];
  let wake: (() => void) | null = null;
  ws.on("message", (data) => {
    frames.push(JSON.parse(data.toString()) as Frame);
    wake?.();
  });
  await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
  let read = 0;
  const next = async (type: string): Promise<Frame> => {
    for (;;) {
      while (read < frames.length) {
        const frame = frames[read++];
        if (frame.type === type) return frame;
      }
      await new Promise<void>((resolve) => (wake = resolve));
    }
  };
  const send = (type: string, payload: Record<string, unknown> = {}) => ws.send(JSON.stringify({ type, payload }));
  send("auth", { token: service.control.issueToken(username), last_seq: 0 });
  const ready = await next("ready");
  return { ws, next, send, ready };
}

const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;
const userId = (name: string) => service.control.data.findUser(name)!.id;

describe("voice through the service", () => {
  it("answers voice_join with a token of the media server for the channel's room, and tells the members", async () => {
    const demo = await signIn("demo");
    const alice = await signIn("alice");
    demo.send("voice_join", { channel_id: lounge() });
    const answer = (await demo.next("voice_token")).payload;
    expect(answer).toMatchObject({ url: "/livekit", channel_id: lounge(), direct_url: media.url });
    expect(await admit(media.keys, answer.token as string)).toEqual({
      identity: `user-${userId("demo")}`,
      name: "demo",
      room: `channel-${lounge()}`,
    });
    expect((await alice.next("voice_state")).payload).toMatchObject({
      channel_id: lounge(),
      user_id: userId("demo"),
      username: "demo",
      muted: false,
    });

    demo.send("voice_mute", { muted: true });
    expect((await alice.next("voice_state")).payload).toMatchObject({ user_id: userId("demo"), muted: true });
    demo.send("voice_token_refresh");
    expect((await demo.next("voice_token")).payload).toMatchObject({ channel_id: lounge() });

    const later = await signIn("alice");
    expect(later.ready.payload.voice_states).toEqual([expect.objectContaining({ user_id: userId("demo") })]);

    // Without the direct URL a client has only the relative path through the service.
    service.control.offerDirectMediaUrl(false);
    demo.send("voice_token_refresh");
    expect((await demo.next("voice_token")).payload).toMatchObject({ url: "/livekit", direct_url: null });
    service.control.offerDirectMediaUrl(true);

    demo.send("voice_leave");
    expect((await alice.next("voice_leave")).payload).toEqual({ channel_id: lounge(), user_id: userId("demo") });
    for (const c of [demo, alice, later]) c.ws.close();
  });

  it("refuses voice_join for a text channel, and drops the voice state of a user who goes offline", async () => {
    const demo = await signIn("demo");
    const alice = await signIn("alice");
    const general = [...service.control.data.channels.values()].find((c) => c.name === "general")!.id;
    demo.send("voice_join", { channel_id: general });
    expect((await demo.next("error")).payload).toEqual({ code: "VOICE_ERROR", message: "Not a voice channel" });

    demo.send("voice_join", { channel_id: lounge() });
    await alice.next("voice_state");
    demo.ws.close();
    expect((await alice.next("voice_leave")).payload).toEqual({ channel_id: lounge(), user_id: userId("demo") });
    alice.ws.close();
  });

  it("forwards /livekit on its TLS port to the media server, refusals included", async () => {
    const token = await media.token({ identity: "user-1", room: "channel-1" });
    const base = `https://localhost:${service.port}/livekit/rtc`;
    const check = (t: string) =>
      new Promise<number>((resolve, reject) => {
        const ws = new WebSocket(`wss://localhost:${service.port}/livekit/rtc?access_token=${t}`, {
          rejectUnauthorized: false,
        });
        ws.once("open", () => {
          ws.close();
          resolve(101);
        });
        ws.once("unexpected-response", (_request, response) => resolve(response.statusCode ?? 0));
        ws.once("error", reject);
      });
    const from = service.control.mediaForwards().length;
    expect(await check(token)).toBe(101);
    expect(await check("forged")).toBe(401);
    expect(service.control.mediaForwards().slice(from)).toEqual([
      { kind: "upgrade", path: "/livekit/rtc" },
      { kind: "upgrade", path: "/livekit/rtc" },
    ]);
    const status = (url: string) =>
      new Promise<number>((resolve, reject) =>
        get(url, { rejectUnauthorized: false }, (response) => {
          response.resume();
          resolve(response.statusCode ?? 0);
        }).once("error", reject),
      );
    expect(await status(`${base}/validate?access_token=${token}`)).toBe(200);
    expect(await status(`${base}/validate?access_token=forged`)).toBe(401);
    // The client's single-connection signalling is not served: a 404 makes it use /rtc.
    expect(await status(`${base}/v1/validate?access_token=${token}`)).toBe(404);
  });
});
