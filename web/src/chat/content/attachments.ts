// Attachments of a message: images inline (scaled into 400 x 350, opened in the
// lightbox), every other file as a row with name, size and a download button.
import { httpDownload } from "../../link/http";
import type { WireAttachment } from "../../link/protocol";
import { formatByteSize } from "../../presentation/byte-size";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { getPref } from "../../presentation/prefs";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { dialog } from "../../shell/plugins";
import { observeMedia } from "./gif-playback";
import { getCachedImage, loadAttachmentImage } from "./image-cache";
import { openLightbox } from "./lightbox";
import { isBlockedUrl, isHttpUrl, isServerUrl, resolveAttachmentUrl } from "./urls";
import { errorText } from "../../base/error-text";
import { showToast } from "../../base/toast";

export type Attachment = WireAttachment;

export const MAX_IMAGE_WIDTH = 400;
export const MAX_IMAGE_HEIGHT = 350;
export const MAX_UPLOAD_BYTES = 104_857_600;
export const ALLOWED_UPLOAD_TYPES = [
  "image/",
  "video/",
  "audio/",
  "application/pdf",
  "text/",
  "application/zip",
  "application/x-zip-compressed",
  "application/json",
] as const;

const log = createLogger("attachments");

/** The block's size for known dimensions: never enlarged, rounded to whole pixels. */
export function scaledImageSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_IMAGE_WIDTH / width, MAX_IMAGE_HEIGHT / height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

/** What file systems take of one name, in UTF-8 bytes. */
export const MAX_FILE_NAME_BYTES = 255;
/** A longer last part is no extension worth keeping. */
const MAX_EXTENSION_BYTES = 32;

// Controls, every code point shown as nothing (bidi and zero-width marks, fillers,
// variation selectors, tags) and line or paragraph separators: they make
// "\u202Efdp.exe" read as "exe.pdf", or hide a part of the name.
const INVISIBLE = /[\p{Cc}\p{Default_Ignorable_Code_Point}\p{Zl}\p{Zp}]/gu;
// Blanks of any width (and the blank braille pattern): one space, so that a run of
// them cannot push a second extension out of sight.
const BLANKS = /[\p{Zs}\u2800]+/gu;

const visibleText = (text: string): string => text.replace(INVISIBLE, "").replace(BLANKS, " ");

const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

/** The first code points of `text` that fit in `bytes`, never half of one. */
function fitBytes(text: string, bytes: number): string {
  let out = "";
  let used = 0;
  for (const point of text) {
    const size = utf8Length(point);
    if (used + size > bytes) break;
    out += point;
    used += size;
  }
  return out;
}

/** A file name as shown: no invisible marks, blanks as one space, at most 255 bytes, its extension kept. */
export function shownFileName(name: string): string {
  const visible = visibleText(name);
  if (utf8Length(visible) <= MAX_FILE_NAME_BYTES) return visible;
  const dot = visible.lastIndexOf(".");
  const extension = dot > 0 ? visible.slice(dot) : "";
  if (extension === "" || utf8Length(extension) > MAX_EXTENSION_BYTES) return fitBytes(visible, MAX_FILE_NAME_BYTES);
  return fitBytes(visible.slice(0, dot), MAX_FILE_NAME_BYTES - utf8Length(extension)) + extension;
}

