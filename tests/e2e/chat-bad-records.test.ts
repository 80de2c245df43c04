// Records of the wrong shape from other members or the service, in the real client:
// a history holding them and a live message with a null attachment leave the rest
// of the channel shown, and a file's name shows without the marks that reverse it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, removeHome, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";
import { signInOverSocket, type ServiceUser } from "./service-socket";
import { signInToWorkspace } from "./workspace-page";

let service: RunningService;
let client: Client;
let alice: ServiceUser | null = null;
let general = 0;
const good: number[] = [];
const bad: number[] = [];
let nullAttachment = 0;

/** What the list shows of a message, or null when it shows none. */
const shownText = (id: number) =>
  client.page.evaluate(
    (wanted) => document.querySelector(`[data-message-id="${wanted}"] .msg-text`)?.textContent ?? null,
    id,
  );

beforeAll(async () => {
  service = await startService({ controlPort: null, demo: true });
  const { data } = service.control;
  general = [...data.channels.values()].find((ch) => ch.name === "general")!.id;
  const aliceId = data.findUser("alice")!.id;
  const add = (content: unknown, attachments: unknown = []) =>
    data.addMessage(general, aliceId, content as string, null, attachments as unknown[]).id;
  good.push(add("Before the odd ones"));
  // Each field as the review found it: the service stores what the sender wrote.
  bad.push(add(42), add({ text: "an object" }), add("attachments as text", "not a list"));
  nullAttachment = add("An attachment that is null", [null, { id: 7, url: 5, filename: {} }]);
  good.push(add("After the odd ones"));
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  await client.page.setViewport({ width: 1280, height: 800 });
  expect(await client.withOutput(() => signInToWorkspace(client.page, "demo", service.demoPassword!))).toBe(true);
}, 90_000);

afterAll(async () => {
  alice?.close();
  await client?.close();
  if (client) removeHome(client.home);
  await service?.stop();
});

describe("records of the wrong shape", () => {
  it("leave the rest of a channel's history shown", async () => {
    await client.page.waitForSelector(`[data-message-id="${good[1]}"]`, { timeout: 20_000 });
    expect(await shownText(good[0])).toBe("Before the odd ones");
    expect(await shownText(good[1])).toBe("After the odd ones");
    // The message stays; only its attachments that are no attachment go.
    expect(await shownText(nullAttachment)).toBe("An attachment that is null");
    for (const id of bad) expect(await shownText(id)).toBeNull();
  });

  it("leave a live message with a null attachment, and those after it, shown", async () => {
    alice = await signInOverSocket(service, "alice");
    const upload = service.control.data.addUpload(
      service.control.data.findUser("alice")!.id,
      "fdp.exe",
      "application/octet-stream",
      Buffer.from("MZ"),
    );
    alice.send("chat_send", { channel_id: general, content: "Live, with a null attachment", attachments: [null] });
    alice.send("chat_send", {
      channel_id: general,
      content: "A file whose name reads backwards",
      attachments: [{ ...upload, filename: "\u202Efdp.exe\u200B" }],
    });
    alice.send("chat_send", { channel_id: general, content: "Live, after it" });
    const ids = await waitFor("the three live messages stored", async () => {
      const mine = [...service.control.data.messages.values()].filter(
        (m) => typeof m.content === "string" && /^(Live|A file)/.test(m.content),
      );
      return mine.length === 3 ? mine.map((m) => m.id) : undefined;
    });
    for (const id of ids) await client.page.waitForSelector(`[data-message-id="${id}"]`, { timeout: 20_000 });
    expect(await shownText(ids[0])).toBe("Live, with a null attachment");
    expect(await shownText(ids[2])).toBe("Live, after it");
    const name = await client.page.$eval(`[data-message-id="${ids[1]}"] .msg-file-name`, (e) => e.textContent);
    expect(name).toBe("fdp.exe");
    expect(await shownText(good[1])).toBe("After the odd ones");
    await saveScreenshot(client.page, "chat-bad-records");
  });
});
