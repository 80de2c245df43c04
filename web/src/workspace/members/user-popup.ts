// The profile card of a member, one for the whole page.
import { inkOn } from "../../presentation/avatar";
import { nameColour } from "../../presentation/legible-colour";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { ownUserId } from "../../link/stores/auth";
import type { Member } from "../../link/stores/members";
import { translate } from "../../presentation/i18n";
import { closeShown, openPopover } from "../../presentation/overlay";
import { personColour } from "../../link/person-colour";
import { getRoleBadge } from "../../presentation/role-badges";
import { statusColor, statusLabel } from "../../presentation/presence";

const POPUP_WIDTH = 300;
const FALLBACK_HEIGHT = 200;
const MARGIN = 8;

// One card at a time, whoever opened it.
const ALONE = "user-popup";

export interface Box {
  left: number;
  right: number;
  top: number;
}

/** Left of the anchor, else right of it, else at the margin; kept inside the window vertically. */
export function placePopup(
  anchor: Box,
  height: number,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let left = anchor.left - POPUP_WIDTH - MARGIN;
  if (left < MARGIN) {
    left = anchor.right + MARGIN;
    if (left + POPUP_WIDTH > viewport.width - MARGIN) left = MARGIN;
  }
  let top = anchor.top;
  if (top + height > viewport.height - MARGIN) top = viewport.height - MARGIN - height;
  return { left, top: Math.max(MARGIN, top) };
}

/** Closes the card shown, if any. */
export function closeUserPopup(): void {
  closeShown(ALONE);
}

/** `owner` ends with the view that opened the popup, which then closes. */
export function showUserPopup(
  member: Member,
  anchor: Element,
  onSendDm?: (userId: number) => void,
  owner?: AbortSignal,
): void {
  const own = new CleanupScope();
  const close = (): void => own.destroy();
  const popup = createEl("div", {
    class: "user-popup",
    role: "dialog",
    "aria-label": member.username,
    "data-testid": "user-popup",
  });
  openPopover(own, { element: popup, parent: document.body, onClose: close, alone: ALONE });
  const badge = getRoleBadge(member.role);
  const banner = createEl("div", { class: "up-banner" });
  const colour = personColour(member.id);
  banner.style.background = `linear-gradient(135deg, transparent, rgba(0, 0, 0, 0.45)), ${colour}`;
  const body = createEl("div", { class: "up-body" });
  const avatar = createEl("div", { class: "up-avatar" }, (member.username[0] ?? "?").toUpperCase());
  avatar.style.background = colour;
  avatar.style.color = inkOn(colour);
  const dot = createEl("span", { class: "up-avatar-status", title: statusLabel(member.status) });
  dot.style.background = statusColor(member.status);
  avatar.appendChild(dot);
  const role = createEl("div", { class: "up-role" }, translate(badge.labelKey));
  role.style.color = nameColour(colour);
  body.append(avatar, createEl("div", { class: "up-name", dir: "auto" }, member.username), role);
  if (onSendDm && member.id !== ownUserId()) {
    const actions = createEl("div", { class: "up-section up-actions" });
    const message = createEl("button", { class: "up-msg-btn", type: "button" }, translate("members.profile.message"));
    own.onEvent(message, "click", () => {
      close();
      onSendDm(member.id);
    });
    actions.appendChild(message);
    body.appendChild(actions);
  }
  popup.append(banner, body);
  popup.classList.add("open");
  const box = anchor.getBoundingClientRect();
  const place = placePopup(box, popup.offsetHeight || FALLBACK_HEIGHT, {
    width: window.innerWidth,
    height: window.innerHeight,
  });
  popup.style.left = `${place.left}px`;
  popup.style.top = `${place.top}px`;
  // The card takes the keyboard on its action, if it has one; Escape gives it back to the row.
  popup.querySelector<HTMLElement>("button")?.focus({ preventScroll: true });

  own.endWith(owner);
}
