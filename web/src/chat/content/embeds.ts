// One embed per distinct link of a message: a player card for a video link, the
// picture for an image link, a preview card from the page's Open Graph metadata
// for any other web link. Each kind can be switched off by preference.
import { httpFetch } from "../../link/http";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { getPref } from "../../presentation/prefs";
import { createEl } from "../../base/dom";
import { createLogger } from "../../base/logger";
import { observeMedia } from "./gif-playback";
import { loadAttachmentImage } from "./image-cache";
import { openLightbox } from "./lightbox";
import { contentSettings, type ContentSettings } from "./build-settings";
import { CODE_BLOCK_RE, INLINE_CODE_RE, URL_RE } from "./text";
import { isBlockedUrl, isHttpUrl } from "./urls";
import { OG_PARSE_CHARS, parseOgMeta, type OgMeta } from "./og-meta";

export { decodeEntities, OG_PARSE_CHARS, parseOgMeta, scanOgHead, type OgMeta } from "./og-meta";

export const OG_TIMEOUT_MS = 5000;
/** UTF-8 needs at most four bytes a character: the cut is never short of 50,000 characters. */
export const OG_MAX_BODY_BYTES = OG_PARSE_CHARS * 4;
export const OG_CACHE_LIMIT = 500;
export const IMAGE_HEIGHT_CACHE_LIMIT = 500;
export const VIDEO_TITLE_CACHE_LIMIT = 200;
export const DESCRIPTION_LIMIT = 200;
/** Embeds of one message at most: a message of many links makes no more cards and requests. */
export const MAX_EMBEDS = 5;
const IMAGE_EXTENSIONS = /\.(gif|png|jpg|jpeg|webp)$/;
const VIDEO_ID_RE = /^[A-Za-z0-9_-]{1,20}$/;

const ogLog = createLogger("embeds");
const mediaLog = createLogger("media");

const emptyMeta = (): OgMeta => ({ title: null, description: null, image: null, siteName: null });

// Insertion-ordered maps that drop their oldest entry when full.
function boundedSet<K, V>(map: Map<K, V>, limit: number, key: K, value: V): void {
  if (!map.has(key) && map.size >= limit) map.delete(map.keys().next().value as K);
  map.set(key, value);
}

// Each cache counts its clears: a fetch that began before one keeps nothing.
const og = { meta: new Map<string, OgMeta>(), pending: new Map<string, Promise<OgMeta>>(), generation: 0 };
const media = { imageHeights: new Map<string, number>(), videoTitles: new Map<string, string>(), generation: 0 };

export function clearEmbedCaches(): void {
  og.generation++;
  og.meta.clear();
  og.pending.clear();
}

export function clearMediaCaches(): void {
  media.generation++;
  media.imageHeights.clear();
  media.videoTitles.clear();
}

const cut = (url: string, n: number): string => (url.length > n ? url.slice(0, n) : url);

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// ---- Open Graph ----

function cacheOg(url: string, meta: OgMeta): void {
  boundedSet(og.meta, OG_CACHE_LIMIT, url, meta);
}

