// The tiles of camera and screen-share streams: equal 16:9 tiles that fill the
// box, or one focused tile over a strip of thumbnails. Tiles of other users
// carry a volume slider and a mute button over their audio.
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import type { Detach, UserAudioControls } from "../../voice";
import { computeGridLayout } from "./layout";
import { createTile, type Tile, type TileConfig } from "./tile";

export type { TileConfig } from "./tile";

/** What a tile shows: `attach` is called again only when `trackId` changes. */
export interface TileSource {
  trackId: string;
  attach(video: HTMLVideoElement): Detach | null;
}

export interface VideoGrid {
  mount(container: HTMLElement): void;
  destroy(): void;
  addStream(key: string, label: string, source: TileSource, config: TileConfig): void;
  removeStream(key: string): void;
  hasStreams(): boolean;
  has(key: string): boolean;
  keys(): string[];
  setFocusedTile(key: string | null): void;
  getFocusedTileId(): string | null;
  invalidateLayout(): void;
}

export function createVideoGrid(options: { audio?: UserAudioControls } = {}): VideoGrid {
  const { audio } = options;
  const scope = new CleanupScope();
  const element = createEl("div", { class: "video-grid", "data-testid": "video-grid" });
  const tiles = new Map<string, Tile>();
  let focused: string | null = null;
  let mounted = false;

  function layout(): void {
    if (!mounted || focused !== null || tiles.size === 0) return;
    const width = element.clientWidth;
    const height = element.clientHeight;
    if (width <= 0 || height <= 0) return;
    const { tileW, tileH } = computeGridLayout(tiles.size, width, height);
    for (const tile of tiles.values()) {
      tile.element.style.width = `${tileW}px`;
      tile.element.style.height = `${tileH}px`;
    }
  }

  const relayout = scope.frameTask(layout);
  const invalidateLayout = (): void => relayout.request();

  function render(): void {
    const focusTile = focused === null ? undefined : tiles.get(focused);
    element.replaceChildren();
    element.classList.toggle("focus-mode", focusTile !== undefined);
    if (!focusTile) {
      for (const tile of tiles.values()) {
        tile.element.classList.remove("focused", "thumb");
        element.appendChild(tile.element);
      }
      layout();
      return;
    }
    const main = createEl("div", { class: "video-focus-main" });
    const strip = createEl("div", { class: "video-focus-strip" });
    for (const tile of tiles.values()) {
      tile.element.style.width = "";
      tile.element.style.height = "";
      const isFocus = tile === focusTile;
      tile.element.classList.toggle("focused", isFocus);
      tile.element.classList.toggle("thumb", !isFocus);
      (isFocus ? main : strip).appendChild(tile.element);
    }
    element.appendChild(main);
    if (strip.childElementCount > 0) element.appendChild(strip);
  }

  function refresh(): void {
    if (focused !== null) render();
    else {
      if (mounted) render();
      invalidateLayout();
    }
  }

  function showSource(tile: Tile, source: TileSource): void {
    tile.detach?.();
    tile.trackId = source.trackId;
    tile.detach = source.attach(tile.video);
  }

  return {
    mount(container) {
      if (scope.isDestroyed) return;
      container.appendChild(element);
      mounted = true;
      if (typeof ResizeObserver !== "undefined") {
        const observer = new ResizeObserver(() => invalidateLayout());
        observer.observe(element);
        scope.addCleanup(() => observer.disconnect());
      }
      render();
    },
    destroy() {
      scope.destroy();
      tiles.clear();
      focused = null;
      mounted = false;
      element.replaceChildren();
      element.remove();
    },
    addStream(key, label, source, config) {
      if (scope.isDestroyed) return;
      const existing = tiles.get(key);
      if (existing) {
        setText(existing.label, label);
        if (existing.trackId !== source.trackId) showSource(existing, source);
        return;
      }
      const own = scope.child();
      const tile = createTile(own, key, label, config, audio);
      own.onEvent(tile.element, "click", (e) => {
        if ((e.target as Element).closest(".video-tile-overlay")) return;
        if (focused !== null && focused !== key) {
          focused = key;
          render();
        }
      });
      tiles.set(key, tile);
      showSource(tile, source);
      refresh();
    },
    removeStream(key) {
      const tile = tiles.get(key);
      if (!tile) return;
      tile.scope.destroy();
      tile.element.remove();
      tiles.delete(key);
      const hadFocus = focused !== null;
      if (focused === key) focused = tiles.keys().next().value ?? null;
      if (hadFocus) render();
      else refresh();
    },
    hasStreams: () => tiles.size > 0,
    has: (key) => tiles.has(key),
    keys: () => [...tiles.keys()],
    setFocusedTile(key) {
      focused = key !== null && tiles.has(key) ? key : null;
      if (mounted) render();
      if (focused === null) invalidateLayout();
    },
    getFocusedTileId: () => focused,
    invalidateLayout,
  };
}
