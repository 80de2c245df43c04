// The chat content on the real client: the clipboard reader against the X
// clipboard, and the message pieces, embeds, attachments and pickers on a test
// page, served by the service stand-in on loopback (pictures kept for a human).
import { spawn, type ChildProcess } from "node:child_process";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "../service/src/service";
import { mountGallery, mountPicker } from "./chat-content-page";
import { invokeFromPage, launchClient, waitFor, type Client } from "./harness";
import { saveScreenshot } from "./presentation-helpers";

let client: Client;
let service: RunningService;
let host: string;
beforeAll(async () => {
  service = await startService({ controlPort: null });
  client = await launchClient({ env: { ZORVANE_SERVICE_HOST: `localhost:${service.port}` } });
  host = `localhost:${service.port}`;
  await client.page.setViewport({ width: 1280, height: 800 });
});
afterAll(async () => {
  await client?.close();
  await service?.stop();
});

describe("clipboard reader", () => {
  let owner: ChildProcess | undefined;
  afterEach(() => {
    if (owner && owner.exitCode === null) owner.kill();
    owner = undefined;
  });

  // xclip in the foreground owns the clipboard until it is ended.
  async function offer(target: string, data: string): Promise<void> {
    owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", target, "-i"], {
      stdio: ["pipe", "ignore", "ignore"],
    });
    owner.stdin!.end(data);
    await waitFor(
      "xclip to own the clipboard",
      async () => {
        const r = await invokeFromPage(client.page, "read_clipboard");
        const v = r.value as { html: unknown; text: unknown } | undefined;
        return r.ok && v && (v.html !== null || v.text !== null) ? true : undefined;
      },
      5000,
    );
  }

  it("reads HTML offered as text/html back as the fragment alone", async () => {
    const fragment = '<p>Release <b>notes</b> — “v2” <a href="https://x.example/">link</a> 😀</p>';
    await offer("text/html", fragment);
    expect(await invokeFromPage(client.page, "read_clipboard")).toEqual({
      ok: true,
      value: { html: fragment, text: null },
    });
  });

  it("reads plain text offered as text, emoji outside the basic plane included", async () => {
    const text = "Plain ✓ text 😀\nsecond line";
    await offer("UTF8_STRING", text);
    expect(await invokeFromPage(client.page, "read_clipboard")).toEqual({ ok: true, value: { html: null, text } });
  });
});

describe("message content", () => {
  it("renders text, a preview card, inline images and attachments", async () => {
    const { page } = client;
    await page.setViewport({ width: 1280, height: 1500 });
    await mountGallery(page, host, [
      {
        author: "ann",
        text:
          "Deploy is **done** and *mostly* ~~broken~~ fine, see `make test` and https://example.org/status ping @bob\n" +
          "> the quote from the ticket\n> second quoted line\nand after it <img src=x onerror=alert(1)>\n" +
          "```\nfor (const x of list) {\n  console.log(x);\n}\n```",
      },
      { author: "bob", text: `Reading https://${host}/og/article tonight` },
      { author: "cy", text: `Map: https://${host}/media/harbour.png` },
      {
        author: "dee",
        text: "Files from the trip",
        attachments: [
          {
            id: 1,
            url: "/uploads/beach.png",
            filename: "beach.png",
            size: 48213,
            mime: "image/png",
            width: 640,
            height: 360,
          },
          { id: 2, url: "/uploads/animated.gif", filename: "animated.gif", size: 2048, mime: "image/gif" },
          { id: 3, url: "/uploads/notes.txt", filename: "notes.txt", size: 1536, mime: "text/plain" },
        ],
      },
    ]);
    const seen = await waitFor("the embeds and attachments to load", () =>
      page.evaluate(() => {
        const g = document.querySelector('[data-testid="gallery"]')!;
        const card = g.querySelector('[data-testid="gallery-message-1"] .msg-embed-link');
        const cardImage = card?.querySelector<HTMLImageElement>(".msg-embed-link-img");
        const inline = g.querySelector<HTMLImageElement>('[data-testid="msg-embed-image"] img');
        const attachments = [...g.querySelectorAll<HTMLImageElement>('[data-testid="msg-attachment-image"] img')];
        const loaded = (i: HTMLImageElement | null | undefined) => !!i && i.complete && i.naturalWidth > 0;
        if (!loaded(cardImage) || !loaded(inline) || attachments.length < 2 || !attachments.every(loaded))
          return undefined;
        // The play control is added only after the GIF itself has been fetched.
        if (!g.querySelector(".gif-play-btn")) return undefined;
        return {
          title: card!.querySelector(".msg-embed-link-title")!.textContent,
          site: card!.querySelector(".msg-embed-host")!.textContent,
          sources: [cardImage!, inline!, ...attachments].map((i) => i.src.slice(0, 15)),
          links: [...g.querySelectorAll(".msg-link")].map((a) => a.getAttribute("href")),
          quotes: g.querySelectorAll("blockquote.msg-quote").length,
          code: g.querySelector(".msg-codeblock")!.textContent,
          injected: g.querySelectorAll(".msg-text img").length,
          gifButtons: g.querySelectorAll(".gif-play-btn").length,
          file: g.querySelector(".msg-file-name")!.textContent + " " + g.querySelector(".msg-file-size")!.textContent,
        };
      }),
    );
    expect(seen).toEqual({
      title: "Lighthouse keepers & their logbooks",
      site: "Harbour Gazette",
      sources: ["data:image/png;", "data:image/png;", "data:image/png;", "data:image/gif;"],
      links: ["https://example.org/status", `https://${host}/og/article`, `https://${host}/media/harbour.png`],
      quotes: 2,
      code: "for (const x of list) {\n  console.log(x);\n}",
      injected: 0,
      gifButtons: 1,
      file: "notes.txt 1.5 KB",
    });
    await saveScreenshot(page, "chat-content-messages");
    // An attachment opens the lightbox, which the dialog frame closes on Escape.
    await page.click('[data-testid="gallery"] [data-testid="msg-attachment-image"] img');
    await page.waitForSelector('[data-testid="image-lightbox"]');
    await saveScreenshot(page, "chat-content-lightbox");
    await page.keyboard.press("Escape");
    await waitFor("the lightbox to close", async () =>
      (await page.$('[data-testid="image-lightbox"]')) ? undefined : true,
    );
    await page.setViewport({ width: 1280, height: 800 });
  });
});

