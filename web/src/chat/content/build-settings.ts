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

// A JSON text, not an object: with code splitting, an object define becomes a chunk of its own.
declare const __ZORVANE_BUILD__: string | undefined;

function fromBuild(): Partial<ContentSettings> {
  try {
    const parsed: unknown = typeof __ZORVANE_BUILD__ === "string" ? JSON.parse(__ZORVANE_BUILD__) : {};
    return parsed && typeof parsed === "object" ? (parsed as Partial<ContentSettings>) : {};
  } catch {
    return {};
  }
}

export const contentSettings: Readonly<ContentSettings> = Object.freeze({
  ...DEFAULT_CONTENT_SETTINGS,
  ...fromBuild(),
});
