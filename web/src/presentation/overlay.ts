// The one way the page's dialogs, menus and popovers are shown: as layers of one
// stack (see layers.ts), in the document, gone with the scope that owns them.
// A modal holds the keyboard (a focus trap keeps Tab inside it); Escape goes to
// the topmost layer alone; closing hands the focus back to what opened it.
import { createFocusTrap, type FocusTrap } from "focus-trap";
import { tabbable } from "tabbable";
import type { CleanupScope } from "../base/cleanup";
import { LayerStack, type Layer } from "./layers";

export interface OverlayOptions {
  /** The full-window element that holds the box; the keyboard stays inside it. */
  backdrop: HTMLElement;
  /** A click on the backdrop outside it closes. */
  box: HTMLElement;
  onClose(): void;
  /** Whether Escape closes: always (the default), never, or while this says so. */
  escape?: boolean | (() => boolean);
  /** Where the backdrop goes; the document body by default. */
  parent?: HTMLElement;
  /** Takes the focus once the backdrop is in the document; else its first field or button does. */
  focus?: () => void;
  /** See `PopoverOptions.alone`. */
  alone?: string;
  /** The shortcut of this name still acts while it is the topmost modal (the switcher's toggle). */
  name?: string;
}

const layers = new LayerStack<HTMLElement>();
const traps = new Map<Layer<HTMLElement>, FocusTrap>();
// What else belongs to a popover layer (its submenus, the button that toggles it).
const parts = new Map<Layer<HTMLElement>, readonly HTMLElement[]>();

/** Whether page shortcuts wait: a modal is open (other than the one `name` opens). */
export function shortcutsBlocked(name?: string): boolean {
  return layers.shortcutsBlocked(name);
}

// On the document and not in its capture phase: a field that uses Escape itself
// (a key being recorded) takes it first and marks it handled.
function onKeyDown(e: KeyboardEvent): void {
  if (e.key !== "Escape" || e.defaultPrevented) return;
  if (!layers.escape()) return;
  e.preventDefault();
  e.stopPropagation();
}

/** The topmost modal's trap lets in the layers above it (a menu it opened on the body). */
// How many elements beside its own dialog each trap lets in now.
const trapExtras = new WeakMap<FocusTrap, number>();
function retrap(): void {
  const trap = layers.trap();
  const focusTrap = trap && traps.get(trap.modal);
  if (!trap || !focusTrap) return;
  const above = trap.above.flatMap((l) => [l.options.element, ...(parts.get(l) ?? [])]);
  // Each update walks the whole dialog (a picker of a thousand emoji): only when the set changes.
  if (above.length === 0 && !trapExtras.get(focusTrap)) return;
  trapExtras.set(focusTrap, above.length);
  focusTrap.updateContainerElements([trap.modal.options.element, ...above]);
}

interface LayerOptions {
  element: HTMLElement;
  parent: HTMLElement;
  modal: boolean;
  onClose(): void;
  escape?: OverlayOptions["escape"];
  alone?: string;
  name?: string;
  focus?: () => void;
  keep?: readonly HTMLElement[];
}

function openLayer(scope: CleanupScope, o: LayerOptions): void {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  let layer: Layer<HTMLElement> | null = null;
  // Before the element leaves the document, so that the focus inside it is seen.
  scope.addCleanup(() => {
    if (!layer) return;
    const now = document.activeElement;
    const inside = now === null || now === document.body || o.element.contains(now);
    traps.get(layer)?.deactivate({ returnFocus: false });
    traps.delete(layer);
    parts.delete(layer);
    const back = layers.remove(layer, inside);
    o.element.style.removeProperty("z-index");
    if (layers.size === 0) document.removeEventListener("keydown", onKeyDown);
    retrap();
    back?.focus();
  });
  show(scope, o.element, o.parent, o.alone);
  // The style sheet gives each kind its place; the stack lifts it above what is shown already.
  layer = layers.push(
    {
      element: o.element,
      modal: o.modal,
      close: o.onClose,
      escape: o.escape,
      name: o.name,
      opener,
    },
    kindPlace(o.element),
  );
  o.element.style.zIndex = String(layer.place);
  if (o.keep) parts.set(layer, o.keep);
  if (layers.size === 1) document.addEventListener("keydown", onKeyDown);
  if (o.modal) {
    nameDialog(o.element);
    if (!o.element.hasAttribute("tabindex")) o.element.tabIndex = -1;
    const trap = createFocusTrap(o.element, {
      initialFocus: false,
      fallbackFocus: o.element,
      escapeDeactivates: false,
      clickOutsideDeactivates: false,
      allowOutsideClick: true,
      returnFocusOnDeactivate: false,
      delayInitialFocus: false,
      preventScroll: true,
    });
    traps.set(layer, trap);
    trap.activate();
  }
  retrap();
  if (o.focus) o.focus();
  else if (o.modal && !o.element.contains(document.activeElement)) (firstField(o.element) ?? o.element).focus();
}

