// GIF search and the GIF picker. Requests go through the shell's HTTP service,
// like every other request of the client, so the address rule and the service
// host's certificate rule hold for them too; their URLs carry the API key and
// are never logged or shown.
import { translate } from "../../presentation/i18n";
import { httpFetch } from "../../link/http";
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { loadAttachmentImage } from "../content/image-cache";
import { contentSettings, type ContentSettings } from "../content/build-settings";
import { errorText } from "../../base/error-text";

export interface GifResult {
  id: string;
  title: string;
  /** The small preview. */
  url: string;
  /** The full GIF. */
  fullUrl: string;
}

export const GIF_PAGE_SIZE = 20;
export const GIF_SEARCH_DELAY_MS = 300;
export const GIF_NOT_CONFIGURED = "GIF search is not configured";

type MediaFormat = { url?: unknown } | undefined;
interface WireGif {
  id?: unknown;
  title?: unknown;
  content_description?: unknown;
  media_formats?: { tinygif?: MediaFormat; gif?: MediaFormat };
}

function requestUrl(settings: ContentSettings, path: "search" | "featured", params: [string, string][]): string {
  const query = new URLSearchParams(params);
  return `${settings.gifApiBase.replace(/\/+$/, "")}/${path}?${query.toString()}`;
}

function toResults(body: unknown): GifResult[] {
  const results = (body as { results?: unknown } | null)?.results;
  if (!Array.isArray(results)) return [];
  const out: GifResult[] = [];
  for (const entry of results as WireGif[]) {
    const tiny = entry?.media_formats?.tinygif?.url;
    const full = entry?.media_formats?.gif?.url;
    if (typeof tiny !== "string" || typeof full !== "string") continue;
    out.push({
      id: String(entry.id ?? ""),
      title: typeof entry.title === "string" ? entry.title : "",
      url: tiny,
      fullUrl: full,
    });
  }
  return out;
}

async function request(settings: ContentSettings, url: string, failure: string): Promise<GifResult[]> {
  if (!settings.gifApiKey) throw new Error(GIF_NOT_CONFIGURED);
  let response;
  try {
    response = await httpFetch({ url, headers: { Accept: "application/json" } });
  } catch (e) {
    // The service's error text names the URL, and with it the key.
    const text = errorText(e);
    throw new Error(`${failure}: ${text.split(url).join("(request)").split(settings.gifApiKey).join("(key)")}`);
  }
  if (response.status < 200 || response.status > 299)
    throw new Error(`${failure}: ${response.status} ${response.statusText}`);
  let body: unknown;
  try {
    body = JSON.parse(response.text());
  } catch {
    throw new Error(`${failure}: the answer is not JSON`);
  }
  return toResults(body);
}

export function searchGifs(
  query: string,
  limit = GIF_PAGE_SIZE,
  settings: ContentSettings = contentSettings,
): Promise<GifResult[]> {
  const url = requestUrl(settings, "search", [
    ["q", query],
    ["key", settings.gifApiKey],
    ["limit", String(limit)],
    ["media_filter", "gif,tinygif"],
  ]);
  return request(settings, url, "Tenor search failed");
}

export function featuredGifs(limit = GIF_PAGE_SIZE, settings: ContentSettings = contentSettings): Promise<GifResult[]> {
  const url = requestUrl(settings, "featured", [
    ["key", settings.gifApiKey],
    ["limit", String(limit)],
    ["media_filter", "gif,tinygif"],
  ]);
  return request(settings, url, "Tenor trending failed");
}

/** Whoever shows the picker closes it (Escape, a click outside); a pick asks for it too. */
export interface GifPickerOptions {
  onSelect(fullUrl: string): void;
  onClose(): void;
  settings?: ContentSettings;
}

export interface GifPicker {
  element: HTMLElement;
  destroy(): void;
}

/** Without a key there is nothing to search: a small panel says so, with no field to type into. */
function unconfiguredPicker(): GifPicker {
  const element = createEl("div", {
    class: "gif-picker open gif-picker--unconfigured",
    "data-testid": "gif-picker",
    tabindex: "-1",
  });
  element.append(createEl("div", { class: "gp-empty" }, translate("gif.not_configured")));
  // Nothing in it takes the focus: the panel does, so Escape and Tab act from it.
  const frame = requestAnimationFrame(() => element.focus());
  return { element, destroy: () => cancelAnimationFrame(frame) };
}

export function createGifPicker({ onSelect, onClose, settings = contentSettings }: GifPickerOptions): GifPicker {
  if (!settings.gifApiKey) return unconfiguredPicker();
  const scope = new CleanupScope();
  const { signal } = scope;
  const element = createEl("div", { class: "gif-picker open", "data-testid": "gif-picker" });
  const header = createEl("div", { class: "gp-header" });
  const search = createEl("input", { class: "gp-search", type: "text", placeholder: "Search Tenor" });
  header.append(search, createEl("div", { class: "gp-attribution" }, "Powered by Tenor"));
  const area = createEl("div", { class: "gp-grid-area" });
  element.append(header, area);

  let latest = 0;
  const showResults = (results: GifResult[]): void => {
    if (results.length === 0) {
      area.replaceChildren(createEl("div", { class: "gp-empty" }, "No GIFs found"));
      return;
    }
    const grid = createEl("div", { class: "gp-grid" });
    for (const gif of results) {
      const item = createEl("div", {
        class: "gp-item",
        "data-testid": "gif-item",
        role: "button",
        "aria-label": gif.title || "GIF",
      });
      const image = createEl("img", { class: "gp-img", alt: gif.title || "GIF", loading: "lazy" });
      void loadAttachmentImage(gif.url).then((dataUrl) => {
        if (dataUrl && !signal.aborted) image.src = dataUrl;
      });
      item.appendChild(image);
      item.addEventListener(
        "click",
        () => {
          onSelect(gif.fullUrl);
          onClose();
        },
        { signal },
      );
      grid.appendChild(item);
    }
    area.replaceChildren(grid);
  };

  const load = (text: string): void => {
    const mine = ++latest;
    area.replaceChildren(createEl("div", { class: "gp-loading" }, "Loading..."));
    const answer = text ? searchGifs(text, GIF_PAGE_SIZE, settings) : featuredGifs(GIF_PAGE_SIZE, settings);
    answer.then(
      (results) => {
        if (mine === latest && !signal.aborted) showResults(results);
      },
      (error: unknown) => {
        if (mine !== latest || signal.aborted) return;
        const message = errorText(error, "Failed to load GIFs");
        area.replaceChildren(createEl("div", { class: "gp-empty" }, message));
      },
    );
  };

  const searchSoon = scope.restartableTimer(() => load(search.value.trim()), GIF_SEARCH_DELAY_MS);
  search.addEventListener("input", () => searchSoon.schedule(), { signal });
  load("");
  scope.onFrame(() => search.focus());
  return { element, destroy: () => scope.destroy() };
}
