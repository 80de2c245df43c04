// The content renderers the message items use.
export { renderLinks, renderMessageText } from "../content/text";
export { renderAttachment, type Attachment as AttachmentLike } from "../content/attachments";
export { renderUrlEmbeds } from "../content/embeds";
