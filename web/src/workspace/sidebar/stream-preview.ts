// The hover preview under a voice user's entry: after the pointer rests on it,
// a live thumbnail of that user's screen share or camera unfolds, or, when the
// stream is not subscribed here, a placeholder that joins the channel to watch.
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import type { Detach, VideoKind, VideoTracks } from "../../voice";

export const PREVIEW_OPEN_DELAY_MS = 300;
export const PREVIEW_LEAVE_GRACE_MS = 150;
export const PREVIEW_COLLAPSE_MS = 200;

interface PreviewState {
  openTimer: ReturnType<typeof setTimeout> | null;
  collapseTimer: ReturnType<typeof setTimeout> | null;
  removeTimer: ReturnType<typeof setTimeout> | null;
  preview: HTMLElement | null;
  detach: Detach | null;
  stopTrack: (() => void) | null;
}

const states = new WeakMap<HTMLElement, PreviewState>();

export interface StreamPreviewOptions {
  tracks: VideoTracks;
  userId: number;
  username: string;
  isScreenshare: boolean;
  hasCamera: boolean;
  signal: AbortSignal;
  onJoinAndWatch: () => void;
  onOpen?: () => void;
}

function clearTimers(state: PreviewState): void {
  for (const t of [state.openTimer, state.collapseTimer, state.removeTimer]) if (t !== null) clearTimeout(t);
  state.openTimer = state.collapseTimer = state.removeTimer = null;
  state.stopTrack?.();
  state.stopTrack = null;
}

function removeNow(entry: HTMLElement): void {
  const state = states.get(entry);
  if (!state) return;
  clearTimers(state);
  state.detach?.();
  state.preview?.remove();
  states.delete(entry);
}

/** Folds the preview away (200 ms), or forgets a pending one. */
export function collapsePreview(entry: HTMLElement): void {
  const state = states.get(entry);
  if (!state) return;
  if (state.openTimer !== null) clearTimeout(state.openTimer);
  if (state.collapseTimer !== null) clearTimeout(state.collapseTimer);
  state.openTimer = state.collapseTimer = null;
  state.stopTrack?.();
  state.stopTrack = null;
  if (!state.preview) {
    states.delete(entry);
    return;
  }
  if (state.removeTimer !== null) return;
  state.preview.style.height = "0px";
  state.removeTimer = setTimeout(() => removeNow(entry), PREVIEW_COLLAPSE_MS);
}

export function attachStreamPreview(entry: HTMLElement, o: StreamPreviewOptions): void {
  const kind: VideoKind | null = o.isScreenshare ? "screenshare" : o.hasCamera ? "camera" : null;
  let overEntry = false;
  let overPreview = false;

  function placeholder(): HTMLElement {
    const box = createEl("div", {
      class: "vu-preview-placeholder",
      role: "button",
      tabindex: 0,
      "aria-label": translate("stream_preview.join_aria"),
    });
    const icon = createIcon("monitor", 14);
    icon.style.color = "var(--text-faint)";
    box.append(icon, createEl("span", {}, translate("stream_preview.join")));
    box.addEventListener("click", (e) => {
      e.stopPropagation();
      o.onJoinAndWatch();
    });
    return box;
  }

  function show(state: PreviewState): void {
    state.openTimer = null;
    if (!entry.isConnected || kind === null) return;
    const preview = createEl("div", { class: "vu-preview", "data-testid": "stream-preview" });
    preview.style.height = "0px";
    const video = createEl("video", {
      class: kind === "screenshare" ? "preview-screen" : "preview-camera",
      "aria-label": translate("stream_preview.video_aria", { username: o.username }),
    });
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    const detach = o.tracks.attach(o.userId, kind, video);
    const toPlaceholder = (): void => {
      if (!entry.isConnected || !video.isConnected) return;
      state.detach?.();
      state.detach = null;
      video.replaceWith(placeholder());
    };
    if (detach) {
      state.detach = detach;
      if (o.onOpen) {
        video.addEventListener("click", (e) => {
          e.stopPropagation();
          o.onOpen?.();
        });
      }
      preview.appendChild(video);
      const playing = video.play?.();
      if (playing && typeof playing.catch === "function") playing.catch(toPlaceholder);
      state.stopTrack = o.tracks.subscribe((change) => {
        if (change.type === "removed" && change.userId === o.userId && change.kind === kind) toPlaceholder();
      });
    } else preview.appendChild(placeholder());
    preview.appendChild(
      createEl(
        "div",
        { class: "sr-only", role: "status", "aria-live": "polite" },
        translate("stream_preview.status", { username: o.username }),
      ),
    );
    preview.addEventListener("mouseenter", () => (overPreview = true));
    preview.addEventListener("mouseleave", () => {
      overPreview = false;
      if (!overEntry) collapsePreview(entry);
    });
    entry.after(preview);
    state.preview = preview;
    requestAnimationFrame(() => {
      if (state.preview === preview && state.removeTimer === null) preview.style.height = `${preview.scrollHeight}px`;
    });
  }

  function open(): void {
    removeNow(entry);
    const state: PreviewState = {
      openTimer: null,
      collapseTimer: null,
      removeTimer: null,
      preview: null,
      detach: null,
      stopTrack: null,
    };
    states.set(entry, state);
    state.openTimer = setTimeout(() => show(state), PREVIEW_OPEN_DELAY_MS);
  }

  const listen = { signal: o.signal };
  entry.addEventListener(
    "mouseenter",
    () => {
      overEntry = true;
      open();
    },
    listen,
  );
  entry.addEventListener("focusin", open, listen);
  entry.addEventListener(
    "mouseleave",
    () => {
      overEntry = false;
      const state = states.get(entry);
      if (!state) return collapsePreview(entry);
      if (state.collapseTimer !== null) clearTimeout(state.collapseTimer);
      state.collapseTimer = setTimeout(() => {
        state.collapseTimer = null;
        if (!overPreview) collapsePreview(entry);
      }, PREVIEW_LEAVE_GRACE_MS);
    },
    listen,
  );
  entry.addEventListener("focusout", () => collapsePreview(entry), listen);
  // A right click opens the user's menu over the place the preview unfolds into.
  entry.addEventListener("contextmenu", () => collapsePreview(entry), listen);
  if (o.signal.aborted) removeNow(entry);
  else o.signal.addEventListener("abort", () => removeNow(entry), { once: true });
}

/** Scrolling the list folds every open preview of its voice users. */
export function closePreviewsOnScroll(list: HTMLElement, signal: AbortSignal): void {
  list.addEventListener(
    "scroll",
    () => {
      for (const entry of list.querySelectorAll<HTMLElement>(".voice-user-item")) {
        if (entry.nextElementSibling?.classList.contains("vu-preview")) collapsePreview(entry);
      }
    },
    { signal, passive: true },
  );
}
