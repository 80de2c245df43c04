// The hover preview under a voice user's entry: after the pointer rests on it,
// a live thumbnail of that user's screen share or camera unfolds, or, when the
// stream is not subscribed here, a placeholder that joins the channel to watch.
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import type { Detach, VideoKind, VideoTracks } from "../../voice";

export const PREVIEW_OPEN_DELAY_MS = 300;
export const PREVIEW_LEAVE_GRACE_MS = 150;
export const PREVIEW_COLLAPSE_MS = 200;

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

/** The hover previews of one channel list's voice users. */
export interface StreamPreviews {
  /** Gives `entry` its preview, until `o.signal` or the owner's scope ends. */
  attach(entry: HTMLElement, o: StreamPreviewOptions): void;
  /** Scrolling `list` folds every open preview of its voice users. */
  closeOnScroll(list: HTMLElement, signal: AbortSignal): void;
}

export function createStreamPreviews(owner: CleanupScope): StreamPreviews {
  // Each attached entry's fold, for the scroll of the list it sits in.
  const folds = new Map<HTMLElement, () => void>();
  return {
    attach(entry, o) {
      const scope = owner.child();
      scope.endWith(o.signal);
      if (scope.isDestroyed) return;
      folds.set(entry, entryPreview(entry, o, scope));
      scope.addCleanup(() => folds.delete(entry));
    },
    closeOnScroll(list, signal) {
      list.addEventListener(
        "scroll",
        () => {
          for (const entry of list.querySelectorAll<HTMLElement>(".voice-user-item")) {
            if (entry.nextElementSibling?.classList.contains("vu-preview")) folds.get(entry)?.();
          }
        },
        { signal, passive: true },
      );
    },
  };
}

/** The preview pending or shown under an entry: its element, its track and its subscription. */
interface Showing {
  preview: HTMLElement | null;
  detach: Detach | null;
  stopTrack: (() => void) | null;
}

/** Wires `entry`'s preview into `scope`, which ends it; returns the fold. */
function entryPreview(entry: HTMLElement, o: StreamPreviewOptions, scope: CleanupScope): () => void {
  const kind: VideoKind | null = o.isScreenshare ? "screenshare" : o.hasCamera ? "camera" : null;
  let overEntry = false;
  let overPreview = false;
  let current: Showing | null = null;
  const opening = scope.restartableTimer(() => {
    if (current) show(current);
  }, PREVIEW_OPEN_DELAY_MS);
  const leaving = scope.restartableTimer(() => {
    if (!overPreview) collapse();
  }, PREVIEW_LEAVE_GRACE_MS);
  const removing = scope.restartableTimer(() => removeNow(), PREVIEW_COLLAPSE_MS);
  // First among the clean-ups: the row's end takes the preview at once.
  scope.addCleanup(() => removeNow());

  const stopFollowing = (state: Showing): void => {
    state.stopTrack?.();
    state.stopTrack = null;
  };

  function removeNow(): void {
    const state = current;
    if (!state) return;
    current = null;
    opening.cancel();
    leaving.cancel();
    removing.cancel();
    stopFollowing(state);
    state.detach?.();
    state.preview?.remove();
  }

  /** Folds the preview away (200 ms), or forgets a pending one. */
  function collapse(): void {
    const state = current;
    if (!state) return;
    opening.cancel();
    leaving.cancel();
    stopFollowing(state);
    if (!state.preview) {
      current = null;
      return;
    }
    if (removing.isScheduled) return;
    state.preview.style.height = "0px";
    removing.schedule();
  }

  function show(state: Showing): void {
    if (!entry.isConnected || kind === null) return;
    const preview = previewElement(entry, o, kind, state);
    preview.addEventListener("mouseenter", () => (overPreview = true));
    preview.addEventListener("mouseleave", () => {
      overPreview = false;
      if (!overEntry) collapse();
    });
    entry.after(preview);
    state.preview = preview;
    scope.onFrame(() => {
      if (current === state && !removing.isScheduled) preview.style.height = `${preview.scrollHeight}px`;
    });
  }

  function open(): void {
    removeNow();
    current = { preview: null, detach: null, stopTrack: null };
    opening.schedule();
  }

  scope.onEvent(entry, "mouseenter", () => {
    overEntry = true;
    open();
  });
  scope.onEvent(entry, "focusin", open);
  scope.onEvent(entry, "mouseleave", () => {
    overEntry = false;
    if (current) leaving.schedule();
  });
  scope.onEvent(entry, "focusout", collapse);
  // A right click opens the user's menu over the place the preview unfolds into.
  scope.onEvent(entry, "contextmenu", collapse);
  return collapse;
}

/** The folded preview of `kind`: the live video, or the offer to join when none plays here. */
function previewElement(entry: HTMLElement, o: StreamPreviewOptions, kind: VideoKind, state: Showing): HTMLElement {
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
    video.replaceWith(joinPlaceholder(o));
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
  } else preview.appendChild(joinPlaceholder(o));
  preview.appendChild(
    createEl(
      "div",
      { class: "sr-only", role: "status", "aria-live": "polite" },
      translate("stream_preview.status", { username: o.username }),
    ),
  );
  return preview;
}

function joinPlaceholder(o: StreamPreviewOptions): HTMLElement {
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
