// Who else is typing in the channel, above the composer.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { membersStore, selectTypingMembers } from "../../link/stores/members";

export function typingText(names: string[]): string {
  const named = names.map((n) => n || "Someone");
  if (named.length === 0) return "";
  if (named.length === 1) return `${named[0]} is typing...`;
  if (named.length === 2) return `${named[0]} and ${named[1]} are typing...`;
  return "Several people are typing...";
}

export function createTypingIndicator({ channelId, currentUserId }: { channelId: number; currentUserId: number }) {
  const scope = new CleanupScope();
  const bar = createEl("div", { class: "typing-bar", "data-testid": "typing-bar" });
  const render = (): void => {
    const names = selectTypingMembers(channelId)
      .filter((m) => m.id !== currentUserId)
      .map((m) => m.username);
    if (names.length === 0) {
      bar.replaceChildren();
      return;
    }
    const dots = createEl("span", { class: "typing-dots" });
    dots.append(createEl("span"), createEl("span"), createEl("span"));
    bar.replaceChildren(dots, ` ${typingText(names)}`);
  };
  return {
    mount(container: HTMLElement) {
      container.append(bar);
      render();
      scope.onStoreChange(membersStore, (s) => s.typingUsers, render);
    },
    destroy() {
      scope.destroy();
      bar.remove();
    },
  };
}
