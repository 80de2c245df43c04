import { afterEach, describe, expect, it } from "vitest";
import { CleanupScope } from "../../base/cleanup";
import { AttachmentStrip } from "./attachment-strip";

describe("attachment strip", () => {
  const scopes: CleanupScope[] = [];
  afterEach(() => {
    for (const scope of scopes.splice(0)) scope.destroy();
  });

  it.each([
    ["an image", new File([new Uint8Array([137, 80, 78, 71])], "holiday-photo.png", { type: "image/png" }), ["IMG"]],
    [
      "a file",
      new File(["%PDF"], "a-rather-long-report-name-2026.pdf", { type: "application/pdf" }),
      ["DIV.attachment-preview-file"],
    ],
  ])("shows %s as its own kind of tile: a bare thumbnail, or a glyph and the name", async (_, file, faces) => {
    const scope = new CleanupScope();
    scopes.push(scope);
    const strip = new AttachmentStrip(scope, async (f) => ({ id: 1, url: "/u/1", filename: f.name }));
    await strip.attach(file);
    const tile = strip.el.querySelector(".attachment-preview-item")!;
    const parts = [...tile.children].filter((c) => !c.matches(".attachment-preview-remove"));
    expect(parts.map((c) => c.tagName + (c.className && c.tagName === "DIV" ? "." + c.className : ""))).toEqual(faces);
    expect(tile.querySelectorAll(".attachment-preview-name").length).toBe(file.type.startsWith("image/") ? 0 : 1);
    expect(tile.querySelector(".attachment-preview-file .icon, .attachment-preview-file svg") !== null).toBe(
      !file.type.startsWith("image/"),
    );
  });
});