/** The page's metadata; the empty result on any failure. Never fails. */
export function fetchOgMeta(url: string, settings: ContentSettings = contentSettings): Promise<OgMeta> {
  const cached = og.meta.get(url);
  if (cached) return Promise.resolve(cached);
  const pending = og.pending.get(url);
  if (pending) return pending;
  if (isBlockedUrl(url)) {
    ogLog.debug("fetchOgMeta blocked (private host)", { url: cut(url, 100) });
    const meta = emptyMeta();
    cacheOg(url, meta);
    return Promise.resolve(meta);
  }
  const started = og.generation;
  const fetching = (async (): Promise<OgMeta> => {
    ogLog.debug("fetchOgMeta START", { url: cut(url, 100) });
    let meta = emptyMeta();
    const controller = new AbortController();
    // The timer covers the body too: the service answers with it in one step, capped.
    const timer = setTimeout(() => controller.abort(), OG_TIMEOUT_MS);
    try {
      const response = await httpFetch({
        url,
        headers: { "User-Agent": settings.linkPreviewUserAgent, Accept: "text/html" },
        maxBodyBytes: OG_MAX_BODY_BYTES,
        signal: controller.signal,
      });
      const ok = response.status >= 200 && response.status <= 299;
      if (ok && (response.headers["content-type"] ?? "").toLowerCase().includes("text/html")) {
        meta = parseOgMeta(response.text());
      }
    } catch {
      meta = emptyMeta();
    } finally {
      clearTimeout(timer);
    }
    if (og.generation !== started) return emptyMeta();
    cacheOg(url, meta);
    return meta;
  })();
  og.pending.set(url, fetching);
  void fetching.finally(() => {
    if (og.pending.get(url) === fetching) og.pending.delete(url);
  });
  return fetching;
}

// ---- Video links ----

/** The video id of a link to the video site, or null for any other link. */
export function videoIdOf(text: string, settings: ContentSettings = contentSettings): string | null {
  const url = parseUrl(text);
  if (!url || (url.protocol !== "https:" && url.protocol !== "http:")) return null;
  const host = url.hostname.toLowerCase();
  const main = settings.videoHost.toLowerCase();
  if (host === settings.videoShortHost.toLowerCase()) return url.pathname.slice(1) || null;
  if (host !== main && host !== `www.${main}`) return null;
  if (url.pathname === "/watch") return url.searchParams.get("v");
  for (const prefix of ["/embed/", "/shorts/"]) {
    if (url.pathname.startsWith(prefix)) return url.pathname.slice(prefix.length) || null;
  }
  return null;
}

const newWindowLink = (cls: string, href: string, text: string): HTMLAnchorElement =>
  createEl("a", { class: cls, href, target: "_blank", rel: "noopener noreferrer" }, text);

async function loadVideoTitle(id: string, title: HTMLElement, settings: ContentSettings): Promise<void> {
  const started = media.generation;
  const fallback = translate("media.youtube.title_fallback");
  const watch = `https://www.${settings.videoHost}/watch?v=${id}`;
  const endpoint = new URL(`https://www.${settings.videoHost}/oembed`);
  endpoint.searchParams.set("url", watch);
  endpoint.searchParams.set("format", "json");
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), OG_TIMEOUT_MS);
  let text = fallback;
  try {
    const response = await httpFetch({ url: endpoint.href, signal: controller.signal, maxBodyBytes: 65536 });
    if (response.status >= 200 && response.status <= 299) {
      const body = JSON.parse(response.text()) as { title?: unknown };
      if (typeof body.title === "string" && body.title !== "") text = body.title;
    }
  } catch {
    text = fallback;
  } finally {
    clearTimeout(timer);
  }
  if (media.generation !== started) {
    title.textContent = fallback;
    return;
  }
  boundedSet(media.videoTitles, VIDEO_TITLE_CACHE_LIMIT, id, text);
  title.textContent = text;
}

