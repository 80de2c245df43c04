// Push-to-talk, the push-to-talk key set through the settings, and a global
// hotkey on the real client against the service stand-in, with keys pressed by
// xdotool on the test display (raw keycodes: 55 V, 41 F, 37 left Ctrl, 50 left
// Shift, 58 M). Pictures of the Voice & Audio and Keybinds panes.
import { spawn, type ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { poll, pollsOf, search, xdotool } from "./desktop";
import { launchClient, waitFor, type Client } from "./harness";
import { signInWithControls } from "./controls-page";
import { saveScreenshot } from "./presentation-helpers";

let client: Client;
let service: RunningService;
beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await client.page.setViewport({ width: 1280, height: 900 });
  expect(await signInWithControls(client.page, `localhost:${service.port}`, "demo", service.demoPassword!)).toBe(true);
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

// Evaluates `expression` in the page with `c` bound to the page's controls.
const onControls = <T>(expression: string) =>
  client.page.evaluate(`(async (c) => ${expression})(window.__e2eControls)`) as Promise<T>;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function openTab(tab: string) {
  const { page } = client;
  const open = await page.$eval('[data-testid="settings-overlay"]', (e) => e.classList.contains("open"));
  if (!open) await page.click('[data-testid="open-settings"]');
  await page.click(`.settings-nav-item[data-tab="${tab}"]`);
}

describe("push-to-talk and hotkeys", () => {
  it("opens the capture gate while V is held in a voice channel", async () => {
    await onControls("c.enterVoice(1)");
    await onControls("(localStorage.setItem('zorvane:settings:pttVk', '86'), await c.ptt.setModeEnabled(true))");
    expect(await onControls("c.ptt.running")).toBe(true);
    // The gain glides: closed is near 0, open near the input gain.
    await poll("the gate to be closed", async () => {
      const g = await onControls<{ held: boolean; gain: number }>("c.gate()");
      return !g.held && g.gain < 0.01 ? true : undefined;
    });
    xdotool(["keydown", "55"]);
    const open = await poll("the gate to open", async () => {
      const g = await onControls<{ held: boolean; gain: number }>("c.gate()");
      return g.held && g.gain > 0.1 ? g : undefined;
    });
    expect(open.gain).toBeGreaterThan(0.1);
    xdotool(["keyup", "55"]);
    await poll("the gate to close", async () => {
      const g = await onControls<{ held: boolean; gain: number }>("c.gate()");
      return !g.held && g.gain < 0.01 ? true : undefined;
    });
    expect(await onControls("c.notices")).toEqual([]);
  });

  it("sets the push-to-talk key in the Voice & Audio pane with a real key press", async () => {
    const { page } = client;
    await openTab("voice_audio");
    await page.waitForSelector('[data-testid="voice-audio-pane"]');
    expect(await page.$eval('[data-testid="ptt-key-name"]', (e) => e.textContent)).toBe("V");
    await page.click('[data-testid="ptt-set-key"]');
    await poll("the capture", async () =>
      (await page.$eval('[data-testid="ptt-set-key"]', (e) => e.textContent)) === "Press any key…" ? true : undefined,
    );
    xdotool(["keydown", "41"]);
    await pollsOf(client.proc.pid!, "key-capture"); // held until the capture has read it
    xdotool(["keyup", "41"]);
    await poll("the new key", async () =>
      (await page.$eval('[data-testid="ptt-key-name"]', (e) => e.textContent)) === "F" ? true : undefined,
    );
    expect(await page.evaluate(() => localStorage.getItem("zorvane:settings:pttVk"))).toBe("70");
    // The watcher now follows F.
    xdotool(["keydown", "41"]);
    await poll("the gate to open on F", async () =>
      (await onControls<{ held: boolean }>("c.gate()")).held ? true : undefined,
    );
    xdotool(["keyup", "41"]);
    await page.evaluate(() => window.scrollTo(0, 0));
    await saveScreenshot(page, "settings-voice-audio");
    await page.$eval(".settings-content", (e) => (e.scrollTop = e.scrollHeight));
    await saveScreenshot(page, "settings-voice-audio-lower");
  });

  it("backs out of a push-to-talk capture on Escape: the old key stays, and so does Settings", async () => {
    const { page } = client;
    await openTab("keybinds");
    await page.waitForSelector('[data-testid="keybinds-pane"]');
    const button = '[data-testid="keybind-ptt-button"]';
    await page.click(button);
    await poll("the capture", async () =>
      (await page.$eval(button, (e) => e.textContent)) === "Press any key..." ? true : undefined,
    );
    xdotool(["keydown", "Escape"]);
    await pollsOf(client.proc.pid!, "key-capture");
    xdotool(["keyup", "Escape"]);
    await poll("the capture's end", async () =>
      (await page.$eval(button, (e) => e.textContent)) === "F" ? true : undefined,
    );
    expect(await page.evaluate(() => localStorage.getItem("zorvane:settings:pttVk"))).toBe("70");
    expect(await page.$('[data-testid="settings-overlay"].open')).not.toBeNull();
  });

  it("shows the Keybinds pane", async () => {
    const { page } = client;
    await openTab("keybinds");
    await page.waitForSelector('[data-testid="keybinds-pane"]');
    expect(await page.$eval('[data-testid="keybind-ptt-button"]', (e) => e.textContent)).toBe("F");
    expect(await page.$eval('[data-testid="keybind-mute-button"]', (e) => e.textContent)).toBe("Ctrl + Shift + M");
    await saveScreenshot(page, "settings-keybinds");
    await page.keyboard.press("Escape");
  });

  it("mutes with a global Ctrl+Shift+M while another window has the focus", async () => {
    expect(await onControls("c.hotkeys.active")).toBe(true);
    expect(await onControls("c.muted()")).toBe(false);
    let other: ChildProcess | null = spawn("xmessage", ["-name", "focus-holder", "-geometry", "+0+0", "focus holder"], {
      env: client.env,
      stdio: "ignore",
    });
    try {
      const id = await waitFor("the other window", () => search(["--classname", "focus-holder"])[0]);
      xdotool(["windowfocus", "--sync", id], client.env);
      // Key presses that reach the page: none may, the other window has the keyboard.
      await client.page.evaluate(() => {
        const w = window as unknown as { __pageKeys: string[] };
        w.__pageKeys = [];
        document.addEventListener("keydown", (e) => w.__pageKeys.push(e.code), true);
      });
      for (const code of ["37", "50"]) xdotool(["keydown", code]);
      await sleep(60);
      xdotool(["keydown", "58"]);
      await sleep(60);
      xdotool(["keyup", "58"]);
      for (const code of ["50", "37"]) xdotool(["keyup", code]);
      await poll("the mute", async () => ((await onControls("c.muted()")) ? true : undefined));
      await sleep(200);
      expect(await onControls("c.muted()")).toBe(true);
      expect(await client.page.evaluate(() => (window as unknown as { __pageKeys: string[] }).__pageKeys)).toEqual([]);
    } finally {
      other?.kill();
      other = null;
    }
  });
});
