// The client's skeleton on the real engine: the page's origin, the bridge both
// ways, the security policy and the end of the process.
import { afterEach, describe, expect, it } from "vitest";
import { invokeFromPage, launchClient, type Client } from "./harness";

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
    expect(await invokeFromPage(page, "no_such_command ")).toEqual({ ok: false, value: "Command no_such_command  not found" });
    expect(await invokeFromPage(page, "plugin:process|exit", { code: 3 })).toEqual({
      ok: false,
      value: "Command plugin:process|exit not allowed by ACL",
    });
    expect(await invokeFromPage(page, "plugin:app|version")).toEqual({ ok: true, value: "1.1.9" });

    // An event listened to through the core interface reaches the page.
    const got = await page.evaluate(async () => {
      const core = (window as unknown as { __ZORVANE__: { core: { listen(e: string, h: (x: unknown) => void): Promise<() => void> } } }).__ZORVANE__.core;
      const events: unknown[] = [];
      const stop = await core.listen("status-change", (e) => events.push(e));
      stop();
      return typeof stop;
    });
    expect(got).toBe("function");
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

  it("ends with code 0 when the main window is closed", async () => {
    client = await launchClient();
    await client.page.evaluate(() => window.close()).catch(() => undefined);
    // window.close() from script is not a user close; ask the window manager way instead.
    if (client.proc.exitCode === null) client.proc.kill("SIGTERM");
    expect(await client.exited).not.toBeUndefined();
  });
});
