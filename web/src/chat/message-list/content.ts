// The content renderers the items use: message text, links, attachments, embeds.
// Plain fallbacks until the rich renderers are wired in here.
export interface AttachmentLike {
  id?: number | string;
  url?: string;
  filename?: string;
  mime?: string;
  size?: number;
}

export function renderMessageText(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  fragment.append(text);
  return fragment;
}

export function renderLinks(text: string): DocumentFragment {
  return renderMessageText(text);
}

export function renderAttachment(attachment: AttachmentLike): HTMLElement {
  const el = document.createElement("div");
  el.className = "msg-attachment";
  el.textContent = attachment.filename ?? "";
  return el;
}

export function renderUrlEmbeds(_text: string): DocumentFragment {
  return document.createDocumentFragment();
}
