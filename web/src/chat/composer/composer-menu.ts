// The composer's popups: its own context menu (Copy, Paste through the native
// clipboard), and the emoji and GIF pickers, one open at a time.
import type { CleanupScope, Destroyable } from "../../base/cleanup";
import { translate } from "../../presentation/i18n";
import { openPopover } from "../../presentation/overlay";
import { openMenu, type MenuItem } from "../../presentation/menu";
import { createEmojiPicker } from "../content/emoji-picker";
import { createGifPicker } from "../gifs/gif-search";

export type Clipboard = { html: string | null; text: string | null };

export interface ComposerMenuOptions {
  root: HTMLElement;
  emojiBtn: HTMLElement;
  gifBtn: HTMLElement;
  /** The selected text inside the editor, for "Copy". */
  selectedText: () => string;
  insertClipboard: (html: string, text: string) => void;
  insertText: (text: string) => void;
  onEmoji: (emoji: string) => void;
  onGif: (url: string) => void;
  readClipboard?: () => Promise<Clipboard>;
}

type Kind = "emoji" | "gif";
interface Open extends Destroyable {
  kind: Kind | "menu";
}

/** A popup of the composer, closed by Escape and a press outside it and `keep`. */
function popup(
  scope: CleanupScope,
  kind: Open["kind"],
  element: HTMLElement,
  place: { parent: HTMLElement; keep?: HTMLElement[]; close: () => void },
): Open {
  const own = scope.child();
  openPopover(own, { element, parent: place.parent, keep: place.keep, onClose: place.close });
  return { kind, destroy: () => own.destroy() };
}

export class ComposerMenus {
  private readonly open;

  constructor(
    private readonly scope: CleanupScope,
    private readonly o: ComposerMenuOptions,
  ) {
    this.open = scope.slot<Open>();
  }

  close(): void {
    this.open.clear();
  }

  private paste(): void {
    // Our own "Paste" goes through the native clipboard reader, else the browser's text.
    const read = this.o.readClipboard ?? (() => Promise.reject(new Error("no clipboard reader")));
    void read()
      .then((c) => this.o.insertClipboard(c.html ?? "", c.text ?? ""))
      .catch(() =>
        navigator.clipboard
          ?.readText()
          .then((t) => t && this.o.insertText(t))
          .catch(() => undefined),
      );
  }

  openContextMenu(x: number, y: number): void {
    const selected = this.o.selectedText();
    const own = this.scope.child();
    const held: Open = { kind: "menu", destroy: () => own.destroy() };
    this.open.set(held);
    own.addCleanup(() => this.open.release(held));
    const items: MenuItem[] = [];
    if (selected)
      items.push({
        label: translate("msg.input.ctx.copy"),
        onClick: () => void navigator.clipboard?.writeText(selected).catch(() => undefined),
      });
    items.push({ label: translate("msg.input.ctx.paste"), onClick: () => this.paste() });
    openMenu(own, { x, y, items, className: "composer-context-menu", testId: "composer-context-menu" });
  }

  /** Toggles a picker; the other one closes first. */
  togglePicker(kind: Kind): void {
    const wasOpen = this.open.value?.kind;
    this.open.clear();
    if (wasOpen === kind) return;
    const close = (): void => this.open.clear();
    const made =
      kind === "emoji"
        ? createEmojiPicker({ onSelect: (emoji) => (close(), this.o.onEmoji(emoji)) })
        : createGifPicker({ onSelect: (url) => (close(), this.o.onGif(url)), onClose: close });
    const opener = kind === "emoji" ? this.o.emojiBtn : this.o.gifBtn;
    const held = popup(this.scope, kind, made.element, { parent: this.o.root, keep: [opener], close });
    this.open.set({ kind, destroy: () => (made.destroy(), held.destroy()) });
  }
}
