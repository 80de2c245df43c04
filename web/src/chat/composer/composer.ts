// The message editor: markdown out, formatting shown in place, per-channel
// drafts, reply and edit modes, attachments with upload progress. It never talks
// to the service; the channel controller hands it its callbacks.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { ALLOWED_UPLOAD_TYPES, MAX_UPLOAD_BYTES } from "../content/attachments";
import { createEmojiPicker } from "../content/emoji-picker";
import { createGifPicker } from "../content/gif-search";
import { codePointLength, editorToMarkdown, markdownToEditor, sanitizePastedHtml } from "./markdown";
import { errorText } from "../../base/error-text";

export const MAX_MESSAGE_LENGTH = 4000;
export const COUNTER_THRESHOLD = 3800;
export const SEND_THROTTLE_MS = 200;
export const TYPING_THROTTLE_MS = 3000;
const ERROR_MS = 4000;
const FORMAT_TAGS = new Set(["STRONG", "B", "EM", "I", "S", "STRIKE", "DEL", "CODE"]);

export interface UploadedFile {
  id: number | string;
  url: string;
  filename: string;
}

export interface ComposerOptions {
  channelId: number;
  channelName: string;
  /** A direct conversation: the editor names the peer ("@name"), not a channel. */
  direct?: boolean;
  /** True when the message was accepted for sending; otherwise the text stays. */
  onSend: (content: string, replyToId: number | null, attachments: UploadedFile[]) => boolean;
  onEditMessage: (messageId: number, content: string) => void;
  onTyping: () => void;
  onUploadFile?: (file: File) => Promise<UploadedFile>;
  /** The native clipboard (html and text) for the editor's own "Paste". */
  readClipboard?: () => Promise<{ html: string | null; text: string | null }>;
  now?: () => number;
}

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

/** Unsent text per channel, for the life of the page. */
export const unsentTexts = new Map<number, string>();

interface Entry {
  id: number | string;
  url: string;
  filename: string;
  el: HTMLElement;
}

