// The stack of what is shown over the page (dialogs, the settings, menus,
// popovers, the switchers, the image box), kept apart from the document so that
// its rules are plain: the topmost takes the keyboard, Escape closes it alone,
// page shortcuts wait while a modal is open, a closed layer hands the focus
// back to what opened it, and a later layer is drawn above every earlier one.

/** The quick switcher's layer: its shortcut closes it again from inside. */
export const QUICK_SWITCHER_LAYER = "quick-switcher";

/** What held the focus when a layer opened. */
export interface Opener {
  readonly isConnected: boolean;
  focus(): void;
}

export interface LayerOptions<E> {
  element: E;
  /** A modal keeps the keyboard inside it and holds the page's shortcuts. */
  modal: boolean;
  close(): void;
  /** Whether Escape closes it: always (the default), never, or while this says so. */
  escape?: boolean | (() => boolean);
  /** The shortcut that opened it may still close it from inside: see `shortcutsBlocked`. */
  name?: string;
  opener: Opener | null;
}

export interface Layer<E> {
  readonly options: LayerOptions<E>;
  /** Its place in the drawing order (a z-index): above every layer shown before it. */
  readonly place: number;
}

/** The places a layer holds for its own parts drawn over it (its submenus). */
export const PLACE_SPAN = 10;

export class LayerStack<E> {
  private layers: Layer<E>[] = [];

  get size(): number {
    return this.layers.length;
  }

  top(): Layer<E> | null {
    return this.layers.at(-1) ?? null;
  }

  /**
   * Puts a layer on top. `base` is the place its kind asks for; it gets that
   * place unless a layer shown before it is there or above, then the next free one.
   */
  push(options: LayerOptions<E>, base = 0): Layer<E> {
    const highest = Math.max(-Infinity, ...this.layers.map((l) => l.place));
    const layer = { options, place: Math.max(base, highest + PLACE_SPAN) };
    this.layers.push(layer);
    return layer;
  }

  /**
   * Takes `layer` off the stack. `focusInside` says whether the focus was in it
   * (or nowhere); the opener is handed back then, if it is still in the page.
   * Layers above it that it opened stay: each goes with its own scope.
   */
  remove(layer: Layer<E>, focusInside: boolean): Opener | null {
    const i = this.layers.indexOf(layer);
    if (i < 0) return null;
    this.layers.splice(i, 1);
    const opener = layer.options.opener;
    return focusInside && opener?.isConnected ? opener : null;
  }

  /** Escape: the topmost layer closes if it lets Escape close it; none below it does. Whether a layer took the key. */
  escape(): boolean {
    const top = this.top();
    if (!top) return false;
    const { escape = true } = top.options;
    if (escape === true || (typeof escape === "function" && escape())) top.options.close();
    return true;
  }

  /** The topmost modal and the layers above it, which its keyboard trap must let in. */
  trap(): { modal: Layer<E>; above: Layer<E>[] } | null {
    for (let i = this.layers.length - 1; i >= 0; i--)
      if (this.layers[i].options.modal) return { modal: this.layers[i], above: this.layers.slice(i + 1) };
    return null;
  }

  /** Page shortcuts wait under a modal, but for the one whose own layer (`name`) is the topmost modal. */
  shortcutsBlocked(name?: string): boolean {
    const modal = this.trap()?.modal;
    return modal !== undefined && (name === undefined || modal.options.name !== name);
  }
}
