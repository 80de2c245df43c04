// Who else is typing in the channel, above the composer. Its dots bounce in steps,
// a few a second, on transform and opacity alone: an animation the engine runs at
// the display's rate makes it composite the whole window every frame, which costs
// a third of a core on a machine without a GPU. They hold still while the window
// is hidden or unfocused, and while the reduced-motion setting is on.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { membersStore, selectTypingMembers } from "../../link/stores/members";

/** Steps a second: a pair of screenshots a quarter second apart shows two. */
export const TYPING_STEPS_PER_SECOND = 4;
/**
 * One bounce of the three dots, each raised in its step, then a rest of five steps:
 * four looks in two seconds, so two frames a second, each its own unless the caret's
 * blink happens to draw one then.
 */
export const TYPING_STEPS = 8;

export function typingText(names: string[]): string {
  const named = names.map((n) => n || "Someone");
  if (named.length === 0) return "";
  if (named.length === 1) return `${named[0]} is typing...`;
  if (named.length === 2) return `${named[0]} and ${named[1]} are typing...`;
  return "Several people are typing...";
}

const canMove = (): boolean =>
  document.visibilityState !== "hidden" &&
  document.hasFocus() &&
  !document.documentElement.classList.contains("reduced-motion");

export function createTypingIndicator({ channelId, currentUserId }: { channelId: number; currentUserId: number }) {
  const scope = new CleanupScope();
  const bar = createEl("div", { class: "typing-bar", "data-testid": "typing-bar" });
  const dots = createEl("span", { class: "typing-dots" });
  dots.append(createEl("span"), createEl("span"), createEl("span"));
  const label = document.createTextNode("");
  const ticker = scope.slot<CleanupScope>();
  let step = 0;
  const move = (): void => {
    if (!canMove()) {
      ticker.clear();
      return;
    }
    step = (step + 1) % TYPING_STEPS;
    // The rest is one look: only a change of it makes the engine draw a frame.
    const look = step < 3 ? String(step) : "rest";
    if (dots.dataset.step !== look) dots.dataset.step = look;
  };
  // The steps run only while the dots are shown and can be seen.
  const pace = (): void => {
    if (bar.childNodes.length === 0 || !canMove()) ticker.clear();
    else if (!ticker.value) ticker.set(scope.child()).onInterval(move, Math.round(1000 / TYPING_STEPS_PER_SECOND));
  };
  const render = (): void => {
    const names = selectTypingMembers(channelId)
      .filter((m) => m.id !== currentUserId)
      .map((m) => m.username);
    if (names.length === 0) bar.replaceChildren();
    else {
      // Typing anywhere on the server lands here: the same text is left as it is, unlaid-out again.
      const text = ` ${typingText(names)}`;
      if (label.data !== text) label.data = text;
      if (bar.childNodes.length === 0) {
        step = 0;
        dots.dataset.step = "0";
        bar.append(dots, label);
      }
    }
    pace();
  };
  return {
    mount(container: HTMLElement) {
      container.append(bar);
      render();
      scope.onStoreChange(membersStore, (s) => s.typingUsers, render);
      scope.onEvent(document, "visibilitychange", pace);
      scope.onEvent(window, "focus", pace);
      scope.onEvent(window, "blur", pace);
    },
    destroy() {
      scope.destroy();
      bar.remove();
    },
  };
}