function renderVideoCard(url: string, id: string, settings: ContentSettings): HTMLElement {
  if (!VIDEO_ID_RE.test(id)) {
    const plain = createEl("div", { class: "msg-embed" });
    plain.appendChild(newWindowLink("msg-link", url, url));
    return plain;
  }
  const card = createEl("div", { class: "msg-embed msg-embed-youtube", "data-testid": "msg-embed-video" });
  const header = createEl("div", { class: "msg-embed-yt-header" });
  const cachedTitle = media.videoTitles.get(id);
  const title = newWindowLink("msg-embed-yt-title", url, cachedTitle ?? translate("media.youtube.title_loading"));
  header.append(createEl("div", { class: "msg-embed-host" }, "YouTube"), title);
  const player = createEl("div", { class: "msg-embed-yt-player" });
  const thumb = createEl("img", {
    class: "msg-embed-thumb",
    src: `https://${settings.videoImageHost}/vi/${id}/mqdefault.jpg`,
    alt: translate("media.youtube.alt"),
    loading: "lazy",
  });
  const play = createEl("div", { class: "msg-embed-play" });
  play.appendChild(createIcon("play", 24));
  player.append(thumb, play);
  player.addEventListener(
    "click",
    () => {
      const frame = createEl("iframe", {
        class: "msg-embed-iframe",
        src: `https://www.${settings.videoHost}/embed/${id}?autoplay=1`,
        allow: "autoplay; encrypted-media",
        allowfullscreen: "",
      });
      player.replaceChildren(frame);
    },
    { once: true },
  );
  card.append(header, player);
  if (cachedTitle === undefined) void loadVideoTitle(id, title, settings);
  return card;
}

// ---- Inline images ----

function isGifUrl(url: string): boolean {
  return (parseUrl(url)?.pathname.toLowerCase() ?? "").endsWith(".gif");
}

function renderInlineImage(url: string): HTMLElement {
  const block = createEl("div", { class: "msg-image", "data-testid": "msg-embed-image" });
  block.style.maxWidth = "400px";
  block.style.minHeight = `${media.imageHeights.get(url) ?? 200}px`;
  const image = createEl("img", { alt: translate("media.image_alt") });
  Object.assign(image.style, { maxWidth: "100%", maxHeight: "350px", borderRadius: "4px", cursor: "pointer" });
  const gif = isGifUrl(url);
  image.addEventListener("load", () => {
    mediaLog.info("Image loaded", { url: cut(url, 80), naturalW: image.naturalWidth, naturalH: image.naturalHeight });
    block.style.minHeight = "";
    const height = block.getBoundingClientRect().height;
    if (height > 0) {
      boundedSet(media.imageHeights, IMAGE_HEIGHT_CACHE_LIMIT, url, height);
      mediaLog.debug("Image height cached", { url: cut(url, 80), height });
    }
    if (gif) {
      const startFrozen = !getPref("animateGifs");
      mediaLog.debug("Calling observeMedia for GIF", { url: cut(url, 80) });
      observeMedia(image, image.src, block, startFrozen);
      mediaLog.debug("observeMedia complete", { startFrozen });
    }
  });
  let broken = false;
  const failed = (): void => {
    mediaLog.error("Image failed to load", { url: cut(url, 80) });
    block.style.minHeight = "";
    broken = true;
  };
  // Through the image cache (and so the address rule), never straight from the host.
  const load = (retry: boolean): void =>
    void loadAttachmentImage(url, { retry }).then((dataUrl) => {
      if (dataUrl) image.src = dataUrl;
      else failed();
    });
  image.addEventListener("error", failed);
  // A picture that failed is asked again on a click, not at every render.
  image.addEventListener("click", () => {
    if (!broken) return openLightbox(image.src, "Image");
    broken = false;
    load(true);
  });
  block.appendChild(image);
  load(false);
  return block;
}

// ---- Preview cards ----

