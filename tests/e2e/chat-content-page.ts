// A test page of the chat content pieces inside the real client: messages built
// from the page's own text, embed and attachment renderers in the chat column,
// and the emoji and GIF pickers where the composer opens them. The service
// stand-in is the service host, and serves the GIF search too.
import type { Page } from "puppeteer-core";
import { GIF_API_KEY } from "../service/src/media";
import { runInPage } from "./page-modules";

export interface GalleryMessage {
  author: string;
  text: string;
  attachments?: {
    id: number;
    url: string;
    filename: string;
    size?: number;
    mime: string;
    width?: number;
    height?: number;
  }[];
}

const CHAT_COLUMN = `
import { mountChatArea } from "./in-page/chat-area";
function chatColumn(): HTMLElement {
  const chat = mountChatArea();
  chat.style.position = "relative";
  chat.append(createEl("div", { class: "chat-header" }, "# general"));
  const slot = createEl("div", { class: "messages-slot" });
  const list = createEl("div", { class: "messages-list-root" });
  const container = createEl("div", { class: "messages-container", "data-testid": "gallery" });
  list.append(container);
  slot.append(list);
  chat.append(slot);
  return container;
}
`;

/** Mounts the messages, each with its text, attachments and embeds. */
export async function mountGallery(page: Page, serviceHost: string, messages: GalleryMessage[]): Promise<void> {
  await runInPage(
    page,
    `
    import { createEl } from "@web/base/dom";
    import { renderAttachment } from "@web/chat/content/attachments";
    import { renderUrlEmbeds } from "@web/chat/content/embeds";
    import { renderMessageText } from "@web/chat/content/text";
    import { setAttachmentHost } from "@web/chat/content/urls";
    ${CHAT_COLUMN}
    setAttachmentHost(${JSON.stringify(serviceHost)});
    const container = chatColumn();
    ${JSON.stringify(messages)}.forEach((m, i) => {
      const item = createEl("div", { class: "message", "data-testid": "gallery-message-" + i });
      item.append(createEl("div", { class: "msg-avatar" }, m.author[0].toUpperCase()));
      const header = createEl("div", { class: "msg-header" });
      header.append(createEl("span", { class: "msg-author" }, m.author), createEl("span", { class: "msg-time" }, "Today at 12:0" + i));
      item.append(header, renderMessageText(m.text));
      for (const a of m.attachments ?? []) item.append(renderAttachment(a));
      item.append(renderUrlEmbeds(m.text));
      container.append(item);
    });
    `,
  );
}

/** Opens the emoji or the GIF picker above the composer's corner of the chat column. */
export async function mountPicker(page: Page, serviceHost: string, which: "emoji" | "gif"): Promise<void> {
  await runInPage(
    page,
    `
    import { createEl } from "@web/base/dom";
    import { createEmojiPicker } from "@web/chat/content/emoji-picker";
    import { createGifPicker } from "@web/chat/gifs/gif-search";
    import { setAttachmentHost } from "@web/chat/content/urls";
    ${CHAT_COLUMN}
    setAttachmentHost(${JSON.stringify(serviceHost)});
    chatColumn();
    const anchor = createEl("div", { "data-testid": "picker-anchor" });
    anchor.style.cssText = "position:absolute;right:24px;bottom:24px;width:40px;height:40px";
    document.querySelector(".chat-area")!.append(anchor);
    const w = window as unknown as { __e2ePicked: string[] };
    w.__e2ePicked = [];
    const options = { onSelect: (v: string) => w.__e2ePicked.push(v), onClose: () => w.__e2ePicked.push("closed") };
    const picker = ${which === "emoji" ? "createEmojiPicker(options)" : "createGifPicker(options)"};
    anchor.append(picker.element);
    `,
    { gifApiBase: `https://${serviceHost}/gif/v2`, gifApiKey: GIF_API_KEY },
  );
}
