// The windowed message list of one channel: only the items around the viewport
// are in the document, the spacers stand for the rest; heights are estimated,
// then measured and cached by item key across rebuilds.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { channelsStore } from "../../link/stores/channels";
import { membersStore } from "../../link/stores/members";
import { messagesStore, selectHasMore, selectHasNewer, type Message } from "../../link/stores/messages";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { buildItems, estimateHeight, itemKey, type ListItem } from "./items";
import { createDayDivider, createUnreadDivider, renderMessage, type MessageCallbacks } from "./message-item";
import { PrefixSumTree } from "./prefix-sum-tree";

const log = createLogger("message-list");

export const OVERSCAN = 20;
/** The window moves only when the viewport comes this close to one of its edges. */
const HYSTERESIS = 5;
const AT_BOTTOM_PX = 8;
const NEAR_BOTTOM_PX = 100;
const LOAD_OLDER_PX = 50;
const READ_DELAY_MS = 500;
const GUARD_PERIOD_MS = 2000;
const MAX_FORCED_REBUILDS = 30;
const MAX_FULL_RENDERS = 20;
const SKELETON_LENGTHS = ["long", "medium", "long", "short", "medium", "long", "short", "medium"];

export interface MessageListOptions extends MessageCallbacks {
  channelId: number;
  channelName: string;
  channelType?: string;
  initialUnreadAfterId?: number;
  onMarkRead: (messageId: number) => void;
  onScrollTop: () => void;
  /** Newer messages exist past the loaded window and the user reached its bottom. */
  onScrollBottom?: () => void;
  /** The latest page is wanted (the window holds an older page). */
  onJumpToLatest?: () => void;
}

export interface MessageList {
  mount(container: HTMLElement): void;
  destroy(): void;
  scrollToMessage(messageId: number): boolean;
  /** The channel was renamed: the welcome of an empty channel follows. */
  setChannelName(name: string): void;
}

export function skeleton(rows: number, extraClass = ""): HTMLElement {
  const el = createEl("div", { class: `skeleton-messages${extraClass ? " " + extraClass : ""}` });
  for (let i = 0; i < rows; i++) {
    const row = createEl("div", { class: "skeleton-msg" });
    const lines = createEl("div", { class: "skeleton-lines" });
    lines.append(
      createEl("div", { class: "skeleton skeleton--shimmer skeleton-line skeleton-line--short" }),
      createEl("div", { class: `skeleton skeleton--shimmer skeleton-line skeleton-line--${SKELETON_LENGTHS[i % 8]}` }),
    );
    row.append(createEl("div", { class: "skeleton skeleton--shimmer skeleton-avatar" }), lines);
    el.append(row);
  }
  return el;
}

