// The pinned messages of the open channel, beside the list.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { openPopover } from "../../presentation/overlay";
import { personColour } from "../../link/person-colour";
import { inkOn } from "../../presentation/avatar";
import { createLogger } from "../../base/logger";
import { showToast } from "../../base/toast";
import { channelsStore } from "../../link/stores/channels";
import { createIcon } from "../../presentation/icons";
import { renderMessageText } from "../content/text";
import { locale, translate } from "../../presentation/i18n";
import type { WirePin } from "../../link/wire/answers";

const log = createLogger("overlays");

export interface PinnedEntry {
  id: number;
  author: string;
  content: string;
  timestamp: string;
  avatarColor: string;
}

function entryTime(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime())
    ? text
    : d.toLocaleDateString(locale(), { month: "short", day: "numeric", year: "numeric" });
}

export function toPinnedEntry(m: WirePin): PinnedEntry {
  const author = m.user?.username ?? "";
  return {
    id: m.id,
    author,
    content: m.content ?? "",
    timestamp: m.created_at ?? m.timestamp ?? "",
    avatarColor: personColour(m.user?.id),
  };
}

export interface PinnedOptions {
  api: {
    getPins(channelId: number, signal?: AbortSignal): Promise<{ messages: WirePin[] }>;
    unpinMessage(channelId: number, id: number): Promise<unknown>;
  };
  getRoot: () => HTMLElement | null;
  getCurrentChannelId: () => number | null;
  onJumpToMessage: (messageId: number) => boolean;
}

export function createPinnedController(o: PinnedOptions): { toggle(): void; rebuild(): void; cleanup(): void } {
  // What the open panel shows: null entries while they load.
  let panel: { el: HTMLElement; layer: CleanupScope; channelId: number; entries: PinnedEntry[] | null } | null = null;
  const scope = new CleanupScope();
  scope.onStoreChange(
    channelsStore,
    (s) => s.activeChannelId,
    () => close(),
  );

  function close(): void {
    if (!panel) return;
    panel.layer.destroy();
    const root = o.getRoot();
    root?.querySelectorAll(".pinned-panel").forEach((el) => el.remove());
    panel.el.remove();
    panel = null;
  }

  function render(el: HTMLElement, channelId: number, entries: PinnedEntry[] | null, signal: AbortSignal): void {
    if (panel?.el === el) panel.entries = entries;
    const held = document.activeElement instanceof HTMLElement && el.contains(document.activeElement);
    const header = createEl("div", { class: "pinned-panel__header" });
    const group = createEl("div", { class: "pinned-panel__title-group" });
    const title = createEl("h3");
    title.append(createIcon("pin", 16), translate("msg.pinned.title"));
    const count = createEl("span", { class: "pinned-panel__count" }, entries ? String(entries.length) : "");
    count.hidden = entries === null;
    group.append(title, count);
    const closeBtn = createEl("button", {
      class: "pinned-panel__close",
      type: "button",
      "aria-label": translate("common.close"),
    });
    closeBtn.append(createIcon("x", 16));
    closeBtn.addEventListener("click", close, { signal });
    header.append(group, closeBtn);
    let body: HTMLElement;
    if (entries === null) {
      body = createEl("div", { class: "pinned-panel__list pinned-panel__skeleton" });
      for (let i = 0; i < 3; i++) body.append(createEl("div", { class: "pinned-msg pinned-msg--skeleton" }));
    } else if (entries.length === 0) {
      body = createEl("div", { class: "pinned-panel__empty" });
      body.append(createIcon("pin", 20), createEl("p", {}, translate("msg.pinned.empty")));
    } else {
      body = createEl("div", { class: "pinned-panel__list" });
      for (const e of entries) {
        const item = createEl("div", { class: "pinned-msg", "data-message-id": e.id });
        const row = createEl("div", { class: "pinned-msg__row" });
        const avatar = createEl(
          "div",
          { class: "pinned-msg__avatar" },
          (Array.from(e.author)[0] ?? "?").toUpperCase() || "?",
        );
        avatar.style.background = e.avatarColor;
        avatar.style.color = inkOn(e.avatarColor);
        const main = createEl("div", { class: "pinned-msg__body" });
        const head = createEl("div", { class: "pinned-msg__head" });
        head.append(
          createEl("span", { class: "pinned-msg__author" }, e.author),
          createEl("span", { class: "pinned-msg__time" }, entryTime(e.timestamp)),
        );
        const content = createEl("div", { class: "pinned-msg__content" });
        content.append(renderMessageText(e.content));
        main.append(head, content);
        row.append(avatar, main);
        const actions = createEl("div", { class: "pinned-msg__actions" });
        const jump = createEl("button", { type: "button", title: translate("msg.pinned.jump") });
        jump.append(createIcon("external-link", 14));
        jump.addEventListener(
          "click",
          () => {
            if (o.onJumpToMessage(e.id)) close();
            else showToast("Message not in loaded window", "info");
          },
          { signal },
        );
        const unpin = createEl("button", {
          class: "pinned-msg__unpin",
          type: "button",
          title: translate("msg.pinned.unpin"),
        });
        unpin.append(createIcon("x", 14));
        unpin.addEventListener(
          "click",
          () =>
            void o.api.unpinMessage(channelId, e.id).then(close, (error) => {
              log.error("Failed to unpin message", { msgId: e.id, error });
              showToast("Failed to unpin message", "error");
            }),
          { signal },
        );
        actions.append(jump, unpin);
        item.append(row, actions);
        body.append(item);
      }
    }
    el.replaceChildren(header, body);
    // Drawn again under the focus (the pins arrived, a new language): the focus stays in the panel.
    if (held) closeBtn.focus();
  }

  return {
    toggle() {
      if (panel) {
        close();
        return;
      }
      const root = o.getRoot();
      const channelId = o.getCurrentChannelId();
      if (!root || channelId === null) return;
      const el = createEl("div", { class: "pinned-panel", "data-testid": "pinned-panel" });
      // A layer beside the list: Escape closes it, a click elsewhere does not.
      const layer = new CleanupScope();
      const abort = layer;
      const current = { el, layer, channelId, entries: null };
      panel = current;
      render(el, channelId, null, abort.signal);
      openPopover(layer, {
        element: el,
        parent: root,
        onClose: close,
        outside: false,
        focus: () => el.querySelector<HTMLElement>("button")?.focus(),
      });
      o.api.getPins(channelId, abort.signal).then(
        (r) => {
          if (abort.signal.aborted || panel !== current) return;
          render(el, channelId, r.messages.map(toPinnedEntry), abort.signal);
        },
        (error) => {
          if (abort.signal.aborted) return;
          log.error("Failed to load pinned messages", { error });
          showToast(translate("pinned.load_failed"), "error");
          close();
        },
      );
    },
    /** The open panel is drawn again with what it shows (a new language). */
    rebuild() {
      if (panel) render(panel.el, panel.channelId, panel.entries, panel.layer.signal);
    },
    cleanup() {
      close();
      scope.destroy();
    },
  };
}
