import { describe, expect, it, vi } from "vitest";
import { createComposer, type ComposerOptions } from "./composer";

const gif = vi.hoisted(() => ({ pick: (_url: string) => undefined as void }));
vi.mock("../gifs/gif-search", () => ({
  createGifPicker: ({ onSelect }: { onSelect(url: string): void }) => {
    gif.pick = onSelect;
    return { element: document.createElement("div"), destroy: () => undefined };
  },
}));

function setup(over: Partial<ComposerOptions> = {}) {
  vi.useFakeTimers();
  const unsentTexts = new Map<number, string>();
  let t = 1000;
  const onSend = vi.fn(() => true);
  const onEditMessage = vi.fn();
  const composer = createComposer({
    channelId: 3,
    channelName: "general",
    onSend,
    onEditMessage,
    onTyping: vi.fn(),
    now: () => t,
    unsentTexts,
    ...over,
  });
  const host = document.createElement("div");
  document.body.append(host);
  composer.mount(host);
  const editor = host.querySelector<HTMLElement>('[data-testid="msg-textarea"]')!;
  const type = (text: string) => {
    editor.textContent = text;
    editor.dispatchEvent(new Event("input"));
  };
  const key = (init: KeyboardEventInit) =>
    editor.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init }));
  const done = () => {
    composer.destroy();
    // jsdom queues its selection events on timers of its own.
    vi.clearAllTimers();
  };
  return {
    composer,
    host,
    editor,
    type,
    key,
    onSend,
    onEditMessage,
    unsentTexts,
    advance: (ms: number) => (t += ms),
    done,
  };
}

