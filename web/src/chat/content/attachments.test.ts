import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { userClick } from "../../testing/user-click";
import { clearToastHandler, setToastHandler } from "../../base/toast";
import {
  downloadAttachment,
  MAX_FILE_NAME_BYTES,
  renderAttachment,
  safeFileName,
  scaledImageSize,
  shownFileName,
} from "./attachments";
import { clearAttachmentCaches, IMAGE_DB_NAME } from "./image-cache";
import { closeLightbox } from "./lightbox";
import { setAttachmentHost } from "./urls";
import { installFakeHttp, type FakeHttp } from "../../testing/test-http";

let http: FakeHttp;
beforeEach(() => {
  http = installFakeHttp();
  setAttachmentHost("chat.example.com:8443");
});
afterEach(() => {
  http.shell.uninstall();
  closeLightbox();
  clearAttachmentCaches();
  setAttachmentHost(null);
  indexedDB.deleteDatabase(IMAGE_DB_NAME);
});

describe("attachments", () => {
  it.each([
    [1000, 500, 400, 200],
    [100, 100, 100, 100],
    [500, 1400, 125, 350],
    [401, 3, 400, 3],
  ])("a %d x %d image is shown at %d x %d", (w, h, sw, sh) => {
    expect(scaledImageSize(w, h)).toEqual({ width: sw, height: sh });
  });

  it.each([
    ["report.pdf", "report.pdf"],
    ["../../etc/passwd", "passwd"],
    ["..\\..\\boot.ini", "boot.ini"],
    ["a..b.txt", "ab.txt"],
    ["..", "download"],
    ["dir/", "download"],
    ["con:\u0007x?.txt", "conx.txt"],
    ["\u202Efdp.exe", "fdp.exe"],
    ["in\u200Bvoice\u2066.pdf\u2069\uFEFF", "invoice.pdf"],
    ["\u200F\u061C", "download"],
  ])("the save dialog suggests %j as %j", (name, safe) => {
    expect(safeFileName(name)).toBe(safe);
  });

  // Every class of character that shows as nothing, or as more than one blank.
  it.each([
    ["tag characters", "invoice\u{E0020}\u{E0065}\u{E0078}\u{E0065}.pdf", "invoice.pdf", "invoice.pdf"],
    ["a line separator", "report\u2028.exe", "report.exe", "report.exe"],
    ["a paragraph separator", "report\u2029.exe", "report.exe", "report.exe"],
    ["a Hangul filler", "\u3164\u3164photo.jpg", "photo.jpg", "photo.jpg"],
    ["a combining grapheme joiner", "a\u034Fb.txt", "ab.txt", "ab.txt"],
    ["a variation selector", "star\uFE0F.png", "star.png", "star.png"],
    ["a soft hyphen and a word joiner", "in\u00ADvo\u2060ice.pdf", "invoice.pdf", "invoice.pdf"],
    ["a run of ideographic spaces", "cv.pdf\u3000\u3000\u3000\u3000.exe", "cv.pdf .exe", "cv.pdf .exe"],
    ["a run of blank braille patterns", "cv.pdf\u2800\u2800\u2800.exe", "cv.pdf .exe", "cv.pdf .exe"],
    ["blanks of other widths", "a\u00A0\u2003\u202F\u205F b.txt", "a b.txt", "a b.txt"],
    ["a next-line control", "a\u0085b.txt", "ab.txt", "ab.txt"],
    ["ordinary letters and one space", "Résumé 2024.pdf", "Résumé 2024.pdf", "Résumé 2024.pdf"],
  ])("%s: %j is shown as %j and suggested as %j", (_class, name, shown, safe) => {
    expect(shownFileName(name)).toBe(shown);
    expect(safeFileName(name)).toBe(safe);
  });

  it.each([
    ["a".repeat(300) + ".pdf", "a".repeat(251) + ".pdf"],
    // Three-byte letters: 83 of them (249 bytes) and the five of ".docx" fit, 84 would not.
    ["語".repeat(100) + ".docx", "語".repeat(83) + ".docx"],
    ["😀".repeat(70) + ".txt", "😀".repeat(62) + ".txt"],
    ["b".repeat(300), "b".repeat(255)],
    ["c".repeat(250) + "." + "x".repeat(40), "c".repeat(250) + "." + "x".repeat(4)],
  ])("a long name is cut to 255 bytes with its extension kept (%#)", (name, cut) => {
    for (const shown of [shownFileName(name), safeFileName(name)]) {
      expect(shown).toBe(cut);
      expect(new TextEncoder().encode(shown).length).toBeLessThanOrEqual(MAX_FILE_NAME_BYTES);
    }
  });

  it("shows a file's name without its bidi and zero-width marks, and suggests it so for saving", async () => {
    http.shell.handle("plugin:dialog|save", () => null);
    const row = renderAttachment({ id: 1, url: "/uploads/x", filename: "\u202Efdp.exe\u200B", size: 5, mime: "x/y" });
    expect(row.querySelector(".msg-file-name")!.textContent).toBe("fdp.exe");
    row.querySelector<HTMLButtonElement>(".msg-file-download")!.click();
    await vi.waitFor(() =>
      expect(http.shell.calls.find((c) => c.cmd === "plugin:dialog|save")?.args).toEqual({
        options: { defaultPath: "fdp.exe" },
      }),
    );
  });

  it("shows an image of the service host from its data URL, and opens the lightbox on a click", async () => {
    http.answer("https://chat.example.com:8443/uploads/p.png", {
      headers: { "content-type": "image/png" },
      body: "png",
    });
    const block = renderAttachment({
      id: 1,
      url: "/uploads/p.png",
      filename: "p.png",
      size: 3,
      mime: "image/png",
      width: 1000,
      height: 500,
    });
    document.body.appendChild(block);
    expect(block.style.width).toBe("400px");
    expect(block.style.height).toBe("200px");
    expect(block.querySelector(".placeholder-img.loading")!.textContent).toBe("p.png");
    await vi.waitFor(() => expect(block.querySelector("img")).not.toBeNull());
    const image = block.querySelector("img")!;
    expect(image.getAttribute("src")).toBe("data:image/png;base64,cG5n");
    image.click();
    expect(document.querySelector(".image-lightbox img")!.getAttribute("alt")).toBe("p.png");
  });

  it("keeps the name in the placeholder when the image cannot be had; shows one of another host", async () => {
    http.answer("https://cdn.example/x.png", { headers: { "content-type": "image/png" }, body: "png" });
    const failing = renderAttachment({ id: 2, url: "/uploads/gone.png", filename: "gone.png", mime: "image/png" });
    const foreign = renderAttachment({ id: 3, url: "https://cdn.example/x.png", filename: "x.png", mime: "image/png" });
    const local = renderAttachment({ id: 5, url: "https://192.168.1.9/y.png", filename: "y.png", mime: "image/png" });
    expect(failing.style.minHeight).toBe("200px");
    await vi.waitFor(() => expect(failing.querySelector(".placeholder-img:not(.loading)")).not.toBeNull());
    await vi.waitFor(() =>
      expect(foreign.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,cG5n"),
    );
    await vi.waitFor(() => expect(local.querySelector(".placeholder-img:not(.loading)")!.textContent).toBe("y.png"));
    expect(http.requests.map((r) => r.url)).toEqual([
      "https://chat.example.com:8443/uploads/gone.png",
      "https://cdn.example/x.png",
    ]);
  });

  it("shows other files as a row; a download asks where, then has the shell write the body there", async () => {
    http.shell.handle("plugin:dialog|save", () => "/home/u/Downloads/notes.txt");
    http.answer("https://chat.example.com:8443/uploads/n.txt", { body: "hello" });
    const row = renderAttachment({
      id: 4,
      url: "/uploads/n.txt",
      filename: "../notes.txt",
      size: 1536,
      mime: "text/plain",
    });
    expect(row.querySelector(".msg-file-name")!.textContent).toBe("../notes.txt");
    expect(row.querySelector(".msg-file-size")!.textContent).toBe("1.5 KB");
    row.querySelector<HTMLButtonElement>(".msg-file-download")!.click();
    await vi.waitFor(() => expect(http.files.size).toBe(1));
    expect(http.shell.calls.find((c) => c.cmd === "plugin:dialog|save")!.args).toEqual({
      options: { defaultPath: "notes.txt" },
    });
    expect(http.files.get("/home/u/Downloads/notes.txt")).toBe(btoa("hello"));
    // The body never came through the page.
    expect(http.shell.calls.some((c) => c.cmd === "plugin:http|fetch" || c.cmd === "plugin:fs|write_file")).toBe(false);
  });

  it("downloads nothing when the dialog is cancelled; refuses the user's own network before asking", async () => {
    http.shell.handle("plugin:dialog|save", () => null);
    await downloadAttachment("https://chat.example.com:8443/uploads/x.zip", "x.zip");
    http.shell.handle("plugin:dialog|save", () => "/tmp/y");
    await downloadAttachment("https://10.0.0.2/x.zip", "x.zip");
    expect(http.requests).toHaveLength(0);
    expect(http.shell.calls.filter((c) => c.cmd === "plugin:dialog|save")).toHaveLength(1);
    expect(http.shell.calls.some((c) => c.cmd === "plugin:http|download")).toBe(false);
  });

  it("refuses a plain http file before the dialog, saying why", async () => {
    const shown: string[] = [];
    setToastHandler({ show: (text) => void shown.push(text) });
    http.shell.handle("plugin:dialog|save", () => "/tmp/y");
    await downloadAttachment("http://files.example/x.zip", "x.zip");
    clearToastHandler();
    expect(http.shell.calls.some((c) => c.cmd === "plugin:dialog|save")).toBe(false);
    expect(shown).toEqual(["Cannot download this file: it is not on a secure (https) address"]);
  });

  it("downloads a file of another host through the shell; a failed answer writes nothing", async () => {
    http.shell.handle("plugin:dialog|save", () => "/tmp/z.zip");
    http.answer("https://elsewhere.example/z.zip", { body: "zip" });
    http.answer("https://elsewhere.example/gone.zip", { status: 404, body: "not found" });
    await downloadAttachment("https://elsewhere.example/z.zip", "z.zip");
    await downloadAttachment("https://elsewhere.example/gone.zip", "gone.zip");
    expect(http.requests.map((r) => [r.url, r.path])).toEqual([
      ["https://elsewhere.example/z.zip", "/tmp/z.zip"],
      ["https://elsewhere.example/gone.zip", "/tmp/z.zip"],
    ]);
    expect([...http.files]).toEqual([["/tmp/z.zip", btoa("zip")]]);
  });
});

describe("lightbox", () => {
  it("zooms with the wheel within bounds, resets on 0 and closes on Escape", async () => {
    const { openLightbox } = await import("./lightbox");
    openLightbox("data:image/png;base64,AA==", "pic");
    openLightbox("data:image/png;base64,AA==", "pic");
    expect(document.querySelectorAll(".image-lightbox")).toHaveLength(1);
    const image = document.querySelector<HTMLImageElement>(".image-lightbox img")!;
    const wrap = document.querySelector(".image-lightbox-wrap")!;
    for (let i = 0; i < 40; i++) wrap.dispatchEvent(new WheelEvent("wheel", { deltaY: -1, cancelable: true }));
    expect(image.style.transform).toMatch(/scale\(10\)$/);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "0" }));
    expect(image.style.transform).toBe("translate(0px, 0px) scale(1)");
    for (let i = 0; i < 40; i++) wrap.dispatchEvent(new WheelEvent("wheel", { deltaY: 1, cancelable: true }));
    expect(image.style.transform).toMatch(/scale\(0\.5\)$/);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(document.querySelector(".image-lightbox")).toBeNull();
  });

  it("closes when the session it was opened in ends", async () => {
    const { openLightbox } = await import("./lightbox");
    const { beginSession } = await import("../../link/session-scope");
    const { clearAuth } = await import("../../link/stores");
    beginSession("a.test");
    openLightbox("data:image/png;base64,AA==", "pic");
    expect(document.querySelector(".image-lightbox")).not.toBeNull();
    clearAuth();
    expect(document.querySelector(".image-lightbox")).toBeNull();
  });

  it.each([
    ["the image", ".image-lightbox img", false],
    ["beside the image", ".image-lightbox-wrap", true],
    ["the backdrop", ".image-lightbox", true],
    ["the close button", ".image-lightbox-close", true],
  ])("a click on %s closes it: %s", async (_, selector, closes) => {
    const { openLightbox } = await import("./lightbox");
    openLightbox("data:image/png;base64,AA==", "pic");
    userClick(document.querySelector<HTMLElement>(selector)!);
    expect(document.querySelector(".image-lightbox") === null).toBe(closes);
    closeLightbox();
  });
});