/** The place the style sheet gives this kind of layer. */
function kindPlace(element: HTMLElement): number {
  element.style.removeProperty("z-index");
  const z = Number.parseInt(getComputedStyle(element).zIndex, 10);
  return Number.isFinite(z) ? z : 0;
}

/** Whether `element` is the topmost layer: drawn over every other, the one a choice in it may act from. */
export function isTopLayer(element: HTMLElement): boolean {
  return layers.top()?.options.element === element;
}

/** A dialog without a name of its own is named by its heading. */
function nameDialog(element: HTMLElement): void {
  const dialog = element.matches('[role="dialog"]') ? element : element.querySelector('[role="dialog"]');
  if (!dialog || dialog.hasAttribute("aria-label") || dialog.hasAttribute("aria-labelledby")) return;
  const heading = dialog.querySelector("h1, h2, h3");
  if (!heading) return;
  heading.id ||= `heading-${crypto.randomUUID()}`;
  dialog.setAttribute("aria-labelledby", heading.id);
}

/** A text field first, else the first stop that is not a close button. */
function firstField(box: HTMLElement): HTMLElement | null {
  const stops = tabbable(box).filter((s): s is HTMLElement => s instanceof HTMLElement);
  return (
    stops.find((s) => s.matches("input:not([type=checkbox]):not([type=radio]), textarea, [contenteditable=true]")) ??
    stops.find((s) => !s.matches(".modal-close, [data-close]")) ??
    stops[0] ??
    null
  );
}

/** Shows the overlay now, as a modal layer; the scope's destroy removes it and its listeners. */
export function openOverlay(scope: CleanupScope, options: OverlayOptions): void {
  const { backdrop, box, onClose } = options;
  if (scope.isDestroyed) return;
  // A click closes only when it began and ended on the backdrop itself: a press
  // inside the box that ends outside it (a text selection) keeps the dialog, and
  // so does a click whose target the box removed while handling it (a list it rebuilt).
  const onBackdrop = (target: EventTarget | null): boolean =>
    target instanceof Node && backdrop.contains(target) && !box.contains(target);
  let pressed = false;
  scope.onEvent(backdrop, "mousedown", (e) => (pressed = onBackdrop(e.target)));
  scope.onEvent(backdrop, "mouseup", (e) => (pressed &&= onBackdrop(e.target)));
  scope.onEvent(backdrop, "click", (e) => {
    const close = pressed && onBackdrop(e.target);
    pressed = false;
    if (close) onClose();
  });
  openLayer(scope, {
    element: backdrop,
    parent: options.parent ?? document.body,
    modal: true,
    onClose,
    escape: options.escape,
    alone: options.alone,
    name: options.name,
    focus: options.focus,
  });
}

export interface PopoverOptions {
  /** The popover; a press anywhere else closes it. */
  element: HTMLElement;
  /** Where it goes. */
  parent: HTMLElement;
  onClose(): void;
  /** Presses on these do not count as outside: the button that toggles the popover. */
  keep?: readonly HTMLElement[];
  /** Only one of this name is shown at a time: showing it closes the one shown before. */
  alone?: string;
  /** Takes the focus once it is shown (a menu's first item). */
  focus?: () => void;
  /** Whether a press outside closes it (the default); a side panel stays. */
  outside?: boolean;
}

/**
 * Shows a popover, a layer without a backdrop: Escape or a mouse-down outside it
 * and its `keep` elements closes it. The press that opened it does not: the
 * outside listener starts one timer tick later.
 */
export function openPopover(scope: CleanupScope, options: PopoverOptions): void {
  const { element, onClose, keep = [] } = options;
  if (scope.isDestroyed) return;
  if (options.outside !== false)
    scope.onTimeout(
      () =>
        scope.onEvent(
          document,
          "mousedown",
          (e) => {
            const target = e.target as Node;
            if (!element.contains(target) && !keep.some((k) => k.contains(target))) onClose();
          },
          { capture: true },
        ),
      0,
    );
  openLayer(scope, {
    element,
    parent: options.parent,
    modal: false,
    onClose,
    alone: options.alone,
    focus: options.focus,
    keep,
  });
}

const CLOSE_EVENT = "zorvane:close-alone";

/** Closes what is shown under `name` (see `alone`), if anything. */
export function closeShown(name: string): void {
  // The document holds what is shown, so no list of open ones is kept beside it.
  for (const shown of document.querySelectorAll(`[data-alone="${name}"]`)) shown.dispatchEvent(new Event(CLOSE_EVENT));
}

/** Puts `element` in `parent` until the scope ends; one that is there already (a view kept mounted) stays. */
function show(scope: CleanupScope, element: HTMLElement, parent: HTMLElement, alone?: string): void {
  if (alone !== undefined) {
    closeShown(alone);
    element.dataset.alone = alone;
    scope.onEvent(element, CLOSE_EVENT, () => scope.destroy());
  }
  if (element.parentElement === parent) return;
  scope.addCleanup(() => element.remove());
  parent.appendChild(element);
}
