// The client's skeleton on the real engine: the page's origin, the bridge both
// ways, the security policy and the end of the process.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { clientPath, invokeFromPage, launchClient, waitFor, wmClose, type Client } from "./harness";

let client: Client | undefined;
afterEach(async () => {
  await client?.close();
  client = undefined;
});

describe("shell", () => {
  it("serves the page from app://main and answers commands and events", async () => {
    client = await launchClient();
    const { page } = client;
    expect(page.url()).toBe("app://main/index.html");

    expect(await invokeFromPage(page, "ptt_set_key", { vkCode: 65 })).toEqual({ ok: true, value: null });
    expect(await invokeFromPage(page, "ptt_get_key")).toEqual({ ok: true, value: 65 });
    expect(await invokeFromPage(page, "no_such_command ")).toEqual({
      ok: false,
      value: "Command no_such_command  not found",
    });
    expect(await invokeFromPage(page, "plugin:process|exit", { code: 3 })).toEqual({
      ok: false,
      value: "Command plugin:process|exit not allowed by ACL",
    });
    expect(await invokeFromPage(page, "plugin:app|version")).toEqual({ ok: true, value: "1.1.9" });

    // A JavaScript string may hold half of a surrogate pair; JSON text cannot.
    const refused = (command: string) => ({
      ok: false,
      value: `invalid args for command \`${command}\`: a text holds a lone UTF-16 surrogate`,
    });
    expect(await invokeFromPage(page, "save_settings", { key: "zorvane:e2e", value: "a\ud800" })).toEqual(
      refused("save_settings"),
    );
    expect(await invokeFromPage(page, "plugin:notification|notify", { options: { title: "\udc00" } })).toEqual(
      refused("plugin:notification|notify"),
    );
    expect((await invokeFromPage(page, "get_settings")).value).not.toHaveProperty("zorvane:e2e");

    // An event listened to through the core interface reaches the page, once,
    // and not after its listener stopped.
    const events = await page.evaluate(async () => {
      const core = (window as unknown as { __ZORVANE__: { core: CoreApi } }).__ZORVANE__.core;
      const got: unknown[] = [];
      const stop = await core.listen("e2e-ping", (e) => got.push((e as { payload: unknown }).payload));
      await core.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } });
      await new Promise((r) => setTimeout(r, 200));
      stop();
      await core.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 2 } });
      await new Promise((r) => setTimeout(r, 200));
      return got;
    });
    expect(events).toEqual([{ n: 1 }]);
  });

  it("keeps the bridge out of frames and the view on its own origin", async () => {
    client = await launchClient();
    const { page } = client;
    const frame = await page.evaluate(async () => {
      const f = document.createElement("iframe");
      f.srcdoc = "<p>frame</p>";
      document.body.appendChild(f);
      await new Promise((r) => setTimeout(r, 300));
      const w = f.contentWindow as unknown as Record<string, unknown>;
      return { transport: typeof w.qt, internals: typeof w.__ZORVANE_INTERNALS__ };
    });
    expect(frame).toEqual({ transport: "undefined", internals: "undefined" });
    await page.evaluate(() => {
      location.href = "https://example.invalid/";
    });
    await new Promise((r) => setTimeout(r, 500));
    expect(page.url()).toBe("app://main/index.html");
  });

  it("applies the security policy: an inline script does not run", async () => {
    client = await launchClient();
    const { page } = client;
    const policy = await page.evaluate(
      () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "",
    );
    expect(policy).toMatch(/^default-src 'self'; script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
    const ran = await page.evaluate(async () => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.body.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(ran).toBe(false);
  });

  it("hands _blank and Ctrl-clicked web links to the system's handler, and no other scheme", async () => {
    // A stand-in for the desktop's URL handler that writes down what it was given.
    const bin = mkdtempSync(join(tmpdir(), "zorvane-opener-"));
    const opened = join(bin, "opened.txt");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\necho "$1" >> "${opened}"\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    try {
      client = await launchClient({ env: { PATH: `${bin}:${process.env.PATH}` } });
      const { page } = client;
      await page.evaluate(() => {
        const add = (id: string, href: string, target?: string) => {
          const a = document.createElement("a");
          a.id = id;
          a.href = href;
          if (target) a.target = target;
          a.textContent = id;
          a.style.cssText = "display:block;padding:8px";
          document.body.appendChild(a);
        };
        add("blank", "https://example.invalid/blank", "_blank");
        add("plain", "https://example.invalid/plain");
        add("mail", "mailto:someone@example.invalid", "_blank");
        add("file", "file:///etc/hostname", "_blank");
      });
      const readOpened = () => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : []);
      // Other schemes stay in the view, where navigation away is refused.
      await page.click("#file");
      await new Promise((r) => setTimeout(r, 500));
      expect(readOpened()).toEqual([]);
      await page.click("#blank");
      await page.keyboard.down("Control");
      await page.click("#plain");
      await page.keyboard.up("Control");
      // The page itself opens only web links of target _blank; a mail link opens nothing.
      await page.click("#mail");
      // A plain click would navigate the view away: refused, and the link goes out too.
      await page.click("#plain");
      const want = ["https://example.invalid/blank", "https://example.invalid/plain", "https://example.invalid/plain"];
      for (let i = 0; i < 50 && readOpened().length < want.length; i++) await new Promise((r) => setTimeout(r, 100));
      expect(readOpened()).toEqual(want);
      expect(page.url()).toBe("app://main/index.html");
    } finally {
      rmSync(bin, { recursive: true, force: true });
    }
  });

  it("ends with 101 when start-up fails, before any window", async () => {
    // Without a home folder no per-user folder can be resolved.
    const env = { ...process.env, QTWEBENGINE_DISABLE_SANDBOX: "1" } as Record<string, string>;
    for (const k of ["HOME", "XDG_DATA_HOME", "ZORVANE_DATA_DIR"]) delete env[k];
    const proc = spawn(clientPath, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    proc.stderr!.on("data", (d: Buffer) => (err += d.toString()));
    const code = await new Promise<number | null>((resolve) => proc.once("exit", resolve));
    expect(code).toBe(101);
    expect(err).toContain("running the application failed");
  });

  it.each(["SIGTERM", "SIGINT", "SIGHUP"] as const)(
    "ends on %s as Quit does: code 0, with what the page stored written",
    async (signal) => {
      const home = mkdtempSync(join(tmpdir(), "zorvane-signal-"));
      try {
        client = await launchClient({ home });
        await client.page.evaluate(() => localStorage.setItem("zorvane:settings:inputVolume", "37"));
        client.proc.kill(signal);
        expect({ code: await client.exited, signal: client.proc.signalCode }).toEqual({ code: 0, signal: null });
        expect(client.stderr()).toMatch(/quitting on signal \d+/);
        client = await launchClient({ home });
        expect(await client.page.evaluate(() => localStorage.getItem("zorvane:settings:inputVolume"))).toBe("37");
        await client.close();
        client = undefined;
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    },
    60_000,
  );

  it("ends with code 0 when the main window is closed, with the developer tools open", async () => {
    client = await launchClient();
    expect(await invokeFromPage(client.page, "open_devtools")).toEqual({ ok: true, value: null });
    await waitFor("the developer tools", () => {
      try {
        return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Developer Tools"], { encoding: "utf8" });
      } catch {
        return undefined; // none yet
      }
    });
    execFileSync(wmClose, ["Zorvane"], { env: client.env });
    expect({ code: await client.exited, signal: client.proc.signalCode }).toEqual({ code: 0, signal: null });
    // The engine's word for a view that outlived its profile, after which the exit may crash.
    expect(client.stderr()).not.toContain("WebEnginePage still not deleted");
  });
});

interface CoreApi {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: unknown) => void): Promise<() => void>;
}
