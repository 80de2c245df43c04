// The chat feature as the workspace sees it: the controllers a channel view is
// built from, the header and switcher of the main page, and the caches the
// advanced pane clears.
export { createChannelController, type ChannelController } from "./channel/channel-controller";
export { createChatHeader, type ChatHeaderRefs, type FocusReturn } from "./channel/chat-header";
export { clearEmbedCaches, clearMediaCaches } from "./content/embeds";
export { clearAttachmentCaches, IMAGE_DB_NAME } from "./content/image-cache";
export { createReactionController, type ReactionController } from "./content/reactions";
export { closeLightbox } from "./content/lightbox";
export { setAttachmentHost } from "./content/urls";
export { createMessageController } from "./messages/message-controller";
export { createPendingDeleteManager } from "./messages/pending-delete";
export { createQuickSwitcherController } from "./panels/channel-switcher";
export { createInvitesController } from "./panels/invites-panel";
export { createPinnedController } from "./panels/pinned-panel";
export { createSearchController, type SearchResult } from "./panels/search-panel";
