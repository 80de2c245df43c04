// Reactions: a click on a chip or a pick in the reaction picker becomes
// reaction_add or reaction_remove, within the reactions rate limit. The store
// changes only when the service answers with reaction_update.
import type { RateLimiter } from "../../link/rate-limiter";
import { messagesStore } from "../../link/stores/messages";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { openOverlay } from "../../presentation/overlay";
import { createEmojiPicker } from "./emoji-picker";

export const RATE_LIMIT_TEXT = "Slow down! Please wait before reacting again.";
const PICKER_WIDTH = 320;
const PICKER_HEIGHT = 420;
const EDGE = 8;

export interface ReactionControllerOptions {
  ws: { send(message: { type: string; payload: Record<string, unknown> }): unknown };
  reactionsLimiter: Pick<RateLimiter, "tryConsume">;
  getChannelId(): number;
  showError(text: string): void;
}

export interface ReactionController {
  handleReaction(messageId: number, emoji: string): void;
  destroy(): void;
}

/** Where the reaction picker goes beside its anchor, kept 8 px inside the window. */
export function reactionPickerPosition(
  anchor: DOMRect,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let left = anchor.left - PICKER_WIDTH - EDGE;
  if (left < EDGE) left = anchor.right + EDGE;
  let top = anchor.top;
  if (top + PICKER_HEIGHT > viewport.height - EDGE) top = viewport.height - PICKER_HEIGHT - EDGE;
  if (top < EDGE) top = EDGE;
  return { left, top };
}

export function createReactionController(options: ReactionControllerOptions): ReactionController {
  const scope = new CleanupScope();
  const open = scope.slot<CleanupScope>();
  const closePicker = (): void => open.clear();

  const react = (messageId: number, emoji: string): void => {
    if (!options.reactionsLimiter.tryConsume()) {
      options.showError(RATE_LIMIT_TEXT);
      return;
    }
    const messages = messagesStore.getState().messagesByChannel.get(options.getChannelId()) ?? [];
    const message = messages.find((m) => m.id === messageId);
    const mine = message?.reactions.some((r) => r.emoji === emoji && r.me) ?? false;
    options.ws.send({ type: mine ? "reaction_remove" : "reaction_add", payload: { message_id: messageId, emoji } });
  };

  const openPicker = (messageId: number): void => {
    if (open.value) {
      closePicker();
      return;
    }
    const anchor = document.querySelector<HTMLElement>(`[data-testid="msg-react-${messageId}"]`);
    if (!anchor) return;
    const wrap = createEl("div", { class: "reaction-picker-wrap", "data-testid": "reaction-picker" });
    const backdrop = createEl("div", { class: "reaction-picker-backdrop" });
    Object.assign(backdrop.style, { position: "fixed", inset: "0", zIndex: "299", background: "transparent" });
    const own = open.set(new CleanupScope());
    const picker = own.addChild(
      createEmojiPicker({
        onSelect: (emoji) => {
          closePicker();
          react(messageId, emoji);
        },
      }),
    );
    const { left, top } = reactionPickerPosition(anchor.getBoundingClientRect(), {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    Object.assign(picker.element.style, {
      position: "fixed",
      zIndex: "300",
      left: `${left}px`,
      top: `${top}px`,
      bottom: "auto",
      right: "auto",
    });
    wrap.append(backdrop, picker.element);
    // The backdrop takes the click beside the picker, so it reaches nothing under it.
    openOverlay(own, {
      backdrop: wrap,
      box: picker.element,
      onClose: closePicker,
      focus: () => picker.element.querySelector<HTMLElement>("input")?.focus(),
    });
  };

  return {
    handleReaction(messageId, emoji) {
      if (emoji === "") openPicker(messageId);
      else react(messageId, emoji);
    },
    destroy: () => scope.destroy(),
  };
}
