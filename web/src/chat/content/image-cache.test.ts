import { openDB } from "idb";
import { NATIVE_LIMIT_MARGIN_MS } from "../../link/http";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clearAttachmentCaches,
  IMAGE_DB_NAME,
  IMAGE_TIMEOUT_MS,
  MAX_IMAGE_BYTES,
  inlineMediaType,
  loadAttachmentImage,
} from "./image-cache";
import { installFakeHttp, type FakeHttp } from "../../testing/test-http";
import { beginSession, endSession } from "../../link/session-scope";

let http: FakeHttp;
beforeEach(() => {
  http = installFakeHttp();
});
afterEach(async () => {
  http.shell.uninstall();
  clearAttachmentCaches();
  indexedDB.deleteDatabase(IMAGE_DB_NAME);
});

const stored = async (url: string): Promise<unknown> => {
  const db = await openDB(IMAGE_DB_NAME, 1, { upgrade: (d) => void d.createObjectStore("images") });
  try {
    return await db.get("images", url);
  } finally {
    db.close();
  }
};

describe("loadAttachmentImage", () => {
  it("makes one fetch for two items of the same image and keeps it in both caches", async () => {
    http.answer("https://i.example/a.png", {
      headers: { "content-type": 'image/png; name="x"' },
      body: new Uint8Array([137, 80]),
    });
    const [a, b] = await Promise.all([
      loadAttachmentImage("https://i.example/a.png"),
      loadAttachmentImage("https://i.example/a.png"),
    ]);
    expect(a).toBe("data:image/png;base64,iVA=");
    expect(b).toBe(a);
    expect(await loadAttachmentImage("https://i.example/a.png")).toBe(a);
    expect(http.requests).toHaveLength(1);
    await vi.waitFor(async () => expect(await stored("https://i.example/a.png")).toBe(a));

    // After the memory cache goes, the database answers.
    clearAttachmentCaches();
    expect(await loadAttachmentImage("https://i.example/a.png")).toBe(a);
    expect(http.requests).toHaveLength(1);
  });

  it.each([
    ["a non-2xx answer", { status: 404, headers: { "content-type": "image/png" }, body: "x" }],
    ["a failing request", null],
  ])("gives null for %s and stores nothing", async (_what, answer) => {
    if (answer) http.answer("https://i.example/b.png", answer);
    expect(await loadAttachmentImage("https://i.example/b.png")).toBeNull();
    expect(await stored("https://i.example/b.png")).toBeUndefined();
  });

  it("asks with a size cap and a time limit, remembers a failure for the session, and asks again on a retry", async () => {
    http.answer("https://i.example/gone.png", { status: 404, headers: {}, body: "" });
    for (let render = 0; render < 3; render++)
      expect(await loadAttachmentImage("https://i.example/gone.png")).toBeNull();
    expect(http.requests).toHaveLength(1);
    expect(http.requests[0]).toMatchObject({
      maxBodyBytes: MAX_IMAGE_BYTES + 1,
      timeoutMs: IMAGE_TIMEOUT_MS + NATIVE_LIMIT_MARGIN_MS,
    });
    http.answer("https://i.example/gone.png", { headers: { "content-type": "image/png" }, body: new Uint8Array([1]) });
    expect(await loadAttachmentImage("https://i.example/gone.png", { retry: true })).toBe("data:image/png;base64,AQ==");
    expect(http.requests).toHaveLength(2);
  });

  it("refuses a picture whose header gives more pixels than the cap, before anything decodes it", async () => {
    // 16000 × 16000 in a PNG header: a few hundred kilobytes of file could describe it.
    const header = (width: number, height: number) => {
      const b = new Uint8Array(33);
      b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
      new DataView(b.buffer).setUint32(16, width);
      new DataView(b.buffer).setUint32(20, height);
      return b;
    };
    // The bytes decide, whatever type the server names.
    http.answer("https://i.example/huge.png", {
      headers: { "content-type": "image/jpeg" },
      body: header(16000, 16000),
    });
    http.answer("https://i.example/fine.png", { headers: { "content-type": "image/png" }, body: header(4000, 3000) });
    expect(await loadAttachmentImage("https://i.example/huge.png")).toBeNull();
    expect(await loadAttachmentImage("https://i.example/huge.png")).toBeNull();
    expect(http.requests).toHaveLength(1);
    expect(await stored("https://i.example/huge.png")).toBeUndefined();
    expect(await loadAttachmentImage("https://i.example/fine.png")).toMatch(/^data:image\/png;base64,/);
  });

  it("refuses a stored picture over the cap that an earlier version kept", async () => {
    const db = await openDB(IMAGE_DB_NAME, 1, { upgrade: (d) => void d.createObjectStore("images") });
    await db.put(
      "images",
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAPoAAAD6ACAYAAAAAAAAA",
      "https://i.example/old.png",
    );
    db.close();
    expect(await loadAttachmentImage("https://i.example/old.png")).toBeNull();
    expect(http.requests).toHaveLength(0);
  });

  it("forgets the session's failures when it ends: the next sign-in asks again", async () => {
    beginSession("a.example");
    http.answer("https://i.example/later.png", { status: 503, headers: {}, body: "" });
    expect(await loadAttachmentImage("https://i.example/later.png")).toBeNull();
    endSession();
    beginSession("a.example");
    http.answer("https://i.example/later.png", { headers: { "content-type": "image/png" }, body: new Uint8Array([1]) });
    expect(await loadAttachmentImage("https://i.example/later.png")).toBe("data:image/png;base64,AQ==");
    expect(http.requests).toHaveLength(2);
    endSession();
  });

  it("never asks a private or local host", async () => {
    expect(await loadAttachmentImage("https://192.168.1.2/c.png")).toBeNull();
    expect(await loadAttachmentImage("https://localhost/c.png")).toBeNull();
    expect(http.requests).toHaveLength(0);
  });

  it("stores nothing from a load that the cache clear overtook", async () => {
    let release!: () => void;
    http.answer(
      "https://i.example/d.png",
      () => new Promise((r) => (release = () => r({ headers: { "content-type": "image/png" }, body: "d" }))),
    );
    const pending = loadAttachmentImage("https://i.example/d.png");
    await vi.waitFor(() => expect(http.requests).toHaveLength(1));
    clearAttachmentCaches();
    release();
    expect(await pending).toBeNull();
    expect(await stored("https://i.example/d.png")).toBeUndefined();
  });

  it.each([
    ["image/gif", "image/gif"],
    [" IMAGE/PNG ; charset=x", "image/png"],
    ["text/html", "application/octet-stream"],
    ['image/png"><script>', "application/octet-stream"],
    [undefined, "application/octet-stream"],
  ])("the data URL of a %s answer is of type %s", (contentType, type) => {
    expect(inlineMediaType(contentType)).toBe(type);
  });
});