function fillCard(card: HTMLElement, url: string, hostName: string, meta: OgMeta): void {
  const host = card.querySelector<HTMLElement>(".msg-embed-host")!;
  const title = card.querySelector<HTMLElement>(".msg-embed-link-title")!;
  const desc = card.querySelector<HTMLElement>(".msg-embed-link-desc")!;
  const imageBox = card.querySelector<HTMLElement>(".msg-embed-link-image")!;
  title.textContent = meta.title || hostName;
  if (meta.siteName) host.textContent = meta.siteName;
  if (meta.description) {
    const d = meta.description;
    desc.textContent = d.length > DESCRIPTION_LIMIT ? `${d.slice(0, DESCRIPTION_LIMIT - 3)}...` : d;
    desc.style.display = "";
  } else {
    desc.style.display = "none";
  }
  if (!meta.image) return;
  let imageUrl = meta.image;
  if (imageUrl.startsWith("/")) {
    const page = parseUrl(url);
    if (!page) return;
    imageUrl = new URL(imageUrl, page.origin).href;
  }
  if (!isHttpUrl(imageUrl) || isBlockedUrl(imageUrl)) return;
  const image = createEl("img", { class: "msg-embed-link-img", alt: meta.title ?? "", loading: "lazy" });
  image.addEventListener("error", () => (imageBox.style.display = "none"));
  if (isGifUrl(imageUrl)) {
    image.addEventListener("load", () => observeMedia(image, image.src, imageBox, false), { once: true });
  }
  void loadAttachmentImage(imageUrl).then((dataUrl) => {
    if (!dataUrl) return;
    image.src = dataUrl;
    imageBox.replaceChildren(image);
    imageBox.style.display = "";
  });
}

function renderPreviewCard(url: string): HTMLElement {
  const parsed = parseUrl(url);
  const hostName = parsed ? parsed.hostname : url;
  const card = createEl("div", { class: "msg-embed msg-embed-link", "data-testid": "msg-embed-link" });
  const content = createEl("div", { class: "msg-embed-link-content" });
  content.append(
    createEl("div", { class: "msg-embed-host" }, hostName),
    newWindowLink("msg-embed-link-title", url, hostName),
    createEl("div", { class: "msg-embed-link-desc" }),
  );
  const imageBox = createEl("div", { class: "msg-embed-link-image" });
  imageBox.style.display = "none";
  card.append(content, imageBox);
  const cached = og.meta.get(url);
  if (cached) fillCard(card, url, hostName, cached);
  else void fetchOgMeta(url).then((meta) => fillCard(card, url, hostName, meta));
  return card;
}

// ---- Choosing ----

/** The links of a text that may get embeds: outside code, in order, each once. */
export function embedCandidates(text: string): string[] {
  const outsideCode = text
    .replace(new RegExp(CODE_BLOCK_RE.source, "g"), " ")
    .replace(new RegExp(INLINE_CODE_RE.source, "g"), " ");
  return [...outsideCode.matchAll(new RegExp(URL_RE.source, "g"))].map((m) => m[0]);
}

export function renderUrlEmbeds(text: string, settings: ContentSettings = contentSettings): DocumentFragment {
  const out = document.createDocumentFragment();
  const urls = embedCandidates(text);
  mediaLog.debug("renderUrlEmbeds", { urlCount: urls.length, urls: urls.map((u) => cut(u, 80)) });
  const showEmbeds = getPref("showEmbeds");
  const inlineMedia = getPref("inlineMedia");
  const showLinkPreviews = getPref("showLinkPreviews");
  const seen = new Set<string>();
  for (const url of urls) {
    if (out.childNodes.length >= MAX_EMBEDS) break;
    if (seen.has(url)) continue;
    seen.add(url);
    const videoId = videoIdOf(url, settings);
    if (videoId !== null) {
      if (showEmbeds) out.appendChild(renderVideoCard(url, videoId, settings));
      continue;
    }
    const path = parseUrl(url)?.pathname.toLowerCase() ?? null;
    const isDirect = path !== null && IMAGE_EXTENSIONS.test(path);
    const isSafe = isHttpUrl(url);
    mediaLog.debug("URL classification", { url: cut(url, 80), isDirect, isSafe, isGif: isGifUrl(url) });
    if (isDirect && isSafe) {
      if (inlineMedia) out.appendChild(renderInlineImage(url));
    } else if (isSafe && showLinkPreviews) {
      mediaLog.debug("Falling through to generic link preview", { url: cut(url, 80) });
      out.appendChild(renderPreviewCard(url));
    }
  }
  mediaLog.debug("renderUrlEmbeds complete");
  return out;
}
