// Ctrl+K style channel switcher: filter by name, choose with the keys.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { channelsStore, setActiveChannel, type Channel } from "../../link/stores/channels";
import { movedSelection } from "../../presentation/list-keys";
import { createIcon } from "../../presentation/icons";
import { openOverlay } from "../../presentation/overlay";
import { QUICK_SWITCHER_LAYER } from "../../presentation/layers";
import { translate } from "../../presentation/i18n";

export function switcherCandidates(channels: Iterable<Channel>, query: string): Channel[] {
  const q = query.toLowerCase();
  return [...channels]
    .filter((c) => c.type !== "dm" && (!q || c.name.toLowerCase().includes(q)))
    .sort((a, b) => a.position - b.position);
}

export function createQuickSwitcherController(
  getRoot: () => HTMLElement | null,
  onJoinVoice: (channelId: number) => void,
) {
  let close: (() => void) | null = null;

  function open(): void {
    const root = getRoot();
    if (close || !root) return;
    const scope = new CleanupScope();
    const { signal } = scope;
    let rows: Channel[] = [];
    let selected = 0;
    const overlay = createEl("div", {
      class: "search-overlay open",
      role: "dialog",
      "aria-modal": "true",
      "aria-label": translate("settings.keybinds.action.quick_switcher"),
      "data-testid": "quick-switcher",
    });
    const box = createEl("div", { class: "search-overlay-box qs-box" });
    const inputRow = createEl("div", { class: "qs-input-row" });
    const icon = createIcon("search", 18);
    icon.classList.add("qs-search-icon");
    const input = createEl("input", {
      class: "qs-input",
      placeholder: translate("msg.switcher.placeholder"),
      "aria-label": translate("msg.switcher.search_aria"),
      autocomplete: "off",
      spellcheck: "false",
    });
    inputRow.append(icon, input);
    const list = createEl("div", {
      class: "search-overlay-results",
      role: "listbox",
      "aria-label": translate("msg.switcher.list_aria"),
      // A Tab stop, so that a long list scrolls by the keyboard too.
      tabindex: 0,
    });
    const hint = createEl("div", { class: "qs-hint" });
    for (const [key, label] of [
      ["↑↓", translate("msg.switcher.hint.navigate")],
      ["↵", translate("msg.switcher.hint.select")],
      ["Esc", translate("msg.switcher.hint.close")],
    ]) {
      const item = createEl("span");
      item.append(createEl("kbd", {}, key), ` ${label}`);
      hint.append(item);
    }
    box.append(inputRow, list, hint);
    overlay.append(box);

    const choose = (c: Channel): void => {
      if (c.type === "voice") onJoinVoice(c.id);
      else setActiveChannel(c.id);
      shut();
    };
    const draw = (): void => {
      if (rows.length === 0) {
        list.replaceChildren(createEl("div", { class: "qs-empty" }, translate("msg.switcher.none")));
        return;
      }
      list.replaceChildren(
        ...rows.map((c, i) => {
          const row = createEl("div", {
            class: i === selected ? "qs-item qs-item--active" : "qs-item",
            role: "option",
            "aria-selected": String(i === selected),
            "data-channelid": c.id,
          });
          const ic = createIcon(c.type === "voice" ? "volume-2" : "hash", 16);
          ic.classList.add("qs-item__icon");
          row.append(ic, createEl("span", { class: "qs-item__name" }, c.name));
          if (c.category) row.append(createEl("span", { class: "qs-item__category" }, c.category));
          row.addEventListener("click", () => choose(c), { signal });
          return row;
        }),
      );
      list.children[selected]?.scrollIntoView?.({ block: "nearest" });
    };
    const filter = (reset: boolean): void => {
      rows = switcherCandidates(channelsStore.getState().channels.values(), input.value.trim());
      selected = reset ? 0 : Math.min(selected, Math.max(0, rows.length - 1));
      draw();
    };
    input.addEventListener("input", () => filter(true), { signal });
    input.addEventListener(
      "keydown",
      (e) => {
        const moved = movedSelection(e.key, selected, rows.length);
        if (e.key === "Tab") e.preventDefault();
        else if (moved !== null) {
          e.preventDefault();
          selected = moved;
          draw();
        } else if (e.key === "Enter" && rows[selected]) {
          // Otherwise the key's line break lands in the composer the switch focuses.
          e.preventDefault();
          choose(rows[selected]);
        }
      },
      { signal },
    );
    scope.onStoreChange(
      channelsStore,
      (s) => s.channels,
      () => filter(false),
    );
    scope.onFrame(() => input.focus());
    const shut = (): void => {
      scope.destroy();
      close = null;
    };
    close = shut;
    filter(true);
    openOverlay(scope, { backdrop: overlay, box, onClose: shut, parent: root, name: QUICK_SWITCHER_LAYER });
  }

  return {
    attach: () => () => close?.(),
    open,
    toggle: () => (close ? close() : open()),
  };
}