describe("composer", { timeout: 30000 }, () => {
  describe("dropping into the editor", () => {
    /** A drop at `offset` of the editor's text, with what a drag carries. */
    function drop(editor: HTMLElement, offset: number, text: string) {
      const at = document.createRange();
      at.setStart(editor.firstChild!, offset);
      document.caretRangeFromPoint = () => at;
      const e = new Event("drop", { bubbles: true, cancelable: true });
      const data = { files: [], items: [], getData: (type: string) => (type === "text/plain" ? text : "") };
      Object.assign(e, { dataTransfer: data, clientX: 1, clientY: 1 });
      editor.dispatchEvent(e);
    }
    const selectText = (editor: HTMLElement, from: number, to: number) => {
      const r = document.createRange();
      r.setStart(editor.firstChild!, from);
      r.setEnd(editor.firstChild!, to);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(r);
    };

    it.each<[string, number[] | null, number, string, string]>([
      ["text from elsewhere lands at the drop point, not at the selection", null, 6, "big ", "hello big world"],
      ["a drag inside the editor moves its text", [0, 6], 11, "hello ", "worldhello "],
      ["a drag dropped onto itself changes nothing", [0, 5], 2, "hello", "hello world"],
    ])("%s", (_name, dragged, offset, text, expected) => {
      const c = setup();
      c.type("hello world");
      selectText(c.editor, 0, 5);
      if (dragged) {
        selectText(c.editor, dragged[0], dragged[1]);
        c.editor.dispatchEvent(new Event("dragstart", { bubbles: true }));
      }
      drop(c.editor, offset, text);
      expect(c.editor.textContent).toBe(expected);
      delete (document as { caretRangeFromPoint?: unknown }).caretRangeFromPoint;
      c.done();
    });
  });

  it("attaches every file dropped at once, each checked on its own", () => {
    const onUploadFile = vi.fn(() => new Promise<never>(() => undefined));
    const c = setup({ onUploadFile });
    const files = ["a.png", "b.txt", "c.pdf"].map((name) => new File(["x"], name, { type: "" }));
    const e = new Event("drop", { bubbles: true, cancelable: true });
    Object.assign(e, { dataTransfer: { files, items: [], getData: () => "" }, clientX: 1, clientY: 1 });
    c.editor.dispatchEvent(e);
    expect((onUploadFile.mock.calls as unknown as [File][]).map(([f]) => f.name)).toEqual(["a.png", "b.txt", "c.pdf"]);
    c.done();
  });

  it.each([
    [4000, true],
    [4001, false],
  ])("%i astral code points: sent %s", (count, sent) => {
    const c = setup();
    c.type("😀".repeat(count));
    c.key({ key: "Enter" });
    expect(c.onSend).toHaveBeenCalledTimes(sent ? 1 : 0);
    if (!sent) {
      expect(c.host.querySelector(".attachment-upload-error")!.textContent).toBe(
        "Message exceeds 4000 character limit (4001)",
      );
      expect(c.editor.textContent).toBe("😀".repeat(count));
      vi.advanceTimersByTime(4000);
    }
    c.done();
  });

  it("sends once for two Enters within 200 ms, never on an IME Enter, and keeps text refused by the sender", () => {
    const c = setup();
    c.type("one");
    c.key({ key: "Enter", isComposing: true });
    expect(c.onSend).not.toHaveBeenCalled();
    c.key({ key: "Enter" });
    c.type("two");
    c.advance(100);
    c.key({ key: "Enter" });
    expect(c.onSend).toHaveBeenCalledTimes(1);
    c.onSend.mockReturnValueOnce(false);
    c.advance(300);
    c.key({ key: "Enter" });
    expect(c.onSend).toHaveBeenCalledTimes(2);
    expect(c.editor.textContent).toBe("two");
    expect(c.unsentTexts.get(3)).toBe("two");
    c.done();
  });

  it("sends a picked GIF alone as the reply and keeps the draft", () => {
    const c = setup();
    c.type("my draft");
    c.composer.setReplyTo(4, "bob");
    c.host.querySelector<HTMLButtonElement>('[data-testid="gif-btn"]')!.click();
    gif.pick("https://media.example/x.gif");
    expect(c.onSend).toHaveBeenCalledWith("https://media.example/x.gif", 4, []);
    expect(c.editor.textContent).toBe("my draft");
    expect(c.host.querySelector(".reply-bar.visible")).toBeNull();
    c.done();
  });

  it("brings the channel's draft back after an edit is cancelled", () => {
    const c = setup();
    c.type("draft");
    c.composer.startEdit(9, "**old**");
    expect(c.editor.innerHTML).toBe("<strong>old</strong>");
    c.key({ key: "Escape" });
    expect(c.editor.textContent).toBe("draft");
    c.done();
  });

  it.each([
    ["while editing: an edit, which ends the edit", "edit"],
    ["within the send throttle: nothing", "throttle"],
    ["while an upload runs: the uploads error", "upload"],
  ])("sends a picked GIF through the one send path %s", async (_n, kind) => {
    const c = setup({ onUploadFile: () => new Promise(() => undefined) });
    const pick = () => {
      c.host.querySelector<HTMLButtonElement>('[data-testid="gif-btn"]')!.click();
      gif.pick("https://media.example/x.gif");
    };
    if (kind === "edit") {
      c.composer.startEdit(9, "old");
      pick();
      expect([c.onEditMessage.mock.calls, c.onSend.mock.calls.length]).toEqual([
        [[9, "https://media.example/x.gif"]],
        0,
      ]);
      expect(c.host.querySelector(".reply-bar.visible")).toBeNull();
    } else if (kind === "throttle") {
      c.type("one");
      c.key({ key: "Enter" });
      pick();
      expect(c.onSend).toHaveBeenCalledTimes(1);
    } else {
      const input = c.host.querySelector<HTMLInputElement>('input[type="file"]')!;
      Object.defineProperty(input, "files", { value: [new File(["x"], "a.txt", { type: "text/plain" })] });
      input.dispatchEvent(new Event("change"));
      pick();
      expect(c.onSend).not.toHaveBeenCalled();
      expect(c.host.querySelector(".attachment-upload-error")!.textContent).toMatch(/upload/i);
    }
    c.done();
  });

  it.each([
    ["b", "strong"],
    ["i", "em"],
  ])("toolbar toggles text already in <%s> off instead of wrapping it again", (engineTag, tag) => {
    const c = setup();
    c.editor.innerHTML = `a <${engineTag}>word</${engineTag}> z`;
    const range = document.createRange();
    range.selectNodeContents(c.editor.querySelector(engineTag)!);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    c.host
      .querySelector(`[data-format="${tag}"]`)!
      .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    expect(c.editor.innerHTML).toBe("a word z");
    c.done();
  });

  it("inserts a picked emoji at the caret it had before the picker took the focus", () => {
    const c = setup();
    c.editor.textContent = "hello world";
    const caret = document.createRange();
    caret.setStart(c.editor.firstChild!, 5);
    caret.collapse(true);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(caret);
    document.dispatchEvent(new Event("selectionchange"));
    c.host.querySelector<HTMLButtonElement>('[data-testid="emoji-btn"]')!.click();
    const search = c.host.querySelector<HTMLInputElement>(".emoji-picker input")!;
    search.focus();
    document.getSelection()!.removeAllRanges();
    c.host.querySelector<HTMLElement>(".emoji-picker .ep-emoji")!.click();
    expect(c.editor.textContent).toMatch(/^hello\S+ world$/u);
    c.done();
  });

  it("scrolls the editor so that the caret of a new line stays inside it", () => {
    const c = setup();
    let top = 0;
    Object.defineProperty(c.editor, "scrollTop", { get: () => top, set: (v: number) => (top = v) });
    c.editor.getBoundingClientRect = () => ({ top: 0, bottom: 200 }) as DOMRect;
    const rect = vi.fn(() => ({ top: 230 - top, bottom: 250 - top }) as DOMRect);
    Range.prototype.getBoundingClientRect = rect;
    c.type("line");
    const end = document.createRange();
    end.selectNodeContents(c.editor);
    end.collapse(false);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(end);
    c.key({ key: "Enter", shiftKey: true });
    expect(top).toBe(50);
    delete (Range.prototype as { getBoundingClientRect?: unknown }).getBoundingClientRect;
    c.done();
  });
});

describe("drafts across accounts", () => {
  it("live in the map the composer's opener hands in, so the next signed-in page starts without them", () => {
    const first = setup();
    first.type("a draft of the first account");
    first.done();
    expect(first.unsentTexts.get(3)).toBe("a draft of the first account");
    const next = setup();
    expect(next.editor.textContent).toBe("");
    next.done();
  });
});
