// The message editor: markdown out, formatting shown in place, per-channel
// drafts, reply and edit modes, attachments with upload progress. It never talks
// to the service; the channel controller hands it its callbacks.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { button } from "../../presentation/setting-rows";
import { AttachmentStrip, type UploadedFile } from "./attachment-strip";
import { ComposerMenus, type Clipboard } from "./composer-menu";
import {
  caretAtPoint,
  editorRange,
  insertLineBreak,
  insertNodes,
  moveRange,
  placeCaretAtEnd,
  scrollCaretIntoView,
  select,
  toggleInlineFormat,
} from "./editor-ops";
import { bar, FORMATS, inputButton } from "./composer-parts";
import { codePointLength, editorToMarkdown, markdownToEditor, sanitizePastedHtml } from "./markdown";

export type { UploadedFile } from "./attachment-strip";

export const MAX_MESSAGE_LENGTH = 4000;
export const COUNTER_THRESHOLD = 3800;
export const SEND_THROTTLE_MS = 200;
export const TYPING_THROTTLE_MS = 3000;

export interface ComposerOptions {
  channelId: number;
  channelName: string;
  /** A direct conversation: the editor names the peer ("@name"), not a channel. */
  direct?: boolean;
  /** True when the message was accepted for sending; otherwise the text stays. */
  onSend: (content: string, replyTo: number | null, attachments: UploadedFile[]) => boolean;
  onEditMessage: (messageId: number, content: string) => void;
  onTyping: () => void;
  onUploadFile?: (file: File) => Promise<UploadedFile>;
  /** The native clipboard (html and text) for the editor's own "Paste". */
  readClipboard?: () => Promise<Clipboard>;
  /** The unsent text of each channel; it outlives the composer, owned by whoever opens channels. */
  unsentTexts: UnsentTexts;
  now?: () => number;
}

/** Unsent text (the editor's HTML) per channel id. */
export type UnsentTexts = Map<number, string>;

export interface ComposerState {
  html: string;
  replyTo: { messageId: number; username: string } | null;
  editing: { messageId: number; content: string } | null;
  attachments: UploadedFile[];
}

export interface Composer {
  mount(container: HTMLElement): void;
  destroy(): void;
  setReplyTo(messageId: number, username: string): void;
  clearReply(): void;
  startEdit(messageId: number, content: string): void;
  cancelEdit(): void;
  /** What a remount carries over: the text, the mode and the uploaded files. */
  snapshot(): ComposerState;
  restore(state: ComposerState): void;
  /** The channel was renamed: the placeholder and label follow. */
  setChannelName(name: string): void;
}

export function createComposer(options: ComposerOptions): Composer {
  return new ComposerView(options);
}

class ComposerView implements Composer {
  private readonly now: () => number;
  private readonly scope = new CleanupScope();
  private replyTo: ComposerState["replyTo"] = null;
  private editing: ComposerState["editing"] = null;
  private lastTyping = 0;
  private lastSend = 0;
  /** The last selection with text, for the toolbar after a click elsewhere. */
  private savedRange: Range | null = null;
  /** The last caret in the editor, for a picker that took the focus. */
  private savedCaret: Range | null = null;
  /** The editor's text being dragged, while a drag that began in it lasts. */
  private dragged: Range | null = null;
  private readonly root = createEl("div", { class: "message-input-wrap", "data-testid": "message-input" });
  private readonly fileInput = createEl("input", {
    type: "file",
    accept: "image/*,video/*,audio/*,.pdf,.txt,.zip,.rar,.7z",
    hidden: "",
  });
  private readonly toolbar = createEl("div", { class: "format-toolbar" });
  private readonly replyBar = bar("");
  private readonly editBar = bar(translate("msg.input.editing"));
  private readonly box = createEl("div", { class: "message-input-box" });
  private readonly attach = createEl(
    "button",
    { class: "input-btn attach-btn", type: "button", "aria-label": translate("msg.input.attach_aria") },
    "+",
  );
  private readonly editor: HTMLElement;
  private readonly counter = createEl("span", {
    class: "msg-counter msg-counter--floating",
    "aria-live": "polite",
    "data-testid": "msg-counter",
  });
  private readonly emojiBtn = inputButton("emoji-btn", "msg.input.emoji_aria", "emoji-btn", createIcon("smile", 20));
  private readonly gifBtn = inputButton("gif-btn", "msg.input.gif_aria", "gif-btn", "GIF");
  private readonly send = inputButton("send-btn", "msg.input.send_aria", "send-btn", createIcon("send", 20));
  private readonly strip: AttachmentStrip;
  private readonly menus: ComposerMenus;

