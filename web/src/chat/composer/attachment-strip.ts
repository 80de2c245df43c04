// The composer's strip of attached files: upload progress, removal, the short
// error lines, and what a send or a remount takes from it.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { errorText } from "../../base/error-text";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { button } from "../../presentation/setting-rows";
import { ALLOWED_UPLOAD_TYPES, MAX_UPLOAD_BYTES } from "../content/attachments";

const ERROR_MS = 4000;

export interface UploadedFile {
  id: number | string;
  url: string;
  filename: string;
}

interface Entry extends UploadedFile {
  el: HTMLElement;
}

const isPending = (e: Entry): boolean => String(e.id).startsWith("pending-");

/** A file's glyph and name, cut to the tile's width. */
function fileFace(name: string): HTMLElement {
  const face = createEl("div", { class: "attachment-preview-file", title: name });
  face.append(createIcon("file-text", 20), createEl("span", { class: "attachment-preview-name" }, name));
  return face;
}

/** A tile: an image's bare cropped thumbnail, or a file's glyph and name. */
function previewItem(
  name: string,
  uploading: boolean,
  image?: HTMLImageElement,
): { el: HTMLElement; remove: HTMLButtonElement } {
  const el = createEl("div", { class: uploading ? "attachment-preview-item uploading" : "attachment-preview-item" });
  el.append(image ?? fileFace(name));
  if (uploading) el.append(createEl("span", { class: "attachment-preview-spinner" }));
  const remove = button(
    { class: "attachment-preview-remove", "data-testid": "attachment-remove", "aria-label": "Remove" },
    createIcon("x", 12),
  );
  el.append(remove);
  return { el, remove };
}

export class AttachmentStrip {
  readonly el = createEl("div", { class: "attachment-preview-bar" });
  private entries: Entry[] = [];
  private pendingCounter = 0;
  private inFlight = 0;

  constructor(
    private readonly scope: CleanupScope,
    private readonly upload?: (file: File) => Promise<UploadedFile>,
  ) {}

  /** Uploads still running: a send waits for them. */
  get uploading(): boolean {
    return this.inFlight > 0;
  }

  get isEmpty(): boolean {
    return this.entries.length === 0;
  }

  /** The uploaded files, for a send or a snapshot. */
  ready(): UploadedFile[] {
    return this.entries.filter((e) => !isPending(e)).map((e) => ({ id: e.id, url: e.url, filename: e.filename }));
  }

  showError(text: string): void {
    const el = createEl("div", { class: "attachment-upload-error" }, text);
    this.el.append(el);
    this.el.classList.add("visible");
    this.scope.onTimeout(() => {
      el.remove();
      if (this.entries.length === 0) this.el.classList.remove("visible");
    }, ERROR_MS);
  }

  clear(): void {
    this.entries = [];
    this.el.replaceChildren();
    this.el.classList.remove("visible");
  }

  private add(entry: Entry, remove: HTMLButtonElement): void {
    this.scope.onEvent(remove, "click", () => this.remove(entry));
    this.entries.push(entry);
    this.el.append(entry.el);
    this.el.classList.add("visible");
  }

  private remove(entry: Entry): void {
    this.entries = this.entries.filter((e) => e !== entry);
    entry.el.remove();
    if (this.entries.length === 0 && !this.el.querySelector(".attachment-upload-error"))
      this.el.classList.remove("visible");
  }

  /** A file carried over from before a remount. */
  restore(file: UploadedFile): void {
    const { el, remove } = previewItem(file.filename, false);
    this.add({ ...file, el }, remove);
  }

  async attach(file: File): Promise<void> {
    if (!this.upload) return;
    if (file.size > MAX_UPLOAD_BYTES)
      return this.showError(translate("msg.input.err.file_too_large", { name: file.name }));
    if (file.type && !ALLOWED_UPLOAD_TYPES.some((p) => file.type.startsWith(p)))
      return this.showError(translate("msg.input.err.file_unsupported", { type: file.type }));
    let img: HTMLImageElement | undefined;
    if (file.type.startsWith("image/")) {
      const thumb = createEl("img", { class: "attachment-preview-img", alt: file.name, title: file.name });
      const reader = new FileReader();
      reader.onload = () => (thumb.src = String(reader.result));
      reader.onerror = () => thumb.replaceWith(fileFace(file.name));
      reader.readAsDataURL(file);
      img = thumb;
    }
    const { el, remove } = previewItem(file.name, true, img);
    const entry: Entry = { id: `pending-${++this.pendingCounter}`, url: "", filename: file.name, el };
    this.add(entry, remove);
    this.inFlight++;
    try {
      const uploaded = await this.upload(file);
      if (this.scope.isDestroyed) return;
      Object.assign(entry, { id: uploaded.id, url: uploaded.url, filename: uploaded.filename });
      el.classList.remove("uploading");
      el.querySelector(".attachment-preview-spinner")?.remove();
    } catch (error) {
      if (this.scope.isDestroyed) return;
      this.remove(entry);
      const reason = errorText(error, translate("msg.input.err.upload_generic"));
      this.showError(translate("msg.input.err.upload_failed", { reason }));
    } finally {
      this.inFlight--;
    }
  }
}
