// A data folder the client cannot keep the service's certificate in: the sign-in
// form says so in the user's words, without the folder's path, and the client's
// log holds the full text.
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, removeHome, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

let service: RunningService;
let client: Client | undefined;
let home = "";

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  home = mkdtempSync(join(tmpdir(), "zorvane-e2e-"));
  // Where the store's new content is written first stands a folder: the save fails.
  mkdirSync(join(home, ".local/share/com.zorvane.client/certs.json.tmp"), { recursive: true });
}, 60_000);

afterAll(async () => {
  await client?.close();
  removeHome(home);
  await service?.stop();
});

describe("a data folder that cannot be written", { timeout: 90_000 }, () => {
  it("is told on the sign-in form without its path", async () => {
    client = await launchClient({ home, env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
    const page = client.page;
    await page.setViewport({ width: 1280, height: 800 });
    await connectPageReady(page);
    await fillAndSubmit(page, "demo", service.demoPassword!, false);
    const shown = await waitFor("the error", () =>
      page.$eval('[data-testid="connect-error"]', (e) => (e.classList.contains("visible") ? e.textContent : null)),
    );
    await saveScreenshot(page, "sign-in-data-folder");
    expect(shown).toBe("The client cannot save its data in its data folder.");
    expect(shown).not.toContain(home);
    expect(client.stderr() + "").toContain("failed to persist cert fingerprint");
  });
});