  constructor(private readonly options: ComposerOptions) {
    this.now = options.now ?? Date.now;
    this.editor = createEl("div", {
      class: "msg-editor",
      contenteditable: "true",
      role: "textbox",
      "aria-multiline": "true",
      "data-testid": "msg-textarea",
      "data-placeholder": this.placeholderFor(options.channelName),
      "aria-label": this.labelFor(options.channelName),
    });
    this.toolbar.style.display = "none";
    this.counter.hidden = true;
    this.box.append(this.attach, this.editor, this.counter, this.emojiBtn, this.gifBtn, this.send);
    this.strip = new AttachmentStrip(this.scope, options.onUploadFile);
    this.menus = new ComposerMenus(this.scope, {
      root: this.root,
      emojiBtn: this.emojiBtn,
      gifBtn: this.gifBtn,
      selectedText: () => {
        const range = editorRange(this.editor);
        return range && !range.collapsed ? range.toString() : "";
      },
      insertClipboard: (html, text) => this.insertClipboard(html, text),
      insertText: (text) => this.insert([document.createTextNode(text)]),
      onEmoji: (emoji) => this.insertEmoji(emoji),
      // A GIF goes alone, as a reply when one is set (an edit while editing); the draft stays.
      onGif: (url) => this.submit(url, []),
      readClipboard: options.readClipboard,
    });
    for (const [key, tag, icon] of FORMATS) this.toolbar.append(this.formatButton(key, tag, icon));
  }

  private placeholderFor(name: string): string {
    // An attribute holds no markup: the name is isolated by its marks, so a right-to-left one keeps its punctuation.
    return translate(this.options.direct ? "msg.input.placeholder_dm" : "msg.input.placeholder", {
      channel: `\u2068${name}\u2069`,
    });
  }

  private labelFor(name: string): string {
    return translate(this.options.direct ? "msg.input.aria_dm" : "msg.input.aria", { channel: name });
  }

  private formatButton(key: TranslationKey, tag: string, icon: string): HTMLButtonElement {
    const label = translate(key);
    const b = button(
      { class: "format-btn", title: label, "aria-label": label, "data-format": tag },
      createIcon(icon, 14),
    );
    this.scope.onEvent(b, "mousedown", (e) => {
      e.preventDefault();
      if (!toggleInlineFormat(this.editor, tag, this.savedRange)) return;
      this.saveDraft();
      this.updateToolbar();
    });
    return b;
  }

  private markdown(): string {
    return editorToMarkdown(this.editor);
  }

  private saveDraft(): void {
    if (this.editing) return;
    const html = this.editor.innerHTML;
    if (html === "") this.options.unsentTexts.delete(this.options.channelId);
    else this.options.unsentTexts.set(this.options.channelId, html);
  }

  private placeCounter(): void {
    const inline = this.editing ? this.editBar : this.replyTo ? this.replyBar : null;
    this.counter.className = `msg-counter ${inline ? "msg-counter--inline" : "msg-counter--floating"}`;
    if (inline) inline.inner.insertBefore(this.counter, inline.close);
    else this.box.insertBefore(this.counter, this.send);
  }

  private updateCounter(): void {
    const length = codePointLength(this.markdown());
    this.counter.hidden = length < COUNTER_THRESHOLD;
    this.counter.textContent = `${length}/${MAX_MESSAGE_LENGTH}`;
    this.counter.classList.toggle("msg-counter-over", length > MAX_MESSAGE_LENGTH);
    this.editor.classList.toggle("msg-editor-over-limit", length > MAX_MESSAGE_LENGTH);
  }

  /** Inserts at the caret; with no nodes only the draft and counter follow a change made already. */
  private insert(nodes: Node[]): void {
    if (nodes.length > 0 && !insertNodes(this.editor, nodes)) return;
    this.saveDraft();
    this.updateCounter();
  }

  private insertClipboard(html: string, text: string): void {
    const nodes = html ? sanitizePastedHtml(html, MAX_MESSAGE_LENGTH) : [];
    if (nodes.length > 0) this.insert(nodes);
    else if (text) this.insert([document.createTextNode(text)]);
  }