/** The name a save dialog suggests: the file name's last part, no separators, no "..". */
export function safeFileName(name: string): string {
  const base = name.split(/[/\\]/).pop() ?? "";
  // Drops "..", invisible marks and the characters file systems refuse in a name.
  const cleaned = shownFileName(
    visibleText(base)
      .replace(/\.\./g, "")
      .replace(/[:*?"<>|]/g, "")
      .trim(),
  );
  return cleaned === "" || cleaned === "." ? "download" : cleaned;
}

function placeImage(block: HTMLElement, attachment: Attachment, src: string, mime: string): void {
  const image = createEl("img", { src, alt: shownFileName(attachment.filename) });
  image.addEventListener("load", () => {
    block.style.minHeight = "";
    if (!attachment.width) {
      const measured = block.getBoundingClientRect().height;
      if (measured > 0) block.style.minHeight = `${measured}px`;
    }
    if (mime === "image/gif") {
      observeMedia(image, src, block, !getPref("animateGifs"));
    }
  });
  image.addEventListener("click", () => openLightbox(image.src, attachment.filename));
  block.replaceChildren(image);
}

function renderImage(attachment: Attachment, url: string, mime: string): HTMLElement {
  const block = createEl("div", { class: "msg-image", "data-testid": "msg-attachment-image" });
  const { width, height } = attachment;
  if (width && height && width > 0 && height > 0) {
    const size = scaledImageSize(width, height);
    block.style.width = `${size.width}px`;
    block.style.height = `${size.height}px`;
  } else {
    block.style.minHeight = "200px";
  }
  const cached = getCachedImage(url);
  if (cached !== undefined) {
    placeImage(block, attachment, cached, mime);
    return block;
  }
  const placeholder = createEl("div", { class: "placeholder-img loading" }, shownFileName(attachment.filename));
  block.appendChild(placeholder);
  // Any http(s) host, through the shell: the image cache pins the service host and refuses the user's own network.
  const load = (retry: boolean): void =>
    void loadAttachmentImage(url, { retry }).then((dataUrl) => {
      if (dataUrl) placeImage(block, attachment, dataUrl, mime);
      else placeholder.classList.remove("loading");
    });
  load(false);
  // A picture that failed is asked again on a click, not at every render.
  placeholder.addEventListener("click", () => {
    if (placeholder.classList.contains("loading")) return;
    placeholder.classList.add("loading");
    load(true);
  });
  return block;
}

function renderFile(attachment: Attachment, url: string): HTMLElement {
  const row = createEl("div", { class: "msg-file", "data-testid": "msg-attachment-file" });
  const inner = createEl("div", { class: "msg-file-inner" });
  const icon = createEl("div", { class: "msg-file-icon" });
  icon.appendChild(createIcon("file-text", 20));
  const info = createEl("div", { class: "msg-file-info" });
  const name = createEl("div", { class: "msg-file-name" }, attachment.filename);
  info.append(name, createEl("div", { class: "msg-file-size" }, formatByteSize(attachment.size ?? 0)));
  const button = createEl("button", {
    class: "msg-file-download",
    type: "button",
    title: translate("attachment.download_title"),
    "aria-label": translate("attachment.download_title"),
  });
  button.appendChild(createIcon("download", 16));
  const download = (): void => void downloadAttachment(url, attachment.filename);
  name.addEventListener("click", download);
  button.addEventListener("click", download);
  inner.append(icon, info, button);
  row.appendChild(inner);
  return row;
}

export function renderAttachment(wire: Attachment): HTMLElement {
  // The sender chose the name: it is shown, and offered for saving, as it reads.
  const attachment = { ...wire, filename: shownFileName(wire.filename) };
  const url = resolveAttachmentUrl(attachment.url);
  const mime = (attachment.mime ?? "").toLowerCase();
  if (mime.startsWith("image/") && isHttpUrl(url) && /^https?:\/\//.test(url))
    return renderImage(attachment, url, mime);
  return renderFile(attachment, url);
}

/**
 * Asks where to save, then has the shell stream the file there (a large file never
 * crosses the page); failures are logged only. A URL the shell would refuse is
 * refused before the dialog opens.
 */
export async function downloadAttachment(url: string, filename: string): Promise<void> {
  // The shell fetches https only: a plain http file would open the dialog and write nothing.
  if (!/^https:\/\//i.test(url)) {
    showToast("Cannot download this file: it is not on a secure (https) address", "error");
    return;
  }
  try {
    if (!isServerUrl(url) && isBlockedUrl(url)) throw new Error("not a public http(s) address");
    const path = await dialog.save({ defaultPath: safeFileName(filename) });
    if (!path) return;
    await httpDownload({ url }, path);
  } catch (error) {
    log.error("Download failed", { filename, error: errorText(error) });
  }
}
