// The play/pause control of a GIF shown in a message: it stops by itself after
// 10 s, when scrolled out of view and when the window is hidden or loses focus;
// a stopped GIF shows a still drawn once onto a canvas.
import { createIcon } from "../../presentation/icons";
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";

export const GIF_AUTO_PAUSE_MS = 10_000;
const STILL_MAX_WIDTH = 400;
const STILL_MAX_HEIGHT = 350;

interface GifPlayState {
  originalSrc: string;
  frozenSrc: string | null;
  isPlaying: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
  button: HTMLButtonElement;
  wrapper: HTMLElement;
}

const states = new WeakMap<HTMLImageElement, GifPlayState>();
const controlled = new Set<WeakRef<HTMLImageElement>>();
let observer: IntersectionObserver | null = null;

function makeStill(image: HTMLImageElement): string | null {
  try {
    const width = Math.min(image.naturalWidth || STILL_MAX_WIDTH, image.width || STILL_MAX_WIDTH);
    const height = Math.min(image.naturalHeight || STILL_MAX_HEIGHT, image.height || STILL_MAX_HEIGHT);
    if (!(width > 0 && height > 0)) return null;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(image, 0, 0, width, height);
    const data = canvas.toDataURL("image/png");
    return data.startsWith("data:image/png") ? data : null;
  } catch {
    return null;
  }
}

function showButton(state: GifPlayState): void {
  state.button.replaceChildren(createIcon(state.isPlaying ? "pause" : "play", 14));
  state.button.classList.toggle("playing", state.isPlaying);
  state.wrapper.classList.toggle("gif-paused", !state.isPlaying);
}

// A GIF the control shows as paused is paused: without a still to show, it keeps
// playing and the control says so.
function pause(image: HTMLImageElement): void {
  const state = states.get(image);
  if (!state) return;
  clearTimeout(state.timer);
  state.timer = undefined;
  if (image.getAttribute("src") === state.originalSrc) {
    state.frozenSrc ??= makeStill(image);
    if (!state.frozenSrc) {
      showButton(state);
      return;
    }
    image.src = state.frozenSrc;
  }
  state.isPlaying = false;
  showButton(state);
}

function play(image: HTMLImageElement): void {
  const state = states.get(image);
  if (!state) return;
  if (image.getAttribute("src") !== state.originalSrc) image.src = state.originalSrc;
  state.isPlaying = true;
  clearTimeout(state.timer);
  state.timer = setTimeout(() => pause(image), GIF_AUTO_PAUSE_MS);
  showButton(state);
}

function pauseAll(): void {
  for (const ref of [...controlled]) {
    const image = ref.deref();
    if (!image) controlled.delete(ref);
    else if (states.get(image)?.isPlaying) pause(image);
  }
}

function installShared(): void {
  if (!observer && typeof IntersectionObserver !== "undefined") {
    observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) pause(entry.target as HTMLImageElement);
      }
    });
  }
}

/** While `scope` lives, a hidden or unfocused window pauses every GIF (the list that shows them owns this). */
export function pauseGifsWithWindow(scope: CleanupScope): void {
  scope.onEvent(document, "visibilitychange", () => {
    if (document.hidden) pauseAll();
  });
  scope.onEvent(window, "blur", pauseAll);
}

/** Puts the control on an image; a second call for the same image does nothing. */
export function observeMedia(
  image: HTMLImageElement,
  originalSrc: string,
  wrapper: HTMLElement,
  startFrozen: boolean,
): void {
  if (states.has(image)) return;
  installShared();
  const button = createEl("button", { class: "gif-play-btn", type: "button", "aria-label": "Play/pause GIF" });
  wrapper.style.position = "relative";
  wrapper.appendChild(button);
  const state: GifPlayState = {
    originalSrc,
    frozenSrc: null,
    isPlaying: true, // it shows its animated source
    timer: undefined,
    button,
    wrapper,
  };
  states.set(image, state);
  controlled.add(new WeakRef(image));
  button.addEventListener("click", (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (state.isPlaying) pause(image);
    else play(image);
  });
  observer?.observe(image);
  if (startFrozen) pause(image);
  else play(image);
}

/** Whether the control shows the image as playing (for views and tests). */
export function isGifPlaying(image: HTMLImageElement): boolean | undefined {
  return states.get(image)?.isPlaying;
}