  /** At the caret the editor had before the picker took the focus. */
  private insertEmoji(emoji: string): void {
    this.editor.focus();
    if (this.savedCaret && this.editor.contains(this.savedCaret.startContainer)) select(this.savedCaret);
    this.insert([document.createTextNode(emoji)]);
  }

  private updateToolbar(): void {
    const range = editorRange(this.editor);
    const show = range !== null && !range.collapsed;
    this.toolbar.style.display = show ? "flex" : "none";
    if (show) this.toolbar.style.bottom = `${this.editor.offsetHeight + 6}px`;
  }

  /** The one send path: the editor's text, or a picked GIF's URL. */
  private submit(text: string, attachments: UploadedFile[] | null): void {
    const files = attachments ?? this.strip.ready();
    if (text === "" && (attachments !== null || this.strip.isEmpty)) return;
    if (this.strip.uploading) return this.strip.showError(translate("msg.input.err.uploads_pending"));
    const length = codePointLength(text);
    if (length > MAX_MESSAGE_LENGTH)
      return this.strip.showError(translate("msg.input.err.too_long", { max: MAX_MESSAGE_LENGTH, length }));
    if (this.lastSend !== 0 && this.now() - this.lastSend < SEND_THROTTLE_MS) return;
    this.lastSend = this.now();
    if (this.editing) {
      this.options.onEditMessage(this.editing.messageId, text);
      this.cancelEdit();
    } else if (this.options.onSend(text, this.replyTo?.messageId ?? null, files)) {
      this.clearReply();
      // A GIF leaves the draft and the strip as they were.
      if (attachments === null) {
        this.strip.clear();
        this.editor.replaceChildren();
        this.options.unsentTexts.delete(this.options.channelId);
        this.updateCounter();
      }
    }
    this.editor.focus();
  }

  private onKeyDown(ke: KeyboardEvent): void {
    if (ke.key === "Enter" && !ke.shiftKey) {
      // Enter that ends an input-method composition is not a send.
      if (ke.isComposing || ke.keyCode === 229) return;
      ke.preventDefault();
      this.submit(this.markdown(), null);
    } else if (ke.key === "Enter" && ke.shiftKey) {
      ke.preventDefault();
      if (insertLineBreak(this.editor)) this.saveDraft();
    } else if (ke.key === "Escape") {
      if (this.editing) this.cancelEdit();
      else this.clearReply();
    } else if (ke.key === "ArrowUp" && (this.editor.textContent ?? "").trim() === "") {
      this.root.dispatchEvent(new CustomEvent("edit-last-message", { bubbles: true }));
    }
  }

  private onInput(): void {
    if (this.editor.innerHTML === "<br>") this.editor.replaceChildren();
    if (this.lastTyping === 0 || this.now() - this.lastTyping >= TYPING_THROTTLE_MS) {
      this.lastTyping = this.now();
      this.options.onTyping();
    }
    this.saveDraft();
    this.updateCounter();
    scrollCaretIntoView(this.editor);
  }

  private onTransfer(data: DataTransfer | null, e: Event): void {
    if (!data) return;
    e.preventDefault();
    // Every file dropped or pasted is attached, each checked on its own.
    const files =
      e.type === "paste"
        ? [...data.items].filter((i) => i.kind === "file").flatMap((i) => i.getAsFile() ?? [])
        : [...data.files];
    if (files.length > 0) for (const file of files) void this.strip.attach(file);
    else this.insertClipboard(data.getData("text/html"), data.getData("text/plain"));
  }

  private onDrop(e: DragEvent): void {
    const dragged = this.dragged;
    this.dragged = null;
    const at = caretAtPoint(this.editor, e.clientX, e.clientY);
    if (dragged && e.dataTransfer?.files.length === 0) {
      e.preventDefault();
      if (at && moveRange(this.editor, dragged, at)) this.insert([]);
      return;
    }
    if (at) select(at);
    this.onTransfer(e.dataTransfer, e);
  }

