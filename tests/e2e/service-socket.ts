// Another user of the service, signed in over its WebSocket from the test.
import { WebSocket } from "ws";
import type { RunningService } from "../service/src/service";
import { waitFor } from "./harness";

export type Frame = { type: string; payload: Record<string, unknown> };

export interface ServiceUser {
  frames: Frame[];
  send(type: string, payload?: Record<string, unknown>): void;
  close(): void;
}

export async function signInOverSocket(service: RunningService, username: string): Promise<ServiceUser> {
  const ws = new WebSocket(`wss://localhost:${service.port}/api/v1/ws`, { rejectUnauthorized: false });
  const frames: Frame[] = [];
  ws.on("message", (data) => frames.push(JSON.parse(data.toString()) as Frame));
  await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
  const send = (type: string, payload: Record<string, unknown> = {}) => ws.send(JSON.stringify({ type, payload }));
  send("auth", { token: service.control.issueToken(username), last_seq: 0 });
  await waitFor(`${username}'s ready frame`, async () => (frames.some((f) => f.type === "ready") ? true : undefined));
  return { frames, send, close: () => ws.close() };
}
