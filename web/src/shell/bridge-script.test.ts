// The bridge script the native shell injects into the page, run as shipped
// against a stand-in of the web channel. The native bridge object outlives a
// reload of the page, so answers of an earlier load can still arrive.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { webcrypto } from "node:crypto";
import { createContext, runInContext } from "node:vm";
import { describe, expect, it } from "vitest";
import type { ShellInternals } from "./core";

const script = readFileSync(join(__dirname, "../../../src/shell/scripts/bridge-internals.js"), "utf8");

type Handler = (...args: unknown[]) => void;

/** The native bridge object: one for the whole run, whatever the page loads. */
function nativeBridge(replyOf: (cmd: string) => string = () => "") {
  let answerHandlers: Handler[] = [];
  let eventHandlers: Handler[] = [];
  const calls: { cmd: string; text: string; id: unknown }[] = [];
  return {
    calls,
    /** A page load's view of the object; a reload drops the handlers of the one before. */
    forLoad() {
      answerHandlers = [];
      eventHandlers = [];
      return {
        // The web channel hands the method's return value to the callback later, never inside the call.
        invoke: (cmd: string, text: string, id: unknown, callback?: (reply: string) => void) => {
          calls.push({ cmd, text, id });
          const reply = replyOf(cmd);
          if (callback) queueMicrotask(() => callback(reply));
        },
        answered: { connect: (handler: Handler) => void answerHandlers.push(handler) },
        events: { connect: (handler: Handler) => void eventHandlers.push(handler) },
      };
    },
    answer(id: unknown, value: unknown) {
      for (const handler of answerHandlers) handler(id, true, JSON.stringify(value));
    },
    /** One batch of events as the shell sends it: name, id, then "j" and JSON or "t" and a text. */
    events(batch: string[]) {
      for (const handler of eventHandlers) handler(batch);
    },
  };
}

function load(native: ReturnType<typeof nativeBridge>): ShellInternals {
  const objects = { bridge: native.forLoad() };
  const page: Record<string, unknown> = {
    queueMicrotask,
    location: { protocol: "app:", host: "main" },
    qt: { webChannelTransport: {} },
    crypto: webcrypto,
    console,
    QWebChannel: function QWebChannel(_transport: unknown, ready: (channel: unknown) => void) {
      ready({ objects });
    },
  };
  page.window = page;
  page.top = page;
  createContext(page);
  runInContext(script, page);
  return page.__ZORVANE_INTERNALS__ as ShellInternals;
}

describe("injected bridge", () => {
  it("is the shell's script file", () => {
    expect(script).toContain("__ZORVANE_INTERNALS__");
  });

  it("a late answer to a call of the previous load settles nothing of the new one", async () => {
    const native = nativeBridge();
    const first = load(native);
    void first.invoke("slow", {});
    const oldId = native.calls[0].id;

    const second = load(native);
    const settled: unknown[] = [];
    const call = second.invoke("fast", {}).then((value) => settled.push(value));
    const newId = native.calls[1].id;
    expect(newId).not.toEqual(oldId);

    native.answer(oldId, "answer to the old page");
    await Promise.resolve();
    expect(settled).toEqual([]);

    native.answer(newId, "its own answer");
    await call;
    expect(settled).toEqual(["its own answer"]);
  });

  it("ignores answers whose id is not of its own load", async () => {
    const native = nativeBridge();
    const internals = load(native);
    const settled: unknown[] = [];
    void internals.invoke("cmd", {}).then((value) => settled.push(value));
    const id = native.calls[0].id as string;
    const counter = id.slice(id.indexOf(":") + 1);
    for (const forged of [Number(counter), counter, `other:${counter}`, null]) native.answer(forged, "forged");
    await Promise.resolve();
    expect(settled).toEqual([]);
    native.answer(id, "real");
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toEqual(["real"]);
  });

  it("an answer given at once settles the call through its reply; an empty reply waits for the signal", async () => {
    const replies: Record<string, string> = { ok: '1{"a":[1,"x"]}', refused: '0"not allowed"', later: "" };
    const native = nativeBridge((cmd) => replies[cmd]);
    const internals = load(native);
    await expect(internals.invoke("ok", {})).resolves.toEqual({ a: [1, "x"] });
    await expect(internals.invoke("refused", {})).rejects.toBe("not allowed");

    const settled: unknown[] = [];
    const later = internals.invoke("later", {}).then((value) => settled.push(value));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toEqual([]);
    native.answer(native.calls[2].id, "by the signal");
    await later;
    expect(settled).toEqual(["by the signal"]);
  });

  it("hands each event of a batch to its listeners in order, a text as it came and JSON parsed", () => {
    const native = nativeBridge();
    const internals = load(native);
    const seen: unknown[] = [];
    internals.addListener("ws-message", (e) => seen.push(["ws", e.id, e.payload]));
    internals.addListener("ws-state", (e) => seen.push(["state", e.id, e.payload]));
    internals.addListener("ws-state", () => {
      throw new Error("a failing listener stops nothing");
    });
    const frame = '{"type":"presence","payload":{"user_id":3}}';
    native.events([
      "ws-state",
      "1",
      'j"open"',
      "ws-message",
      "2",
      `t${frame}`,
      "unheard",
      "3",
      "j{not json, never parsed",
      "ws-message",
      "4",
      "t",
      "ws-state",
      "5",
      "j{broken",
      "ws-state",
      "6",
      'j"closed"',
    ]);
    expect(seen).toEqual([
      ["state", 1, "open"],
      ["ws", 2, frame],
      ["ws", 4, ""],
      ["state", 6, "closed"],
    ]);
  });
});