  private listen(): void {
    const { scope, editor } = this;
    scope.onEvent(editor, "keydown", (e) => this.onKeyDown(e as KeyboardEvent));
    scope.onEvent(editor, "input", () => this.onInput());
    scope.onEvent(editor, "paste", (e) => {
      e.preventDefault();
      this.onTransfer((e as ClipboardEvent).clipboardData, e);
    });
    // A drag out of the editor's own text moves it; anything dropped lands at the drop point.
    scope.onEvent(editor, "dragstart", () => (this.dragged = editorRange(editor)?.cloneRange() ?? null));
    scope.onEvent(editor, "dragend", () => (this.dragged = null));
    scope.onEvent(editor, "drop", (e) => this.onDrop(e as DragEvent));
    scope.onEvent(editor, "contextmenu", (e) => {
      e.preventDefault();
      this.menus.openContextMenu((e as MouseEvent).clientX, (e as MouseEvent).clientY);
    });
    scope.onEvent(editor, "blur", () => scope.onTimeout(() => (this.toolbar.style.display = "none"), 150));
    scope.onEvent(document, "selectionchange", () => {
      const range = editorRange(editor);
      if (range && !range.collapsed) this.savedRange = range.cloneRange();
      if (range) this.savedCaret = range.cloneRange();
      this.updateToolbar();
    });
    scope.onEvent(this.send, "click", () => this.submit(this.markdown(), null));
    scope.onEvent(this.emojiBtn, "click", () => this.menus.togglePicker("emoji"));
    scope.onEvent(this.gifBtn, "click", () => this.menus.togglePicker("gif"));
    scope.onEvent(this.attach, "click", () => this.fileInput.click());
    scope.onEvent(this.fileInput, "change", () => {
      const file = this.fileInput.files?.[0];
      if (file) void this.strip.attach(file);
      this.fileInput.value = "";
    });
    scope.onEvent(document, "zorvane:trigger-upload", () => this.options.onUploadFile && this.fileInput.click());
    scope.onEvent(this.replyBar.close, "click", () => this.clearReply());
    scope.onEvent(this.editBar.close, "click", () => this.cancelEdit());
  }

  mount(container: HTMLElement): void {
    if (this.options.onUploadFile) this.root.append(this.fileInput);
    else {
      this.attach.disabled = true;
      this.attach.title = translate("msg.input.attach_disabled_title");
    }
    this.root.append(this.toolbar, this.replyBar.el, this.editBar.el, this.strip.el, this.box);
    container.append(this.root);
    this.listen();
    const draft = this.options.unsentTexts.get(this.options.channelId);
    if (draft) this.editor.innerHTML = draft;
    this.editor.focus();
    this.updateCounter();
  }

  destroy(): void {
    this.scope.destroy();
    this.strip.clear();
    this.root.remove();
  }

  setReplyTo(messageId: number, username: string): void {
    if (this.editing) {
      this.editing = null;
      this.editBar.el.classList.remove("visible");
    }
    this.replyTo = { messageId, username };
    this.replyBar.text.replaceChildren("Replying to ", createEl("strong", {}, `@${username}`));
    this.replyBar.el.classList.add("visible");
    this.placeCounter();
    this.editor.focus();
  }

  clearReply(): void {
    this.replyTo = null;
    this.replyBar.el.classList.remove("visible");
    this.placeCounter();
  }

  startEdit(messageId: number, content: string): void {
    this.clearReply();
    this.editing = { messageId, content };
    this.editBar.el.classList.add("visible");
    this.editor.replaceChildren(markdownToEditor(content));
    this.placeCounter();
    this.editor.focus();
    placeCaretAtEnd(this.editor);
    this.updateCounter();
  }

  cancelEdit(): void {
    this.editing = null;
    this.editBar.el.classList.remove("visible");
    this.editor.innerHTML = this.options.unsentTexts.get(this.options.channelId) ?? "";
    this.placeCounter();
    this.updateCounter();
  }

  snapshot(): ComposerState {
    return {
      html: this.editor.innerHTML,
      replyTo: this.replyTo,
      editing: this.editing,
      attachments: this.strip.ready(),
    };
  }

  restore(state: ComposerState): void {
    for (const file of state.attachments) this.strip.restore(file);
    if (state.editing) this.startEdit(state.editing.messageId, state.editing.content);
    else if (state.replyTo) this.setReplyTo(state.replyTo.messageId, state.replyTo.username);
    this.editor.innerHTML = state.html;
    this.updateCounter();
  }

  setChannelName(name: string): void {
    this.editor.setAttribute("data-placeholder", this.placeholderFor(name));
    this.editor.setAttribute("aria-label", this.labelFor(name));
  }
}
