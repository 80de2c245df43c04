// Another user of the service, signed in over its WebSocket from the test.
import { WebSocket } from "ws";
import type { RunningService } from "../service/src/service";
import { waitFor } from "./harness";

export type Frame = { type: string; payload: Record<string, unknown> };

export interface ServiceUser {
  frames: Frame[];
  send(type: string, payload?: Record<string, unknown>): void;
  /** The first frame of `type` at or after index `from` of `frames`, once it has come. */
  next(type: string, from?: number): Promise<Frame>;
  close(): void;
}

export async function signInOverSocket(service: RunningService, username: string): Promise<ServiceUser> {
  const ws = new WebSocket(`wss://localhost:${service.port}/api/v1/ws`, { rejectUnauthorized: false });
  const frames: Frame[] = [];
  ws.on("message", (data) => frames.push(JSON.parse(data.toString()) as Frame));
  await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
  const send = (type: string, payload: Record<string, unknown> = {}) => ws.send(JSON.stringify({ type, payload }));
  send("auth", { token: service.control.issueToken(username), last_seq: 0 });
  const next = (type: string, from = 0) =>
    waitFor(`a ${type} frame for ${username}`, async () => frames.slice(from).find((f) => f.type === type));
  await next("ready");
  return { frames, send, next, close: () => ws.close() };
}
