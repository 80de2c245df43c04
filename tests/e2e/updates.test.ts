// Client updates on the real client against the service stand-in: the gate that the
// sign-in shows, with the download's progress and a refused package, and the banner
// that a client_update_available frame brings up in the main page once signed in.
import { readdirSync, readFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { signWithMinisign } from "../service/src/updates";
import { clientPath, invokeFromPage, launchClient, waitFor, type Client } from "./harness";
import { runInPage } from "./page-modules";
import { saveScreenshot } from "./presentation-helpers";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";
import { signInToWorkspace } from "./workspace-page";

let client: Client;
let service: RunningService;
let serverUrl: string;

beforeAll(async () => {
  service = await startService({ demo: true, controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  serverUrl = `https://localhost:${service.port}`;
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

interface UpdatesRecord {
  events: Record<string, unknown>[];
}

const record = () => client.page.evaluate(() => (window as unknown as { __e2eUpdates: UpdatesRecord }).__e2eUpdates);
const text = (selector: string) => client.page.$eval(selector, (e) => e.textContent ?? "").catch(() => null);

/** Offers `version` (9.0.0) whose package is `bytes`, signed over `signed` as `signedAs` (the version). */
function offer(bytes: Buffer, signed: Buffer, version = "9.0.0", signedAs = version) {
  const path = service.control.offerPackage("client", {
    base64: bytes.toString("base64"),
    chunkSize: 256 * 1024,
    delayMs: 40,
  });
  service.control.offerUpdate({
    version,
    notes: "Faster sign-in",
    url: `https://localhost:${service.port}${path}`,
    signature: signWithMinisign(signed, { trustedComment: `zorvane ${signedAs}` }),
  });
}

describe("client updates", () => {
  it("an update offered before sign-in shows the gate; a package that fails its signature shows Retry and the client keeps running", async () => {
    const bytes = readFileSync("/bin/bash");
    offer(bytes, Buffer.concat([bytes, Buffer.from("x")]));
    await connectPageReady(client.page);
    await runInPage(
      client.page,
      `
      import { listen } from "@web/shell/core";
      const rec = { events: [] };
      (window as any).__e2eUpdates = rec;
      (window as any).__e2eUpdatesReady = listen("update-progress", (e) => rec.events.push(e.payload));
      `,
    );
    await client.page.evaluate(() => (window as unknown as { __e2eUpdatesReady: Promise<unknown> }).__e2eUpdatesReady);
    await fillAndSubmit(client.page, "demo", service.demoPassword!, false);
    await client.page.waitForSelector("[data-testid=update-gate].visible", { timeout: 20_000 });
    expect(await text("[data-testid=update-gate] .update-gate-title")).toBe("Update Available — v9.0.0");
    // The gate came before the login: the service saw the check and no sign-in.
    const paths = service.control.requests().map((r) => r.path);
    expect(paths).toContain(`/api/v1/client-update/linux-x86_64/1.1.9`);
    expect(paths).not.toContain("/api/v1/auth/login");
    await saveScreenshot(client.page, "update-gate");

    await client.page.click("[data-testid=update-gate] button");
    await waitFor("the gate's failure", async () => ((await text(".update-gate-error")) ? true : undefined), 20_000);
    expect(await text(".update-gate-error")).toBe("Update failed — check your connection and try again.");
    expect(await text("[data-testid=update-gate] button")).toBe("Retry");
    await saveScreenshot(client.page, "update-gate-failed");

    // One event per received chunk with the running count, then the install phase.
    const events = (await record()).events;
    expect(events.at(-1)).toEqual({ installing: true });
    const downloads = events.slice(0, -1) as { downloaded: number; installing: boolean; total: number | null }[];
    expect(downloads.length).toBeGreaterThan(1);
    expect(
      downloads.every(
        (e, i) =>
          e.installing === false && e.total === bytes.length && (i === 0 || e.downloaded > downloads[i - 1].downloaded),
      ),
    ).toBe(true);
    expect(downloads.at(-1)!.downloaded).toBe(bytes.length);
    expect(Object.keys(downloads[0])).toEqual(["downloaded", "installing", "total"]);

    // The client runs on, its executable untouched, nothing left beside it.
    expect(client.proc.exitCode).toBeNull();
    expect(await invokeFromPage(client.page, "get_cert_fingerprint", { host: `localhost:${service.port}` })).toEqual({
      ok: true,
      value: service.fingerprint,
    });
    expect(readdirSync(dirname(clientPath)).filter((name) => name.includes(".update-"))).toEqual([]);
    expect(client.stderr()).toContain("the signature does not match the package");

    // A package signed long ago as 0.0.1, offered as 99.0.0: refused before its download.
    const seen = (await record()).events.length;
    offer(bytes, Buffer.concat([bytes, Buffer.from("y")]), "99.0.0", "0.0.1");
    await client.page.click("[data-testid=update-gate] button");
    const refusal = "the package is signed as version 0.0.1 but offered as 99.0.0";
    await waitFor("the version's refusal", () => (client.stderr().includes(refusal) ? true : undefined), 20_000);
    expect((await record()).events.length).toBe(seen);
    expect(client.proc.exitCode).toBeNull();
    await client.page.evaluate(() => document.querySelector("[data-testid=update-gate]")!.remove());
  });

  it("after sign-in, the server's client_update_available brings up the banner in the main page", async () => {
    service.control.offerUpdate(null);
    service.control.clearRecords();
    // The gate held the first sign-in: start the page afresh on the connect page.
    await client.page.reload();
    expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
    await client.page.waitForSelector("[data-testid=main-page]");
    // Its first check, 3 s after mounting, finds nothing.
    await waitFor("the banner's first check", () =>
      service.control.requests().some((r) => r.path.startsWith("/api/v1/client-update/")) ? true : undefined,
    );
    expect(await text(".update-banner")).toBeNull();

    offer(readFileSync("/bin/true"), readFileSync("/bin/true"));
    service.control.emit("client_update_available", {}, ["demo"]);
    await waitFor("the banner", async () => (await text(".update-banner")) ?? undefined, 10_000);
    expect(await text(".update-banner-text")).toBe("Update v9.0.0 available");
    expect(await client.page.$$eval(".update-banner button", (b) => b.map((e) => e.textContent))).toEqual([
      "Update Now",
      "Later",
    ]);
    // The banner heads the main page, above the layout.
    expect(await client.page.$eval("[data-testid=main-page]", (e) => e.firstElementChild!.className)).toBe(
      "update-banner",
    );
    await saveScreenshot(client.page, "update-banner");
  });
});
