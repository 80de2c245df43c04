// A test page of one open channel inside the real client: the page's own API and
// WebSocket clients and dispatcher, the chat area's slots, and the channel
// controller mounted into them, against the service stand-in; with
// `messageCache`, the signed-in user's message cache as the client opens it.
import type { Page } from "puppeteer-core";
import { runInPage } from "./page-modules";

const INSTALL = (host: string, token: string, messageCache: boolean) => `
import { createEl } from "@web/base/dom";
import { setToastHandler } from "@web/base/toast";
import { createApiClient } from "@web/link/api-client";
import { attachDispatcher } from "@web/link/dispatcher";
import { createRateLimiters } from "@web/link/rate-limiter";
import { createWsClient } from "@web/link/ws-client";
import { invoke } from "@web/shell/core";
import { createChannelController } from "@web/chat/channel/channel-controller";
import { createChatHeader } from "@web/chat/channel/chat-header";
import { createMessageController } from "@web/chat/messages/message-controller";
import { createPendingDeleteManager } from "@web/chat/messages/pending-delete";
import { setAttachmentHost } from "@web/chat/content/urls";
import * as channels from "@web/link/stores/channels";
import * as messages from "@web/link/stores/messages";
import * as cache from "@web/link/message-cache";
import { mountChatArea } from "./in-page/chat-area";

const host = ${JSON.stringify(host)};
const token = ${JSON.stringify(token)};
setAttachmentHost(host);
const toasts: string[] = [];
setToastHandler({ show: (text) => void toasts.push(text) });
const api = createApiClient({ host, token }, () => undefined);
const ws = createWsClient();
attachDispatcher(ws, api);

const chat = mountChatArea();
const header = createChatHeader({ onTogglePins: () => undefined, onToggleMembers: () => undefined });
const slots = {
  messagesSlot: createEl("div", { class: "messages-slot" }),
  typingSlot: createEl("div", { class: "typing-slot" }),
  inputSlot: createEl("div", { class: "input-slot" }),
};
chat.append(header.element, slots.messagesSlot, slots.typingSlot, slots.inputSlot);

let userId = 0;
let cacheOpen = Promise.resolve(false);
ws.on("auth_ok", (p) => {
  userId = p.user.id;
  if (${messageCache}) cacheOpen = cache.openMessageCache(p.user.id, host);
});
const ctrl = createChannelController({
  ws,
  api: { pinMessage: api.pinMessage, unpinMessage: api.unpinMessage, uploadFile: (f) => api.uploadFile(f) },
  msgCtrl: createMessageController({ api, showError: (t) => toasts.push(t) }),
  pendingDeleteManager: createPendingDeleteManager(),
  typingLimiter: createRateLimiters().typing,
  showToast: (t) => void toasts.push(t),
  getCurrentUserId: () => userId,
  canManageMessages: () => true,
  readClipboard: () => invoke("read_clipboard"),
  slots,
  chatHeaderRefs: header.refs,
  unsentTexts: new Map(),
});
// The page's own stores, for a test to set what the channel list would and to read the window.
(window as any).__e2eChat = { ctrl, ws, toasts, state: () => ws.getState(), channels, messages, cache, cacheOpen: () => cacheOpen };
ws.connect({ host, token });
`;

export async function installChannelPage(
  page: Page,
  host: string,
  token: string,
  { messageCache = false } = {},
): Promise<void> {
  await runInPage(page, INSTALL(host, token, messageCache));
  await page.waitForFunction(() => (window as any).__e2eChat?.state() === "connected", { timeout: 20_000 });
  if (messageCache) await page.evaluate(() => (window as any).__e2eChat.cacheOpen());
}

export function mountChannel(page: Page, id: number, name: string): Promise<void> {
  return page.evaluate((i, n) => (window as any).__e2eChat.ctrl.mountChannel(i, n, "text"), id, name);
}

export function toasts(page: Page): Promise<string[]> {
  return page.evaluate(() => [...(window as any).__e2eChat.toasts]);
}

/** Sets the channel list as the service's `ready` would. */
export function setChannels(page: Page, list: Record<string, unknown>[]): Promise<void> {
  return page.evaluate((l) => (window as any).__e2eChat.channels.setChannels(l), list);
}

/** The last message the page has marked read in a channel, 0 before any. */
export function lastReadOf(page: Page, channelId: number): Promise<number> {
  return page.evaluate(
    (c) => (window as any).__e2eChat.channels.channelsStore.getState().channels.get(c)?.lastReadMessageId ?? 0,
    channelId,
  );
}

/** The ids of the messages fully in view, top to bottom, and the list's distance from its bottom. */
export function messagesInView(page: Page): Promise<{ ids: number[]; fromBottom: number }> {
  return page.evaluate(() => {
    const c = document.querySelector<HTMLElement>(".messages-container")!;
    const box = c.getBoundingClientRect();
    const ids = [...c.querySelectorAll<HTMLElement>(".virtual-content .message")]
      .filter((m) => {
        const r = m.getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
      })
      .map((m) => Number(m.dataset.messageId));
    return { ids, fromBottom: c.scrollHeight - c.scrollTop - c.clientHeight };
  });
}
