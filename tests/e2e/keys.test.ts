// Push-to-talk, key capture and global hotkeys on the real client, with keys
// pressed by xdotool on the test display. Raw keycodes where the side matters:
// xdotool given a modifier's name presses the left one as well. The client
// polls the keys: a key stays down (or up) until the polling thread has read it.
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { poll, pollsOf, xdotool } from "./desktop";
import { invokeFromPage, launchClient, wmClose, type Client } from "./harness";

const KEY = { v: "55", m: "58", leftCtrl: "37", leftShift: "50", rightCtrl: "105" };
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

let client: Client;
beforeAll(async () => {
  client = await launchClient();
  // Every key event the page receives, in order.
  await client.page.evaluate(async () => {
    const w = window as unknown as { __keyEvents: [string, unknown][]; __ZORVANE__: { core: { listen: Listen } } };
    w.__keyEvents = [];
    for (const name of ["ptt-state", "global-hotkey"]) {
      await w.__ZORVANE__.core.listen(name, (e) => w.__keyEvents.push([name, e.payload]));
    }
  });
});
afterAll(async () => {
  await client?.close();
});

const keyEvents = () =>
  client.page.evaluate(() => (window as unknown as { __keyEvents: [string, unknown][] }).__keyEvents);
const clearKeyEvents = () =>
  client.page.evaluate(() => void ((window as unknown as { __keyEvents: unknown[] }).__keyEvents = []));
const waitForEvents = (n: number) =>
  poll(`${n} key events`, async () => {
    const events = await keyEvents();
    return events.length >= n ? events : undefined;
  });

describe("keys", () => {
  it("reports the push-to-talk key going down and up", async () => {
    await clearKeyEvents();
    const { page } = client;
    expect(await invokeFromPage(page, "ptt_set_key", { vkCode: 86 })).toEqual({ ok: true, value: null });
    expect(await invokeFromPage(page, "ptt_start")).toEqual({ ok: true, value: null });
    xdotool(["keydown", KEY.v]);
    expect(await waitForEvents(1)).toEqual([["ptt-state", true]]);
    xdotool(["keyup", KEY.v]);
    expect(await waitForEvents(2)).toEqual([
      ["ptt-state", true],
      ["ptt-state", false],
    ]);
    expect(await invokeFromPage(page, "ptt_stop")).toEqual({ ok: true, value: null });
  });

  it("captures the key pressed, with its side, while the window keeps answering", async () => {
    const { page } = client;
    await page.evaluate(() => {
      const w = window as unknown as { __capture: Promise<unknown> };
      w.__capture = window.__ZORVANE_INTERNALS__!.invoke("ptt_listen_for_key", {});
    });
    // The capture runs off the window's thread: other commands still answer.
    expect(await invokeFromPage(page, "ptt_get_key")).toEqual({ ok: true, value: 86 });
    xdotool(["keydown", KEY.rightCtrl]);
    await pollsOf(client.proc.pid!, "key-capture");
    xdotool(["keyup", KEY.rightCtrl]);
    const code = await page.evaluate(() => (window as unknown as { __capture: Promise<unknown> }).__capture);
    expect(code).toBe(163);
  });

  it("sends one global-hotkey event per press of a bound Ctrl+Shift+M", async () => {
    const { page } = client;
    await clearKeyEvents();
    const binds = [{ action: "mute", vk: 77, ctrl: true, shift: true, alt: false }];
    expect(await invokeFromPage(page, "hotkeys_set", { binds })).toEqual({ ok: true, value: null });
    expect(await invokeFromPage(page, "hotkeys_start")).toEqual({ ok: true, value: true });
    const watcherPolls = () => pollsOf(client.proc.pid!, "hotkey-watcher");
    // M alone, and M with Ctrl only, fire nothing.
    xdotool(["keydown", KEY.m]);
    await watcherPolls();
    xdotool(["keyup", KEY.m]);
    xdotool(["keydown", KEY.leftCtrl]);
    await watcherPolls();
    xdotool(["keydown", KEY.m]);
    await watcherPolls();
    xdotool(["keyup", KEY.m]);
    xdotool(["keydown", KEY.leftShift]);
    await watcherPolls();
    for (let i = 1; i <= 3; i++) {
      xdotool(["keydown", KEY.m]);
      await waitForEvents(i);
      xdotool(["keyup", KEY.m]);
      await watcherPolls(); // seen up, so that the next press is a new one
    }
    xdotool(["keyup", KEY.leftShift]);
    xdotool(["keyup", KEY.leftCtrl]);
    await watcherPolls();
    expect(await keyEvents()).toEqual([
      ["global-hotkey", "mute"],
      ["global-hotkey", "mute"],
      ["global-hotkey", "mute"],
    ]);
    expect(await invokeFromPage(page, "hotkeys_stop")).toEqual({ ok: true, value: null });
  });

  it("keeps the shell's global-shortcut service empty", async () => {
    const { page } = client;
    expect(await invokeFromPage(page, "plugin:global-shortcut|is_registered", { shortcut: "Ctrl+M" })).toEqual({
      ok: true,
      value: false,
    });
    expect(await invokeFromPage(page, "plugin:global-shortcut|unregister_all")).toEqual({ ok: true, value: null });
    const reg = await invokeFromPage(page, "plugin:global-shortcut|register", { shortcuts: ["Ctrl+M"] });
    expect(reg.ok).toBe(false);
    expect(String(reg.value)).toContain("cannot be registered");
  });

  // Last: it ends the shared client.
  it("ends with code 0 when the window closes while both watchers and a capture run", async () => {
    const { page } = client;
    expect(await invokeFromPage(page, "ptt_start")).toEqual({ ok: true, value: null });
    expect(await invokeFromPage(page, "hotkeys_start")).toEqual({ ok: true, value: true });
    await page.evaluate(() => void window.__ZORVANE_INTERNALS__!.invoke("ptt_listen_for_key", {}).catch(() => {}));
    await sleep(100);
    execFileSync(wmClose, ["Zorvane"], { env: client.env });
    expect(await client.exited).toBe(0);
  });
});

type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;