export function createComposer(options: ComposerOptions): Composer {
  const now = options.now ?? Date.now;
  const scope = new CleanupScope();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let replyTo: ComposerState["replyTo"] = null;
  let editing: ComposerState["editing"] = null;
  let lastTyping = 0;
  let lastSend = 0;
  let pendingCounter = 0;
  let inFlight = 0;
  let entries: Entry[] = [];
  let savedRange: Range | null = null;

  const root = createEl("div", { class: "message-input-wrap", "data-testid": "message-input" });
  const fileInput = createEl("input", {
    type: "file",
    accept: "image/*,video/*,audio/*,.pdf,.txt,.zip,.rar,.7z",
    hidden: "",
  });
  const toolbar = createEl("div", { class: "format-toolbar" });
  toolbar.style.display = "none";
  const bar = (label: string) => {
    const el = createEl("div", { class: "reply-bar" });
    const inner = createEl("div", { class: "reply-bar-inner" });
    const text = createEl("strong", {}, label);
    const close = createEl("button", { class: "reply-close", type: "button", "aria-label": "Close" });
    close.append(createIcon("x", 14));
    inner.append(text, close);
    el.append(inner);
    return { el, inner, text, close };
  };
  const replyBar = bar("");
  const editBar = bar(translate("msg.input.editing"));
  const strip = createEl("div", { class: "attachment-preview-bar" });
  const box = createEl("div", { class: "message-input-box" });
  const attach = createEl(
    "button",
    { class: "input-btn attach-btn", type: "button", "aria-label": translate("msg.input.attach_aria") },
    "+",
  );
  const placeholderFor = (name: string): string =>
    translate(options.direct ? "msg.input.placeholder_dm" : "msg.input.placeholder", { channel: name });
  const labelFor = (name: string): string =>
    translate(options.direct ? "msg.input.aria_dm" : "msg.input.aria", { channel: name });
  const editor = createEl("div", {
    class: "msg-editor",
    contenteditable: "true",
    role: "textbox",
    "aria-multiline": "true",
    "data-testid": "msg-textarea",
    "data-placeholder": placeholderFor(options.channelName),
    "aria-label": labelFor(options.channelName),
  });
  const counter = createEl("span", {
    class: "msg-counter msg-counter--floating",
    "aria-live": "polite",
    "data-testid": "msg-counter",
  });
  counter.hidden = true;
  const emojiBtn = createEl("button", {
    class: "input-btn emoji-btn",
    type: "button",
    "aria-label": translate("msg.input.emoji_aria"),
    "data-testid": "emoji-btn",
  });
  emojiBtn.append(createIcon("smile", 20));
  const gifBtn = createEl(
    "button",
    {
      class: "input-btn gif-btn",
      type: "button",
      "aria-label": translate("msg.input.gif_aria"),
      "data-testid": "gif-btn",
    },
    "GIF",
  );
  const send = createEl("button", {
    class: "input-btn send-btn",
    type: "button",
    "aria-label": translate("msg.input.send_aria"),
    "data-testid": "send-btn",
  });
  send.append(createIcon("send", 20));
  box.append(attach, editor, counter, emojiBtn, gifBtn, send);
  let picker: { kind: "emoji" | "gif"; element: HTMLElement; destroy(): void; outside: AbortController } | null = null;

  let menu: { el: HTMLElement; abort: AbortController } | null = null;

  function closeMenu(): void {
    menu?.abort.abort();
    menu?.el.remove();
    menu = null;
  }

  function pasteFromClipboard(): void {
    // Our own "Paste" goes through the native clipboard reader, else the browser's text.
    const read = options.readClipboard ?? (() => Promise.reject(new Error("no clipboard reader")));
    void read()
      .then((c) => insertClipboard(c.html ?? "", c.text ?? ""))
      .catch(() =>
        navigator.clipboard
          ?.readText()
          .then((t) => t && insertNodes([document.createTextNode(t)]))
          .catch(() => undefined),
      );
  }

  function openContextMenu(x: number, y: number): void {
    closeMenu();
    const abort = new AbortController();
    const el = createEl("div", { class: "context-menu composer-context-menu", "data-testid": "composer-context-menu" });
    el.style.cssText = `position:fixed;left:${x}px;top:${y}px`;
    const range = editorRange();
    const selected = range && !range.collapsed ? range.toString() : "";
    const item = (label: string, run: () => void): void => {
      const b = createEl("button", { class: "context-menu-item", type: "button" }, label);
      b.addEventListener(
        "click",
        () => {
          closeMenu();
          run();
        },
        { signal: abort.signal },
      );
      el.append(b);
    };
    if (selected)
      item(translate("msg.input.ctx.copy"), () => void navigator.clipboard?.writeText(selected).catch(() => undefined));
    item(translate("msg.input.ctx.paste"), pasteFromClipboard);
    document.body.append(el);
    menu = { el, abort };
    later(() => {
      if (abort.signal.aborted) return;
      document.addEventListener("mousedown", (e) => !el.contains(e.target as Node) && closeMenu(), {
        signal: abort.signal,
      });
    }, 0);
  }

  function closePicker(): void {
    if (!picker) return;
    picker.outside.abort();
    picker.destroy();
    picker.element.remove();
    picker = null;
  }

  function openPicker(kind: "emoji" | "gif"): void {
    const wasOpen = picker?.kind;
    closePicker();
    if (wasOpen === kind) return;
    const made =
      kind === "emoji"
        ? createEmojiPicker({
            onSelect: (emoji) => {
              closePicker();
              editor.focus();
              insertNodes([document.createTextNode(emoji)]);
            },
            onClose: closePicker,
          })
        : createGifPicker({
            // A GIF goes alone, as a reply when one is set; the draft stays.
            onSelect: (url) => {
              closePicker();
              if (options.onSend(url, replyTo?.messageId ?? null, [])) api.clearReply();
            },
            onClose: closePicker,
          });
    const outside = new AbortController();
    const button = kind === "emoji" ? emojiBtn : gifBtn;
    picker = { kind, element: made.element, destroy: () => made.destroy(), outside };
    root.append(made.element);
    later(() => {
      if (outside.signal.aborted) return;
      document.addEventListener(
        "mousedown",
        (e) => {
          const target = e.target as Node;
          if (!made.element.contains(target) && !button.contains(target)) closePicker();
        },
        { signal: outside.signal },
      );
    }, 0);
  }

  for (const [key, tag, icon] of [
    ["msg.input.fmt.bold", "strong", "bold"],
    ["msg.input.fmt.italic", "em", "italic"],
    ["msg.input.fmt.strike", "s", "strikethrough"],
    ["msg.input.fmt.code", "code", "code"],
    ["msg.input.fmt.quote", "blockquote", "quote"],
  ] as const) {
    const label = translate(key);
    const b = createEl("button", {
      class: "format-btn",
      type: "button",
      title: label,
      "aria-label": label,
      "data-format": tag,
    });
    b.append(createIcon(icon, 14));
    scope.onEvent(b, "mousedown", (e) => {
      e.preventDefault();
      toggleInlineFormat(tag);
    });
    toolbar.append(b);
  }

  const later = (fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };

  const markdown = (): string => editorToMarkdown(editor);

  function saveDraft(): void {
    if (editing) return;
    if (editor.innerHTML === "") unsentTexts.delete(options.channelId);
    else unsentTexts.set(options.channelId, editor.innerHTML);
  }

  function placeCounter(): void {
    const inline = editing ? editBar : replyTo ? replyBar : null;
    counter.className = `msg-counter ${inline ? "msg-counter--inline" : "msg-counter--floating"}`;
    if (inline) inline.inner.insertBefore(counter, inline.close);
    else box.insertBefore(counter, send);
  }

  function updateCounter(): void {
    const length = codePointLength(markdown());
    counter.hidden = length < COUNTER_THRESHOLD;
    counter.textContent = `${length}/${MAX_MESSAGE_LENGTH}`;
    counter.classList.toggle("msg-counter-over", length > MAX_MESSAGE_LENGTH);
    editor.classList.toggle("msg-editor-over-limit", length > MAX_MESSAGE_LENGTH);
  }

  function showError(text: string): void {
    const el = createEl("div", { class: "attachment-upload-error" }, text);
    strip.append(el);
    strip.classList.add("visible");
    later(() => {
      el.remove();
      if (entries.length === 0) strip.classList.remove("visible");
    }, ERROR_MS);
  }

  function placeCaretAtEnd(): void {
    const selection = document.getSelection();
    if (!selection) return;
    const range = document.createRange();
    range.selectNodeContents(editor);
    range.collapse(false);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  function editorRange(): Range | null {
    const selection = document.getSelection();
    if (!selection || selection.rangeCount === 0) return null;
    const range = selection.getRangeAt(0);
    return editor.contains(range.commonAncestorContainer) ? range : null;
  }

  function insertNodes(nodes: Node[]): void {
    let range = editorRange();
    if (!range) {
      placeCaretAtEnd();
      range = editorRange();
    }
    if (!range || nodes.length === 0) return;
    range.deleteContents();
    const last = nodes[nodes.length - 1];
    const fragment = document.createDocumentFragment();
    fragment.append(...nodes);
    range.insertNode(fragment);
    range.setStartAfter(last);
    range.collapse(true);
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    saveDraft();
    updateCounter();
  }

  function insertClipboard(html: string, text: string): void {
    const nodes = html ? sanitizePastedHtml(html) : [];
    if (nodes.length > 0) insertNodes(nodes);
    else if (text) insertNodes([document.createTextNode(text)]);
  }

  function insertLineBreak(): void {
    const range = editorRange();
    if (!range) return;
    range.collapse(false);
    let outer: Element | null = null;
    for (let n: Node | null = range.startContainer; n && n !== editor; n = n.parentNode) {
      if (n.nodeType === Node.ELEMENT_NODE && FORMAT_TAGS.has((n as Element).tagName)) outer = n as Element;
    }
    const br = document.createElement("br");
    let anchor: Text | null = null;
    if (outer) {
      const tail = document.createRange();
      tail.setStart(range.startContainer, range.startOffset);
      tail.setEndAfter(outer.lastChild ?? outer);
      tail.setEnd(outer, outer.childNodes.length);
      const moved = tail.extractContents();
      outer.after(br);
      if ((moved.textContent ?? "").length > 0) {
        const copy = document.createElement(outer.tagName.toLowerCase());
        for (const a of Array.from(outer.attributes)) copy.setAttribute(a.name, a.value);
        copy.append(moved);
        br.after(copy);
      } else {
        anchor = document.createTextNode("\u200b");
        br.after(anchor);
      }
      if ((outer.textContent ?? "") === "") outer.remove();
    } else {
      range.insertNode(br);
      const next = br.nextSibling;
      if (next && next.nodeType === Node.TEXT_NODE && next.textContent === "") next.remove();
    }
    if (!anchor && !br.nextSibling) br.after(document.createElement("br"));
    const caret = document.createRange();
    if (anchor) caret.setStart(anchor, 1);
    else caret.setStartAfter(br);
    caret.collapse(true);
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(caret);
    saveDraft();
  }

  function toggleInlineFormat(tag: string): void {
    let range = editorRange();
    if ((!range || range.collapsed) && savedRange) {
      const selection = document.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(savedRange);
      range = editorRange();
    }
    if (!range || range.collapsed) return;
    const upper = tag.toUpperCase();
    let enclosing: Element | null = null;
    for (let n: Node | null = range.commonAncestorContainer; n && n !== editor; n = n.parentNode) {
      if (n.nodeType === Node.ELEMENT_NODE && (n as Element).tagName === upper) {
        enclosing = n as Element;
        break;
      }
    }
    if (enclosing) {
      const all = document.createRange();
      all.selectNodeContents(enclosing);
      const coversAll =
        range.compareBoundaryPoints(Range.START_TO_START, all) <= 0 &&
        range.compareBoundaryPoints(Range.END_TO_END, all) >= 0;
      if (coversAll) {
        enclosing.replaceWith(...Array.from(enclosing.childNodes));
      } else {
        const after = document.createRange();
        after.setStart(range.endContainer, range.endOffset);
        after.setEnd(enclosing, enclosing.childNodes.length);
        const tail = after.extractContents();
        const selected = range.extractContents();
        const tailEl = enclosing.cloneNode(false) as Element;
        tailEl.append(tail);
        enclosing.after(selected, tailEl);
        if (!tailEl.textContent) tailEl.remove();
        if (!enclosing.textContent) enclosing.remove();
      }
    } else {
      const el = document.createElement(tag);
      if (tag === "blockquote") el.className = "msg-editor-quote";
      el.append(range.extractContents());
      range.insertNode(el);
      const selection = document.getSelection()!;
      const inner = document.createRange();
      inner.selectNodeContents(el);
      selection.removeAllRanges();
      selection.addRange(inner);
    }
    saveDraft();
    updateToolbar();
  }

  function updateToolbar(): void {
    const range = editorRange();
    const show = range !== null && !range.collapsed;
    toolbar.style.display = show ? "flex" : "none";
    if (show) toolbar.style.bottom = `${editor.offsetHeight + 6}px`;
  }

  function clearAttachments(): void {
    entries = [];
    strip.replaceChildren();
    strip.classList.remove("visible");
  }

  function doSend(): void {
    const text = markdown();
    const ready = entries.filter((e) => !String(e.id).startsWith("pending-"));
    if (text === "" && entries.length === 0) return;
    if (inFlight > 0) {
      showError(translate("msg.input.err.uploads_pending"));
      return;
    }
    const length = codePointLength(text);
    if (length > MAX_MESSAGE_LENGTH) {
      showError(translate("msg.input.err.too_long", { max: MAX_MESSAGE_LENGTH, length }));
      return;
    }
    if (lastSend !== 0 && now() - lastSend < SEND_THROTTLE_MS) return;
    lastSend = now();
    if (editing) {
      options.onEditMessage(editing.messageId, text);
      api.cancelEdit();
    } else {
      const accepted = options.onSend(
        text,
        replyTo?.messageId ?? null,
        ready.map((e) => ({ id: e.id, url: e.url, filename: e.filename })),
      );
      if (accepted) {
        api.clearReply();
        clearAttachments();
        editor.replaceChildren();
        unsentTexts.delete(options.channelId);
        updateCounter();
      }
    }
    editor.focus();
  }

  function addEntry(entry: Entry): void {
    entries.push(entry);
    strip.append(entry.el);
    strip.classList.add("visible");
  }

  function removeEntry(entry: Entry): void {
    entries = entries.filter((e) => e !== entry);
    entry.el.remove();
    if (entries.length === 0 && !strip.querySelector(".attachment-upload-error")) strip.classList.remove("visible");
  }

  function previewItem(name: string, uploading: boolean): { el: HTMLElement; remove: HTMLButtonElement } {
    const el = createEl("div", { class: uploading ? "attachment-preview-item uploading" : "attachment-preview-item" });
    el.append(createIcon("file-text", 16), createEl("span", { class: "attachment-preview-name" }, name));
    if (uploading) el.append(createEl("span", { class: "attachment-preview-spinner" }));
    const remove = createEl("button", {
      class: "attachment-preview-remove",
      "data-testid": "attachment-remove",
      type: "button",
      "aria-label": "Remove",
    });
    remove.append(createIcon("x", 12));
    el.append(remove);
    return { el, remove };
  }

  async function attachFile(file: File): Promise<void> {
    if (!options.onUploadFile) return;
    if (file.size > MAX_UPLOAD_BYTES) {
      showError(translate("msg.input.err.file_too_large", { name: file.name }));
      return;
    }
    if (file.type && !ALLOWED_UPLOAD_TYPES.some((p) => file.type.startsWith(p))) {
      showError(translate("msg.input.err.file_unsupported", { type: file.type }));
      return;
    }
    const { el, remove } = previewItem(file.name, true);
    if (file.type.startsWith("image/")) {
      const img = createEl("img", { class: "attachment-preview-img", alt: file.name });
      const reader = new FileReader();
      reader.onload = () => (img.src = String(reader.result));
      reader.onerror = () => img.replaceWith(createEl("span", { class: "attachment-preview-name" }, file.name));
      reader.readAsDataURL(file);
      el.prepend(img);
    }
    const entry: Entry = { id: `pending-${++pendingCounter}`, url: "", filename: file.name, el };
    scope.onEvent(remove, "click", () => removeEntry(entry));
    addEntry(entry);
    inFlight++;
    try {
      const uploaded = await options.onUploadFile(file);
      if (scope.isDestroyed) return;
      entry.id = uploaded.id;
      entry.url = uploaded.url;
      entry.filename = uploaded.filename;
      el.classList.remove("uploading");
      el.querySelector(".attachment-preview-spinner")?.remove();
    } catch (error) {
      if (scope.isDestroyed) return;
      removeEntry(entry);
      const reason = errorText(error, translate("msg.input.err.upload_generic"));
      showError(translate("msg.input.err.upload_failed", { reason }));
    } finally {
      inFlight--;
    }
  }

  function restoreEntry(file: UploadedFile): void {
    const { el, remove } = previewItem(file.filename, false);
    const entry: Entry = { ...file, el };
    scope.onEvent(remove, "click", () => removeEntry(entry));
    addEntry(entry);
  }

  const api: Composer = {
    mount(container) {
      if (options.onUploadFile) root.append(fileInput);
      else {
        attach.disabled = true;
        attach.title = translate("msg.input.attach_disabled_title");
      }
      root.append(toolbar, replyBar.el, editBar.el, strip, box);
      container.append(root);

      scope.onEvent(editor, "keydown", (e) => {
        const ke = e as KeyboardEvent;
        if (ke.key === "Enter" && !ke.shiftKey) {
          // Enter that ends an input-method composition is not a send.
          if (ke.isComposing || ke.keyCode === 229) return;
          ke.preventDefault();
          doSend();
        } else if (ke.key === "Enter" && ke.shiftKey) {
          ke.preventDefault();
          insertLineBreak();
        } else if (ke.key === "Escape") {
          if (editing) api.cancelEdit();
          else api.clearReply();
        } else if (ke.key === "ArrowUp" && (editor.textContent ?? "").trim() === "") {
          root.dispatchEvent(new CustomEvent("edit-last-message", { bubbles: true }));
        }
      });
      scope.onEvent(editor, "input", () => {
        if (editor.innerHTML === "<br>") editor.replaceChildren();
        if (lastTyping === 0 || now() - lastTyping >= TYPING_THROTTLE_MS) {
          lastTyping = now();
          options.onTyping();
        }
        saveDraft();
        updateCounter();
      });
      scope.onEvent(editor, "paste", (e) => {
        const ce = e as ClipboardEvent;
        ce.preventDefault();
        const data = ce.clipboardData;
        if (!data) return;
        const file = [...data.items].find((i) => i.kind === "file")?.getAsFile();
        if (file) {
          void attachFile(file);
          return;
        }
        insertClipboard(data.getData("text/html"), data.getData("text/plain"));
      });
      scope.onEvent(editor, "drop", (e) => {
        const de = e as DragEvent;
        const data = de.dataTransfer;
        if (!data) return;
        de.preventDefault();
        const file = data.files[0];
        if (file) void attachFile(file);
        else insertClipboard(data.getData("text/html"), data.getData("text/plain"));
      });
      scope.onEvent(editor, "contextmenu", (e) => {
        e.preventDefault();
        openContextMenu((e as MouseEvent).clientX, (e as MouseEvent).clientY);
      });
      scope.onEvent(editor, "blur", () => later(() => (toolbar.style.display = "none"), 150));
      scope.onEvent(document, "selectionchange", () => {
        const range = editorRange();
        if (range && !range.collapsed) savedRange = range.cloneRange();
        updateToolbar();
      });
      scope.onEvent(send, "click", doSend);
      scope.onEvent(emojiBtn, "click", () => openPicker("emoji"));
      scope.onEvent(gifBtn, "click", () => openPicker("gif"));
      scope.onEvent(attach, "click", () => fileInput.click());
      scope.onEvent(fileInput, "change", () => {
        const file = fileInput.files?.[0];
        if (file) void attachFile(file);
        fileInput.value = "";
      });
      scope.onEvent(document, "zorvane:trigger-upload", () => options.onUploadFile && fileInput.click());
      scope.onEvent(replyBar.close, "click", () => api.clearReply());
      scope.onEvent(editBar.close, "click", () => api.cancelEdit());

      const draft = unsentTexts.get(options.channelId);
      if (draft) editor.innerHTML = draft;
      editor.focus();
      updateCounter();
    },
    destroy() {
      closePicker();
      closeMenu();
      for (const t of timers) clearTimeout(t);
      timers.clear();
      scope.destroy();
      entries = [];
      root.remove();
    },
    setReplyTo(messageId, username) {
      if (editing) {
        editing = null;
        editBar.el.classList.remove("visible");
      }
      replyTo = { messageId, username };
      replyBar.text.textContent = `Replying to @${username}`;
      replyBar.el.classList.add("visible");
      placeCounter();
      editor.focus();
    },
    clearReply() {
      replyTo = null;
      replyBar.el.classList.remove("visible");
      placeCounter();
    },
    startEdit(messageId, content) {
      api.clearReply();
      editing = { messageId, content };
      editBar.el.classList.add("visible");
      editor.replaceChildren(markdownToEditor(content));
      placeCounter();
      editor.focus();
      placeCaretAtEnd();
      updateCounter();
    },
    cancelEdit() {
      editing = null;
      editBar.el.classList.remove("visible");
      editor.innerHTML = unsentTexts.get(options.channelId) ?? "";
      placeCounter();
      updateCounter();
    },
    snapshot() {
      return {
        html: editor.innerHTML,
        replyTo,
        editing,
        attachments: entries
          .filter((e) => !String(e.id).startsWith("pending-"))
          .map((e) => ({ id: e.id, url: e.url, filename: e.filename })),
      };
    },
    restore(state) {
      for (const file of state.attachments) restoreEntry(file);
      if (state.editing) api.startEdit(state.editing.messageId, state.editing.content);
      else if (state.replyTo) api.setReplyTo(state.replyTo.messageId, state.replyTo.username);
      editor.innerHTML = state.html;
      updateCounter();
    },
    setChannelName(name) {
      editor.setAttribute("data-placeholder", placeholderFor(name));
      editor.setAttribute("aria-label", labelFor(name));
    },
  };
  return api;
}