function welcome(name: string, dm: boolean): HTMLElement {
  const el = createEl("div", { class: "channel-welcome" });
  el.append(
    createEl("div", { class: "channel-welcome-icon" }, dm ? "@" : "#"),
    createEl("div", { class: "channel-welcome-title" }, dm ? name : `Welcome to #${name}!`),
    createEl(
      "div",
      { class: "channel-welcome-text" },
      dm
        ? `This is the beginning of your direct message history with ${name}.`
        : `This is the start of the #${name} channel.`,
    ),
  );
  return el;
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

export function createMessageList(options: MessageListOptions): MessageList {
  const { channelId } = options;
  let channelName = options.channelName;
  const unreadAfterId = options.initialUnreadAfterId ?? 0;
  const scope = new CleanupScope();
  const heights = new Map<string, number>();
  let container: HTMLElement | null = null;
  let root: HTMLElement | null = null;
  let top: HTMLElement, content: HTMLElement, bottom: HTMLElement, loadingOlder: HTMLElement;
  let button: HTMLButtonElement, badge: HTMLElement;
  let items: ListItem[] = [];
  let messages: readonly Message[] = [];
  let tree: PrefixSumTree | null = null;
  let start = -1;
  let end = 0;
  let windowScope: AbortController | null = null;
  let highestSeen = 0;
  let lastReported = 0;
  let readTimer: ReturnType<typeof setTimeout> | null = null;
  let unseen = 0;
  let unread = { count: 0, lastId: 0 };
  let loading = false;
  let loadingNewer = false;
  let dividerDismissed = false;
  let renderAllRunning = false;
  let fullRenders = 0;
  let forcedRebuilds = 0;
  let guardTimers: ReturnType<typeof setTimeout>[] = [];
  let trailing: ReturnType<typeof setTimeout> | null = null;
  let scrollFrame: number | null = null;
  let observer: IntersectionObserver | null = null;
  let shownBadge = "";

  const moreFlag = (): boolean => messagesStore.getState().hasMore.get(channelId) ?? true;
  // The count and both ends: a full window takes a page in at one end and gives
  // up as many messages at the other, so its count alone stays the same.
  const shape = () => {
    const list = messagesStore.getState().messagesByChannel.get(channelId) ?? [];
    return {
      count: list.length,
      first: list[0]?.id ?? 0,
      last: list[list.length - 1]?.id ?? 0,
      more: moreFlag(),
      newer: selectHasNewer(channelId),
    };
  };

  // Ends a load: older when the count or the oldest message changed or the service
  // says there is no more; newer when the count, the newest message or the flag changed.
  let watched = shape();
  scope.addCleanup(
    messagesStore.subscribe(() => {
      const next = shape();
      const resized = next.count !== watched.count;
      if (resized || next.last !== watched.last || next.newer !== watched.newer) loadingNewer = false;
      if (resized || next.first !== watched.first || (loading && !next.more)) {
        loading = false;
        if (loadingOlder && !loadingOlder.hidden) {
          const h = loadingOlder.offsetHeight;
          loadingOlder.hidden = true;
          if (container && h > 0) container.scrollTop = Math.max(0, container.scrollTop - h);
        }
      }
      watched = next;
    }),
  );

  const heightOf = (i: number): number => {
    const cached = heights.get(itemKey(items[i], i));
    return cached ?? (items[i] ? estimateHeight(items[i]) : 0);
  };
  const offsetOf = (i: number): number => {
    if (i <= 0) return 0;
    if (tree) return tree.prefixSum(i - 1);
    let sum = 0;
    for (let k = 0; k < i; k++) sum += heightOf(k);
    return sum;
  };
  const totalHeight = (): number => (tree ? tree.total() : offsetOf(items.length));

  const distanceFromBottom = (): number =>
    container ? container.scrollHeight - container.scrollTop - container.clientHeight : 0;

  function showsUnreadDivider(): boolean {
    if (dividerDismissed || unreadAfterId <= 0) return false;
    const last = messages[messages.length - 1];
    if (lastReported > unreadAfterId || (last && last.user.id === options.currentUserId && last.id > unreadAfterId)) {
      dividerDismissed = true;
      return false;
    }
    return true;
  }

  function rebuildItems(): void {
    messages = messagesStore.getState().messagesByChannel.get(channelId) ?? [];
    items = buildItems(messages, showsUnreadDivider() ? unreadAfterId : 0);
    tree = new PrefixSumTree(items.length);
    for (let i = 0; i < items.length; i++) tree.set(i, heightOf(i));
  }

  function measure(el: HTMLElement): number {
    if (el.offsetHeight === 0) return 0;
    const style = getComputedStyle(el);
    return el.offsetHeight + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
  }

  function measureRendered(): void {
    if (!tree || start < 0) return;
    const children = content.children;
    for (let k = 0; k < children.length; k++) {
      const i = start + k;
      if (i >= items.length) break;
      const h = measure(children[k] as HTMLElement);
      if (h <= 0) continue;
      heights.set(itemKey(items[i], i), h);
      tree.set(i, h);
    }
  }

  function setSpacers(): void {
    if (start < 0) return;
    top.style.height = `${offsetOf(start)}px`;
    bottom.style.height = `${Math.max(0, totalHeight() - offsetOf(end))}px`;
  }

  function renderItem(item: ListItem, signal: AbortSignal): HTMLElement {
    if (item.kind === "divider") return createDayDivider(item.timestamp);
    if (item.kind === "unread-divider") return createUnreadDivider();
    const el = renderMessage(item.message, item.isGrouped, messages, options, signal);
    if (observer && item.message.id > lastReported && item.message.user.id !== options.currentUserId)
      observer.observe(el);
    return el;
  }

  function countGuard(kind: "full" | "window"): boolean {
    const limit = kind === "full" ? MAX_FULL_RENDERS : MAX_FORCED_REBUILDS;
    const count = kind === "full" ? ++fullRenders : ++forcedRebuilds;
    if (count === 1) {
      const timer = setTimeout(() => {
        guardTimers = guardTimers.filter((t) => t !== timer);
        if (kind === "full") fullRenders = 0;
        else forcedRebuilds = 0;
      }, GUARD_PERIOD_MS);
      guardTimers.push(timer);
    }
    if (count <= limit) return true;
    if (kind === "full") log.error("[MessageList] renderAll called >20 times in 2s — breaking loop", { count });
    else log.error("[MessageList] renderWindow REBUILD called >30 times in 2s — breaking loop");
    // A render skipped by the guard is made up once the period is over.
    if (trailing === null) {
      trailing = setTimeout(() => {
        trailing = null;
        renderAll();
      }, GUARD_PERIOD_MS);
    }
    return false;
  }

  function renderWindow(): void {
    if (!container) return;
    if (items.length === 0) {
      if (start >= 0) return;
      content.replaceChildren(
        messagesStore.getState().loadedChannels.has(channelId)
          ? welcome(channelName, options.channelType === "dm")
          : skeleton(8),
      );
      top.style.height = "0px";
      bottom.style.height = "0px";
      start = 0;
      end = 0;
      return;
    }
    const forced = start < 0;
    const first = tree!.findIndex(container.scrollTop);
    const last = tree!.findIndex(container.scrollTop + container.clientHeight);
    if (!forced) {
      // Hysteresis: keep the window while the viewport stays well inside it.
      const inside = first - start >= HYSTERESIS || start === 0;
      const below = end - 1 - last >= HYSTERESIS || end === items.length;
      if (inside && below && first >= start && last < end) return;
    }
    const nextStart = Math.max(0, first - OVERSCAN);
    const nextEnd = Math.min(items.length, last + OVERSCAN + 1);
    if (!forced && nextStart === start && nextEnd === end) return;
    // Scroll-driven moves are the normal case; only forced rebuilds can run away.
    if (forced && !countGuard("window")) return;
    log.debug("renderWindow REBUILD", { start: nextStart, end: nextEnd, windowChanged: !forced });
    const anchor = forced ? null : { index: first, delta: container.scrollTop - offsetOf(first) };
    measureRendered();
    start = nextStart;
    end = nextEnd;
    windowScope?.abort();
    windowScope = new AbortController();
    const fragment = document.createDocumentFragment();
    for (let i = start; i < end; i++) fragment.append(renderItem(items[i], windowScope.signal));
    content.replaceChildren(fragment);
    measureRendered();
    setSpacers();
    if (anchor) {
      const target = offsetOf(anchor.index) + anchor.delta;
      if (Math.abs(container.scrollTop - target) > 1) container.scrollTop = target;
    }
  }

  function renderAll(): void {
    if (!container) {
      log.debug("renderAll: no container");
      return;
    }
    if (renderAllRunning) return;
    if (!countGuard("full")) return;
    renderAllRunning = true;
    try {
      log.debug("renderAll START", { count: fullRenders });
      const atBottom = distanceFromBottom() < AT_BOTTOM_PX;
      let anchor: { id: number; delta: number } | null = null;
      if (!atBottom && items.length > 0 && tree) {
        for (let i = tree.findIndex(container.scrollTop); i < items.length; i++) {
          const item = items[i];
          if (item.kind === "message") {
            anchor = { id: item.message.id, delta: container.scrollTop - offsetOf(i) };
            break;
          }
        }
      }
      rebuildItems();
      log.debug("renderAll rebuildItems done", { itemCount: items.length });
      const anchorIndex = anchor ? items.findIndex((it) => it.kind === "message" && it.message.id === anchor!.id) : -1;
      if (atBottom) {
        top.style.height = "0px";
        bottom.style.height = `${totalHeight()}px`;
        container.scrollTop = Math.max(0, totalHeight() - container.clientHeight);
      } else if (anchorIndex >= 0) {
        container.scrollTop = offsetOf(anchorIndex) + anchor!.delta;
      }
      start = -1;
      renderWindow();
      log.debug("renderAll renderWindow done");
      if (atBottom) {
        container.scrollTop = container.scrollHeight;
        updateButton();
      } else if (anchorIndex >= 0) {
        const target = offsetOf(anchorIndex) + anchor!.delta;
        if (Math.abs(container.scrollTop - target) > 1) container.scrollTop = target;
      }
      log.debug("renderAll END");
    } finally {
      renderAllRunning = false;
    }
  }

  function updateBadge(): void {
    const count = Math.max(unseen, unread.count);
    const text = count > 0 ? badgeText(count) : "";
    if (text === shownBadge) return;
    shownBadge = text;
    badge.textContent = text;
    badge.classList.toggle("visible", count > 0);
  }

  function updateButton(): void {
    if (!container) return;
    if (distanceFromBottom() < NEAR_BOTTOM_PX) {
      button.classList.remove("visible");
      if (unseen !== 0) unseen = 0;
    } else {
      button.classList.add("visible");
    }
    updateBadge();
  }

  function onScroll(): void {
    if (!container) return;
    if (container.scrollTop < LOAD_OLDER_PX && !loading && selectHasMore(channelId)) {
      loading = true;
      loadingOlder.hidden = false;
      options.onScrollTop();
    } else if (
      !loadingNewer &&
      options.onScrollBottom &&
      distanceFromBottom() < AT_BOTTOM_PX &&
      selectHasNewer(channelId)
    ) {
      loadingNewer = true;
      options.onScrollBottom();
    }
    updateButton();
    if (scrollFrame === null) {
      scrollFrame = requestAnimationFrame(() => {
        scrollFrame = null;
        renderWindow();
      });
    }
  }

  // The observer calls this once per frame at most, after layout and before
  // paint: a picture that grows above the reading place is corrected in the same
  // frame, never painted shifted first.
  function onResize(): void {
    if (!container || !tree || start < 0) return;
    const atBottom = distanceFromBottom() < AT_BOTTOM_PX;
    // The first item that starts in view is the one being read: a picture in
    // the item cut by the top edge grows above it and must not push it down.
    let index = tree.findIndex(container.scrollTop);
    if (offsetOf(index) < container.scrollTop && index + 1 < items.length) index++;
    const delta = container.scrollTop - offsetOf(index);
    measureRendered();
    setSpacers();
    if (atBottom) container.scrollTop = container.scrollHeight;
    else {
      const target = offsetOf(index) + delta;
      if (Math.abs(container.scrollTop - target) > 1) container.scrollTop = target;
    }
  }

  function report(id: number, fromClick: boolean): void {
    lastReported = id;
    try {
      options.onMarkRead(id);
    } catch (error) {
      log.warn(fromClick ? "onMarkRead from click handler threw" : "onMarkRead callback threw", { error });
    }
  }

  function onVisible(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      if (!entry.isIntersecting || entry.intersectionRatio < 0.5) continue;
      const el = entry.target as HTMLElement;
      observer?.unobserve(el);
      const id = parseInt(el.dataset.messageId ?? "", 10);
      if (!(id > highestSeen)) continue;
      highestSeen = id;
      if (readTimer === null) {
        readTimer = setTimeout(() => {
          readTimer = null;
          if (highestSeen > lastReported) report(highestSeen, false);
        }, READ_DELAY_MS);
      }
    }
  }

  function scrollToBottom(): void {
    if (!container) return;
    container.scrollTop = container.scrollHeight;
  }

  function onButtonClick(): void {
    if (selectHasNewer(channelId) && options.onJumpToLatest) {
      options.onJumpToLatest();
      // The latest page replaces the window: no forward load from its old end.
      loadingNewer = true;
    }
    scrollToBottom();
    if (unread.lastId > 0) report(Math.max(lastReported, unread.lastId), true);
    unseen = 0;
    if (!dividerDismissed && unreadAfterId > 0 && items.some((i) => i.kind === "unread-divider")) {
      dividerDismissed = true;
      renderAll();
    }
    updateButton();
  }

  function build(): HTMLElement {
    const r = createEl("div", { class: "messages-list-root" });
    const c = createEl("div", { class: "messages-container", "data-testid": "messages-container" });
    loadingOlder = skeleton(3, "messages-loading-older");
    loadingOlder.hidden = true;
    top = createEl("div", { class: "virtual-spacer-top" });
    content = createEl("div", { class: "virtual-content" });
    bottom = createEl("div", { class: "virtual-spacer-bottom" });
    c.append(loadingOlder, top, content, bottom, createEl("div", { class: "scroll-anchor" }));
    const label = translate("msg.scroll_to_latest");
    button = createEl("button", {
      class: "scroll-to-bottom-btn",
      "aria-label": label,
      title: label,
      type: "button",
      "data-testid": "scroll-to-bottom",
    });
    badge = createEl("span", { class: "scroll-to-bottom-btn__badge" });
    button.append(badge, createIcon("chevron-down", 22));
    r.append(c, button);
    container = c;
    return r;
  }

  return {
    mount(parent) {
      root = build();
      const c = container!;
      scope.onEvent(c, "scroll", onScroll, { passive: true });
      scope.onEvent(button, "click", onButtonClick);
      if (typeof ResizeObserver !== "undefined") {
        const resize = new ResizeObserver(onResize);
        resize.observe(content);
        scope.addCleanup(() => resize.disconnect());
      }
      if (typeof IntersectionObserver !== "undefined") {
        observer = new IntersectionObserver(onVisible, { root: c, threshold: 0.5 });
        scope.addCleanup(() => observer?.disconnect());
      }
      parent.append(root);
      const readUnread = () => {
        const ch = channelsStore.getState().channels.get(channelId);
        return { count: ch?.unreadCount ?? 0, lastId: ch?.lastMessageId ?? 0 };
      };
      unread = readUnread();
      renderAll();
      const dividerIndex = items.findIndex((i) => i.kind === "unread-divider");
      if (dividerIndex >= 0) {
        c.scrollTop = Math.max(0, offsetOf(dividerIndex) - 12);
        renderWindow();
        updateButton();
      } else {
        scrollToBottom();
        const frame = requestAnimationFrame(scrollToBottom);
        scope.addCleanup(() => cancelAnimationFrame(frame));
      }
      // Only this channel's changes re-render it: a busy server elsewhere costs nothing.
      let newest = messages[messages.length - 1]?.id ?? 0;
      scope.onStoreChange(
        messagesStore,
        (s) => s.messagesByChannel.get(channelId),
        (list) => {
          const next = list?.[list.length - 1]?.id ?? 0;
          // Only a newer message is unseen: a full window that gives up its newest end is not news.
          if (next > newest && newest !== 0 && distanceFromBottom() >= NEAR_BOTTOM_PX) {
            const at = list!.findIndex((m) => m.id === newest);
            unseen += at < 0 ? 1 : list!.length - 1 - at;
            updateBadge();
          }
          newest = next;
          renderAll();
        },
      );
      scope.onStoreChange(messagesStore, (s) => s.loadedChannels.has(channelId), renderAll);
      scope.onStoreChange(membersStore, (s) => s.members, renderAll);
      scope.onStoreChange(
        channelsStore,
        () => readUnread(),
        (next) => {
          unread = next;
          updateBadge();
        },
      );
    },
    destroy() {
      scope.destroy();
      windowScope?.abort();
      if (scrollFrame !== null) cancelAnimationFrame(scrollFrame);
      for (const t of guardTimers) clearTimeout(t);
      guardTimers = [];
      if (trailing !== null) clearTimeout(trailing);
      if (readTimer !== null) clearTimeout(readTimer);
      readTimer = null;
      heights.clear();
      tree = null;
      root?.remove();
      root = null;
      container = null;
    },
    setChannelName(name) {
      if (name === channelName) return;
      channelName = name;
      if (items.length > 0) return;
      start = -1;
      renderWindow();
    },
    scrollToMessage(messageId) {
      if (!container) return false;
      const index = items.findIndex((i) => i.kind === "message" && i.message.id === messageId);
      if (index < 0) return false;
      container.scrollTop = offsetOf(index);
      start = -1;
      renderWindow();
      const el = content.querySelector<HTMLElement>(`[data-message-id="${messageId}"]`);
      if (el) {
        el.classList.add("highlight-flash");
        const t = setTimeout(() => el.classList.remove("highlight-flash"), 1500);
        scope.addCleanup(() => clearTimeout(t));
      }
      return true;
    },
  };
}
