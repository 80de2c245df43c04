// One stored message as an element of the list, and the two dividers.
import { inkOn } from "../../presentation/avatar";
import { nameColour } from "../../presentation/legible-colour";
import { personColour } from "../../link/person-colour";
import type { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import type { Message } from "../../link/stores/messages";
import { membersStore } from "../../link/stores/members";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { getPref, PREF_CHANGE_EVENT, type PrefChangeDetail } from "../../presentation/prefs";
import { formatDate, formatTime, formatTimestamp } from "../../presentation/dates";
import { renderAttachment } from "../content/attachments";
import { renderUrlEmbeds } from "../content/embeds";
import { renderLinks, renderMessageText } from "../content/text";

export interface MessageCallbacks {
  currentUserId: number;
  /** Whether the user may pin and delete others' messages here. */
  canManageMessages?: () => boolean;
  onReactionClick: (messageId: number, emoji: string) => void;
  onReplyClick: (messageId: number) => void;
  onPinClick: (messageId: number, channelId: number, pinned: boolean) => void;
  onEditClick: (messageId: number) => void;
  onDeleteClick: (messageId: number) => void;
  onRetry?: (correlationId: string, content: string, replyTo: number | null) => void;
  onAuthorMenu?: (user: { id: number; username: string; role: string }, x: number, y: number) => void;
}

/** The two preferences every item reads, read once per list rather than once per item. */
export interface ItemPrefs {
  roleColors: boolean;
  developerMode: boolean;
}

const readItemPrefs = (): ItemPrefs => ({ roleColors: getPref("roleColors"), developerMode: getPref("developerMode") });

/** The two preferences, kept current while `scope` lives (the list that renders items). */
export function followItemPrefs(scope: CleanupScope): ItemPrefs {
  const prefs = readItemPrefs();
  scope.onEvent(window, PREF_CHANGE_EVENT, (e) => {
    const key = (e as CustomEvent<PrefChangeDetail>).detail?.key;
    if (key === "roleColors" || key === "developerMode") Object.assign(prefs, readItemPrefs());
  });
  return prefs;
}

function roleOf(userId: number): string {
  return membersStore.getState().members.get(userId)?.role ?? "member";
}

const initial = (name: string): string => (Array.from(name)[0] ?? "").toUpperCase();

/**
 * The service writes its lines as the author "System"; a member who took that
 * name is in the members store and stays an ordinary message.
 */
export function isSystemMessage(m: Message): boolean {
  return m.user.username === "System" && !membersStore.getState().members.has(m.user.id);
}

export function createDayDivider(timestamp: string): HTMLElement {
  const el = createEl("div", { class: "msg-day-divider" });
  el.append(
    createEl("span", { class: "line" }),
    createEl("span", { class: "date" }, formatDate(timestamp)),
    createEl("span", { class: "line" }),
  );
  return el;
}

export function createUnreadDivider(): HTMLElement {
  const el = createEl("div", { class: "msg-unread-divider" });
  el.append(createEl("span", { class: "line" }), createEl("span", { class: "label" }, translate("msg.unread_divider")));
  return el;
}

/** Messages known to exist between two loaded runs, or past the last one: loaded when reached. */
export function createHistoryGap(state: "loading" | "failed", onRetry: () => void, signal: AbortSignal): HTMLElement {
  const el = createEl("div", { class: `msg-gap msg-gap--${state}`, "data-testid": "history-gap", role: "status" });
  if (state === "loading") {
    el.append(createEl("span", { class: "msg-gap__spinner", "aria-hidden": "true" }), translate("msg.gap.loading"));
    return el;
  }
  const retry = createEl("button", { class: "msg-gap__retry", type: "button" }, translate("msg.gap.retry"));
  retry.addEventListener("click", onRetry, { signal });
  el.append(createEl("span", {}, translate("msg.gap.failed")), retry);
  return el;
}

function actionButton(
  testId: string,
  icon: string,
  labelKey: TranslationKey,
  onClick: () => void,
  signal: AbortSignal,
): HTMLButtonElement {
  const label = translate(labelKey);
  const button = createEl("button", {
    class: "msg-action-btn",
    "data-testid": testId,
    "aria-label": label,
    title: label,
    type: "button",
  });
  button.append(createIcon(icon, 16));
  button.addEventListener("click", onClick, { signal });
  return button;
}

function renderSystem(message: Message): HTMLElement {
  const el = createEl("div", {
    class: "system-msg",
    "data-testid": `message-${message.id}`,
    "data-message-id": message.id,
  });
  const icon = createEl("span", { class: "sm-icon" });
  icon.append(createIcon("arrow-right", 14));
  const text = createEl("span", { class: "sm-text" });
  text.append(renderLinks(message.content));
  el.append(icon, text, createEl("span", { class: "sm-time" }, formatTime(message.timestamp)));
  return el;
}

function replyRef(message: Message, all: readonly Message[], prefs: ItemPrefs): HTMLElement {
  const ref = createEl("div", { class: "msg-reply-ref" });
  const target = all.find((m) => m.id === message.replyTo);
  if (!target) {
    ref.textContent = translate("msg.reply.unknown");
    return ref;
  }
  const rr = createEl("span", { class: "rr-avatar" }, initial(target.user.username));
  const rrColour = personColour(target.user.id, prefs.roleColors);
  rr.style.background = rrColour;
  rr.style.color = inkOn(rrColour);
  const text = target.deleted ? translate("msg.deleted") : target.content.slice(0, 100);
  ref.append(
    rr,
    createEl("span", { class: "rr-author" }, target.user.username),
    createEl("span", { class: "rr-text" }, text),
  );
  return ref;
}

function reactionsBar(message: Message, cb: MessageCallbacks, signal: AbortSignal): HTMLElement {
  const { id } = message;
  const bar = createEl("div", { class: "msg-reactions" });
  for (const r of message.reactions) {
    const chip = createEl("button", { class: r.me ? "reaction-chip me" : "reaction-chip", type: "button" }, r.emoji);
    chip.append(createEl("span", { class: "rc-count" }, String(r.count)));
    chip.addEventListener("click", () => cb.onReactionClick(id, r.emoji), { signal });
    bar.append(chip);
  }
  const add = createEl("button", { class: "reaction-chip add-reaction", type: "button" }, "+");
  add.addEventListener("click", () => cb.onReactionClick(id, ""), { signal });
  bar.append(add);
  return bar;
}

/** The delivery mark of an own message, or its retry button once the send failed. */
function deliveryStatus(message: Message, cb: MessageCallbacks, signal: AbortSignal): HTMLElement | null {
  if (message.status === "failed" && message.correlationId) {
    const retry = createEl("button", {
      class: "msg-retry-btn",
      title: translate("msg.action.retry_title"),
      type: "button",
    });
    retry.append(createIcon("refresh-cw", 12), translate("msg.action.retry_label"));
    const correlationId = message.correlationId;
    retry.addEventListener("click", () => cb.onRetry?.(correlationId, message.content, message.replyTo), { signal });
    return retry;
  }
  const status = createEl("span", { class: `msg-status msg-status-${message.status}` });
  const icon = { sending: "clock", sent: "check", read: "check-check" }[message.status as string];
  if (icon) status.append(createIcon(icon, 11));
  return status;
}

function actionsBar(
  message: Message,
  own: boolean,
  cb: MessageCallbacks,
  signal: AbortSignal,
  developerMode: boolean,
): HTMLElement {
  const { id } = message;
  const manage = cb.canManageMessages?.() ?? false;
  const bar = createEl("div", { class: "msg-actions-bar" });
  bar.append(actionButton(`msg-react-${id}`, "smile", "msg.action.react", () => cb.onReactionClick(id, ""), signal));
  bar.append(actionButton(`msg-reply-${id}`, "reply", "msg.action.reply", () => cb.onReplyClick(id), signal));
  if (manage) {
    const pinned = message.pinned;
    bar.append(
      actionButton(
        `msg-pin-${id}`,
        pinned ? "pin-off" : "pin",
        pinned ? "msg.action.unpin" : "msg.action.pin",
        () => cb.onPinClick(id, message.channelId, pinned),
        signal,
      ),
    );
  }
  if (own) bar.append(actionButton(`msg-edit-${id}`, "pencil", "msg.action.edit", () => cb.onEditClick(id), signal));
  if (own || manage)
    bar.append(actionButton(`msg-delete-${id}`, "trash-2", "msg.action.delete", () => cb.onDeleteClick(id), signal));
  if (developerMode) {
    const copy = (): void => void navigator.clipboard?.writeText(String(id)).catch(() => undefined);
    bar.append(actionButton(`msg-copy-id-${id}`, "hash", "msg.action.copy_id", copy, signal));
  }
  return bar;
}

export function renderMessage(
  message: Message,
  isGrouped: boolean,
  all: readonly Message[],
  cb: MessageCallbacks,
  signal: AbortSignal,
  prefs: ItemPrefs = readItemPrefs(),
): HTMLElement {
  const { id } = message;
  if (isSystemMessage(message)) return renderSystem(message);
  const el = createEl("div", {
    class: isGrouped ? "message grouped" : "message",
    "data-testid": `message-${id}`,
    "data-message-id": id,
  });
  const colour = personColour(message.user.id, prefs.roleColors);
  const avatar = createEl("div", { class: "msg-avatar" }, initial(message.user.username));
  avatar.style.background = colour;
  avatar.style.color = inkOn(colour);
  el.append(avatar);
  if (isGrouped)
    el.append(
      createEl(
        "span",
        { class: "msg-hover-time", title: formatDate(message.timestamp) },
        formatTime(message.timestamp),
      ),
    );

  const body = createEl("div", { class: "msg-body" });
  el.append(body);
  if (message.replyTo !== null) body.append(replyRef(message, all, prefs));
  const header = createEl("div", { class: "msg-header" });
  const author = createEl("span", { class: "msg-author", dir: "auto" }, message.user.username);
  author.style.color = nameColour(colour);
  header.append(
    author,
    createEl("span", { class: "msg-time", title: formatDate(message.timestamp) }, formatTimestamp(message.timestamp)),
  );
  body.append(header);
  if (cb.onAuthorMenu) {
    const open = (e: Event): void => {
      const me = e as MouseEvent;
      me.preventDefault();
      cb.onAuthorMenu!(
        { id: message.user.id, username: message.user.username, role: roleOf(message.user.id) },
        me.clientX,
        me.clientY,
      );
    };
    avatar.addEventListener("contextmenu", open, { signal });
    author.addEventListener("contextmenu", open, { signal });
  }

  if (message.deleted) {
    const text = createEl("div", { class: "msg-text" }, translate("msg.deleted"));
    text.style.fontStyle = "italic";
    text.style.color = "var(--text-muted)";
    body.append(text);
    return el;
  }

  const text = createEl("div", { class: "msg-text" });
  text.append(renderMessageText(message.content));
  body.append(text);
  if (message.editedAt !== null) body.append(createEl("span", { class: "msg-edited" }, translate("msg.edited")));
  for (const attachment of message.attachments) body.append(renderAttachment(attachment));
  const embeds = renderUrlEmbeds(message.content);
  if (embeds.childNodes.length > 0) body.append(embeds);
  if (message.reactions.length > 0) body.append(reactionsBar(message, cb, signal));

  const own = message.user.id === cb.currentUserId;
  if (own && message.status) {
    // A grouped item hides its header: its state stands at the end of its text's last line.
    const status = deliveryStatus(message, cb, signal);
    const last = text.lastElementChild;
    const end = last instanceof HTMLDivElement && last.classList.contains("msg-text") ? last : text;
    if (status) (isGrouped ? end : header).append(status);
  }
  // An optimistic copy has no server id yet: nothing to act on.
  if (id > 0) buildActionsOnDemand(el, () => actionsBar(message, own, cb, signal, prefs.developerMode), signal);
  return el;
}

/**
 * The action bar is about half of an item's elements yet shown only under the
 * pointer or focus, so it is built when the item is first pointed at or
 * focused (focus arrives before a key can reach the bar), once per item. A
 * pointer that moves says so; a mouseover alone also comes when the list moves
 * messages under a still pointer, one after another in a busy channel.
 */
function buildActionsOnDemand(el: HTMLElement, build: () => HTMLElement, signal: AbortSignal): void {
  let built = false;
  const ensure = (): void => {
    if (built) return;
    built = true;
    el.append(build());
  };
  el.addEventListener("mousemove", ensure, { signal, once: true });
  el.addEventListener("focusin", ensure, { signal, once: true });
}
