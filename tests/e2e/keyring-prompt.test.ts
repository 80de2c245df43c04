// A locked keyring asks its user to unlock it in a prompt window of its own. While
// nobody answers, the client's window must keep working: the credential call waits
// off the window thread, and the page still gets its answer once the prompt goes.
// The case runs a keyring of its own (on a bus of its own) so that locking it leaves
// the suite's keyring alone, with the display in the bus's environment so that the
// desktop's real prompter opens on the test display.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { connectPageReady } from "./sign-in-page";

const withKeyring = join(dirname(fileURLToPath(import.meta.url)), "../../scripts/with-keyring.sh");

let service: RunningService;
let keyring: ChildProcess | undefined;
let bus = "";
let client: Client | undefined;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  // Its own process group, so that the bus, the keyring and the prompter it starts end together.
  keyring = spawn(withKeyring, ["bash", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 600'], {
    detached: true,
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  keyring.stdout!.on("data", (d: Buffer) => (out += d.toString()));
  bus = await waitFor("the keyring's bus", () => (out.includes("\n") ? out.trim() : undefined));
  await waitFor("the keyring on its bus", () =>
    onBus([
      "--dest=org.freedesktop.DBus",
      "/",
      "org.freedesktop.DBus.NameHasOwner",
      "string:org.freedesktop.secrets",
    ]).includes("true")
      ? true
      : undefined,
  );
});

afterAll(async () => {
  await client?.close();
  if (keyring?.pid) {
    try {
      process.kill(-keyring.pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  await service?.stop();
});

function onBus(call: string[]): string {
  return execFileSync("dbus-send", ["--session", "--print-reply", ...call], {
    encoding: "utf8",
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
  });
}

/** The prompter's window on the test display, or undefined while there is none. */
function promptWindow(): string | undefined {
  try {
    const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "gcr-prompter"], { encoding: "utf8" });
    return ids.trim().split("\n")[0] || undefined;
  } catch {
    return undefined;
  }
}

it("keeps the window working while the keyring's unlock prompt is unanswered", async () => {
  onBus([
    "--dest=org.freedesktop.secrets",
    "/org/freedesktop/secrets",
    "org.freedesktop.Secret.Service.Lock",
    "array:objpath:/org/freedesktop/secrets/collection/login",
  ]);
  client = await launchClient({
    env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}`, DBUS_SESSION_BUS_ADDRESS: bus },
  });
  const { page } = client;
  await connectPageReady(page);

  await page.evaluate((host) => {
    const w = window as unknown as { savePhase: string };
    w.savePhase = "waiting";
    window.__ZORVANE_INTERNALS__!.invoke("save_credential", { host, username: "demo", token: "t" }).then(
      () => (w.savePhase = "saved"),
      () => (w.savePhase = "refused"),
    );
  }, `localhost:${service.port}`);
  const prompt = await waitFor("the unlock prompt", promptWindow, 30_000);

  // The window's thread also serves the page's remote debugging: each of these answers
  // only while it runs. A timer answered ten times over while the prompt stays up.
  for (let i = 0; i < 10; i++) {
    const late = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const asked = performance.now();
          setTimeout(() => resolve(performance.now() - asked), 100);
        }),
    );
    expect(late).toBeGreaterThanOrEqual(99);
  }
  expect(await page.evaluate(() => (window as unknown as { savePhase: string }).savePhase)).toBe("waiting");
  await saveScreenshot(page, "keyring-prompt-waiting");

  // The prompt dismissed: the call ends, and the page hears how.
  execFileSync("xdotool", ["windowclose", prompt]);
  await waitFor("the save's answer", async () => {
    const phase = await page.evaluate(() => (window as unknown as { savePhase: string }).savePhase);
    return phase === "waiting" ? undefined : phase;
  });
});
