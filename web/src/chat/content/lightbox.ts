// The full-window image viewer: wheel zoom around the pointer, drag when zoomed,
// click to zoom in or reset, keys + - 0 and Escape.
import { translate } from "../../presentation/i18n";
import { currentSession } from "../../link/session-scope";
import { createIcon } from "../../presentation/icons";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { closeShown, openOverlay } from "../../presentation/overlay";

const MIN_SCALE = 0.5;
const MAX_SCALE = 10;
const CLICK_SLOP_PX = 5;

const ALONE = "lightbox";

const clamp = (s: number): number => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

/** `owner` ends the box: by default the session it was opened in. */
export function openLightbox(src: string, alt: string, owner = currentSession()?.signal): void {
  const scope = new CleanupScope();
  const { signal } = scope;
  const box = createEl("div", { class: "image-lightbox", "data-testid": "image-lightbox" });
  const wrap = createEl("div", { class: "image-lightbox-wrap" });
  const image = createEl("img", { src, alt });
  image.draggable = false;
  const close = createEl("button", {
    class: "image-lightbox-close",
    type: "button",
    "aria-label": translate("common.close"),
  });
  close.appendChild(createIcon("x", 20));
  wrap.appendChild(image);
  box.append(wrap, close);

  let scale = 1;
  let x = 0;
  let y = 0;
  const draw = (): void => {
    image.style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
  };
  draw();

  const centreOffset = (e: MouseEvent): { dx: number; dy: number } => {
    const r = image.getBoundingClientRect();
    return { dx: e.clientX - (r.left + r.width / 2), dy: e.clientY - (r.top + r.height / 2) };
  };
  const zoomTo = (next: number, dx = 0, dy = 0): void => {
    const ratio = next / scale;
    x -= dx * (ratio - 1);
    y -= dy * (ratio - 1);
    scale = next;
    draw();
  };
  const reset = (): void => {
    scale = 1;
    x = 0;
    y = 0;
    draw();
  };

  const shut = (): void => scope.destroy();
  scope.endWith(owner);

  wrap.addEventListener(
    "wheel",
    (e) => {
      e.preventDefault();
      const { dx, dy } = centreOffset(e);
      zoomTo(clamp(scale * (e.deltaY > 0 ? 0.85 : 1.15)), dx, dy);
    },
    { signal, passive: false },
  );

  let press: { x: number; y: number } | null = null;
  let drag: { x: number; y: number } | null = null;
  image.addEventListener(
    "mousedown",
    (e) => {
      e.preventDefault();
      press = { x: e.clientX, y: e.clientY };
      if (scale > 1.1) {
        drag = { x: e.clientX - x, y: e.clientY - y };
        box.classList.add("dragging");
      }
    },
    { signal },
  );
  window.addEventListener(
    "mousemove",
    (e) => {
      if (!drag) return;
      x = e.clientX - drag.x;
      y = e.clientY - drag.y;
      draw();
    },
    { signal },
  );
  window.addEventListener(
    "mouseup",
    () => {
      drag = null;
      box.classList.remove("dragging");
    },
    { signal },
  );
  image.addEventListener(
    "click",
    (e) => {
      e.stopPropagation();
      const from = press ?? { x: e.clientX, y: e.clientY };
      press = null;
      if (Math.abs(e.clientX - from.x) > CLICK_SLOP_PX || Math.abs(e.clientY - from.y) > CLICK_SLOP_PX) return;
      if (scale > 1.1) {
        reset();
        return;
      }
      const { dx, dy } = centreOffset(e);
      scale = 3;
      x = -2 * dx;
      y = -2 * dy;
      draw();
    },
    { signal },
  );
  document.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "+" || e.key === "=") zoomTo(Math.min(MAX_SCALE, scale * 1.3));
      else if (e.key === "-") zoomTo(Math.max(MIN_SCALE, scale / 1.3));
      else if (e.key === "0") reset();
    },
    { signal },
  );
  close.addEventListener("click", shut, { signal });
  // The image takes its own clicks; one anywhere else closes.
  openOverlay(scope, { backdrop: box, box: image, onClose: shut, alone: ALONE });
}

export function closeLightbox(): void {
  closeShown(ALONE);
}
