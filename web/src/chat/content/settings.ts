// Build settings of the chat content: the GIF search service, the video site's
// hosts and the link-preview crawler's name. The build passes them in as
// __ZORVANE_BUILD__ (web/build.mjs); without it the defaults below hold.

export interface ContentSettings {
  /** Base URL of the GIF search service's v2 API. */
  gifApiBase: string;
  /** Its API key; empty: the search is not configured. */
  gifApiKey: string;
  /** The video site's main host, without the "www." form (which is accepted too). */
  videoHost: string;
  videoShortHost: string;
  videoImageHost: string;
  linkPreviewUserAgent: string;
}

export const DEFAULT_CONTENT_SETTINGS: Readonly<ContentSettings> = Object.freeze({
  gifApiBase: "https://tenor.googleapis.com/v2",
  gifApiKey: "",
  videoHost: "youtube.com",
  videoShortHost: "youtu.be",
  videoImageHost: "i.ytimg.com",
  linkPreviewUserAgent: "Mozilla/5.0 (compatible; ZorvaneLinkPreview/1.0)",
});

declare const __ZORVANE_BUILD__: Partial<ContentSettings> | undefined;

function fromBuild(): Partial<ContentSettings> {
  try {
    return typeof __ZORVANE_BUILD__ === "object" && __ZORVANE_BUILD__ ? __ZORVANE_BUILD__ : {};
  } catch {
    return {};
  }
}

export const contentSettings: Readonly<ContentSettings> = Object.freeze({
  ...DEFAULT_CONTENT_SETTINGS,
  ...fromBuild(),
});
