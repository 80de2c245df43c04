import { describe, expect, it, vi } from "vitest";
import { createComposer, unsentTexts } from "./composer";

const gif = vi.hoisted(() => ({ pick: (_url: string) => undefined as void }));
vi.mock("../content/gif-search", () => ({
  createGifPicker: ({ onSelect }: { onSelect(url: string): void }) => {
    gif.pick = onSelect;
    return { element: document.createElement("div"), destroy: () => undefined };
  },
}));

function setup() {
  vi.useFakeTimers();
  let t = 1000;
  const onSend = vi.fn(() => true);
  const composer = createComposer({
    channelId: 3,
    channelName: "general",
    onSend,
    onEditMessage: vi.fn(),
    onTyping: vi.fn(),
    now: () => t,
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
    unsentTexts.clear();
    // jsdom queues its selection events on timers of its own.
    vi.clearAllTimers();
  };
  return { composer, host, editor, type, key, onSend, advance: (ms: number) => (t += ms), done };
}

describe("composer", { timeout: 30000 }, () => {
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
    expect(unsentTexts.get(3)).toBe("two");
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
});