describe("pickers", () => {
  it("shows a picture whose header claims too many pixels as the failed-picture box, and file names without their invisible characters", async () => {
    const { page } = client;
    await page.setViewport({ width: 1280, height: 900 });
    const hidden = "holiday\u{E0020}\u{E0041}\u2028\u3164.png";
    await mountGallery(page, host, [
      {
        author: "eve",
        text: "Two files",
        attachments: [
          { id: 11, url: "/uploads/huge-header.png", filename: hidden, size: 33, mime: "image/png" },
          {
            id: 12,
            url: "/uploads/notes.txt",
            filename: "cv.pdf\u3000\u3000\u3000\u2800\u2800.exe\uFE0F",
            size: 14,
            mime: "text/plain",
          },
        ],
      },
    ]);
    const seen = await waitFor("the refused picture's box", () =>
      page.evaluate(() => {
        const g = document.querySelector('[data-testid="gallery"]')!;
        const box = g.querySelector('[data-testid="msg-attachment-image"] .placeholder-img');
        if (!box || box.classList.contains("loading")) return undefined;
        return {
          box: box.textContent,
          images: g.querySelectorAll('[data-testid="msg-attachment-image"] img').length,
          file: g.querySelector(".msg-file-name")!.textContent,
        };
      }),
    );
    expect(seen).toEqual({ box: "holiday.png", images: 0, file: "cv.pdf .exe" });
    // The page's thread stays free: a timer set now fires on time.
    const late = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const at = performance.now();
          setTimeout(() => resolve(performance.now() - at), 0);
        }),
    );
    expect(late).toBeLessThan(100);
    await saveScreenshot(page, "chat-content-refused-picture");
  });

  it("shows the emoji picker and finds an emoji by keyword", async () => {
    const { page } = client;
    await mountPicker(page, host, "emoji");
    await saveScreenshot(page, "chat-content-emoji-picker");
    await page.type(".ep-search", "cry");
    const found = await page.$$eval(".ep-emoji", (els) => els.map((e) => e.textContent));
    expect(found).toContain("😂");
    await page.click(".ep-emoji");
    expect(await page.evaluate(() => (window as unknown as { __e2ePicked: string[] }).__e2ePicked)).toEqual([found[0]]);
  });

  it("shows the GIF picker with the featured GIFs, searches, and hands over the full GIF", async () => {
    const { page } = client;
    await mountPicker(page, host, "gif");
    await waitFor("the featured GIFs", () =>
      page.evaluate(() => {
        const images = [...document.querySelectorAll<HTMLImageElement>(".gp-img")];
        return images.length === 6 && images.every((i) => i.complete && i.naturalWidth > 0) ? true : undefined;
      }),
    );
    await saveScreenshot(page, "chat-content-gif-picker");
    await page.type(".gp-search", "par");
    await waitFor("the search result", () =>
      page.evaluate(() => (document.querySelectorAll(".gp-item").length === 1 ? true : undefined)),
    );
    await page.click(".gp-item");
    expect(await page.evaluate(() => (window as unknown as { __e2ePicked: string[] }).__e2ePicked)).toEqual([
      `https://${host}/media/gif-3.gif`,
      "closed",
    ]);
  });
});
