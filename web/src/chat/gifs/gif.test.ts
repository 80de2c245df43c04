import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGifPicker, featuredGifs, GIF_NOT_CONFIGURED, searchGifs } from "./gif-search";
import { CleanupScope } from "../../base/cleanup";
import { GIF_AUTO_PAUSE_MS, isGifPlaying, observeMedia, pauseGifsWithWindow } from "../content/gif-playback";
import { clearAttachmentCaches } from "../content/image-cache";
import { DEFAULT_CONTENT_SETTINGS, type ContentSettings } from "../content/build-settings";
import { installFakeHttp, type FakeHttp } from "../../testing/test-http";

const settings: ContentSettings = {
  ...DEFAULT_CONTENT_SETTINGS,
  gifApiBase: "https://gifs.example/v2/",
  gifApiKey: "K3y_secret",
};
const gif = (id: string, formats: Record<string, { url?: string }>) => ({
  id,
  title: `t${id}`,
  media_formats: formats,
});
const answer = (results: unknown[]) => ({
  headers: { "content-type": "application/json" },
  body: JSON.stringify({ results }),
});

let http: FakeHttp;
beforeEach(() => {
  http = installFakeHttp();
});
afterEach(() => {
  http.shell.uninstall();
  clearAttachmentCaches();
  vi.useRealTimers();
});

describe("GIF search", () => {
  it("builds its URLs with the parameters in order, the query kept whole", async () => {
    const search = "https://gifs.example/v2/search?q=a%26key%3Dx&key=K3y_secret&limit=20&media_filter=gif%2Ctinygif";
    http.answer(
      search,
      answer([gif("1", { tinygif: { url: "https://m.example/1s.gif" }, gif: { url: "https://m.example/1.gif" } })]),
    );
    expect(await searchGifs("a&key=x", 20, settings)).toEqual([
      { id: "1", title: "t1", url: "https://m.example/1s.gif", fullUrl: "https://m.example/1.gif" },
    ]);
    const featured = "https://gifs.example/v2/featured?key=K3y_secret&limit=20&media_filter=gif%2Ctinygif";
    http.answer(
      featured,
      answer([
        gif("2", { tinygif: { url: "https://m.example/2s.gif" } }),
        gif("3", { gif: { url: "https://m.example/3.gif" }, tinygif: {} }),
        gif("4", { tinygif: { url: "https://m.example/4s.gif" }, gif: { url: "https://m.example/4.gif" } }),
      ]),
    );
    expect((await featuredGifs(20, settings)).map((g) => g.id)).toEqual(["4"]);
  });

  it("fails with the status, and never shows the key of a failing request", async () => {
    http.answer("https://gifs.example/v2/featured?key=K3y_secret&limit=20&media_filter=gif%2Ctinygif", { status: 503 });
    await expect(featuredGifs(20, settings)).rejects.toThrow("Tenor trending failed: 503 ");
    const failure = await searchGifs("cats", 20, settings).catch((e: Error) => e.message);
    expect(failure).toMatch(/^Tenor search failed: /);
    expect(failure).not.toContain("K3y_secret");
    await expect(searchGifs("x", 20, { ...settings, gifApiKey: "" })).rejects.toThrow(GIF_NOT_CONFIGURED);
  });
});

describe("GIF picker", () => {
  it("shows the featured GIFs, searches 300 ms after the last key, ignores a late older answer", async () => {
    // The previews' database work keeps its own (real) scheduling.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const held = new Map<string, (a: ReturnType<typeof answer>) => void>();
    const hold = (url: string) => http.answer(url, () => new Promise((r) => held.set(url, r)));
    const url = (path: string, q?: string) =>
      `https://gifs.example/v2/${path}?${q === undefined ? "" : `q=${q}&`}key=K3y_secret&limit=20&media_filter=gif%2Ctinygif`;
    hold(url("featured"));
    hold(url("search", "ca"));
    hold(url("search", "cats"));
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const picker = createGifPicker({ onSelect, onClose, settings });
    const area = () => picker.element.querySelector(".gp-grid-area")!;
    expect(area().textContent).toBe("Loading...");
    held.get(url("featured"))!(
      answer([gif("f", { tinygif: { url: "https://m.example/fs.gif" }, gif: { url: "https://m.example/f.gif" } })]),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(picker.element.querySelectorAll(".gp-item")).toHaveLength(1);

    const search = picker.element.querySelector<HTMLInputElement>(".gp-search")!;
    const type = async (text: string, ms: number) => {
      search.value = text;
      search.dispatchEvent(new Event("input"));
      await vi.advanceTimersByTimeAsync(ms);
    };
    await type("c", 100);
    await type("ca", 300);
    await type("cats", 300);
    expect(http.urls().filter((u) => u.includes("/search"))).toEqual([url("search", "ca"), url("search", "cats")]);
    held.get(url("search", "cats"))!(answer([]));
    await vi.advanceTimersByTimeAsync(0);
    expect(area().textContent).toBe("No GIFs found");
    held.get(url("search", "ca"))!(
      answer([gif("late", { tinygif: { url: "https://m.example/ls.gif" }, gif: { url: "https://m.example/l.gif" } })]),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(area().textContent).toBe("No GIFs found");

    await type("", 300);
    expect(http.urls().filter((u) => u.includes("/featured"))).toHaveLength(2);
    held.get(url("featured"))!(
      answer([gif("f", { tinygif: { url: "https://m.example/fs.gif" }, gif: { url: "https://m.example/f.gif" } })]),
    );
    await vi.advanceTimersByTimeAsync(0);
    picker.element.querySelector<HTMLElement>(".gp-item")!.click();
    expect(onSelect).toHaveBeenCalledWith("https://m.example/f.gif");
    expect(onClose).toHaveBeenCalledTimes(1);
    picker.destroy();
  });

  it("says plainly that the search is not configured without a key, offering no field and no attribution", async () => {
    const picker = createGifPicker({ onSelect: vi.fn(), onClose: vi.fn(), settings: { ...settings, gifApiKey: "" } });
    expect(picker.element.querySelector(".gp-empty")!.textContent).toBe(GIF_NOT_CONFIGURED);
    expect([picker.element.querySelector("input"), picker.element.querySelector(".gp-attribution")]).toEqual([
      null,
      null,
    ]);
    expect(http.urls().filter((u) => u.startsWith("https://gifs.example/"))).toEqual([]);
    // The panel itself takes the focus, so the keyboard is in it.
    document.body.append(picker.element);
    await new Promise((r) => requestAnimationFrame(r));
    expect(document.activeElement).toBe(picker.element);
    picker.element.remove();
    picker.destroy();
  });
});

describe("GIF playback control", () => {
  // The test document has no canvas drawing: a still is made as the engine would.
  const drawable = (works: boolean) => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
      () => (works ? ({ drawImage: () => undefined } as unknown as CanvasRenderingContext2D) : null) as never,
    );
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,STILL");
  };
  const setUp = (startFrozen: boolean) => {
    const wrapper = document.createElement("div");
    const image = document.createElement("img");
    image.src = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    wrapper.appendChild(image);
    document.body.appendChild(wrapper);
    observeMedia(image, image.src, wrapper, startFrozen);
    return { wrapper, image, button: wrapper.querySelector<HTMLButtonElement>(".gif-play-btn")! };
  };

  it("pauses by itself after 10 s, showing its still; the button plays it for another 10 s", async () => {
    vi.useFakeTimers();
    drawable(true);
    const { wrapper, image, button } = setUp(false);
    const animated = image.getAttribute("src");
    expect(isGifPlaying(image)).toBe(true);
    expect(button.classList.contains("playing")).toBe(true);
    await vi.advanceTimersByTimeAsync(GIF_AUTO_PAUSE_MS - 1);
    expect(isGifPlaying(image)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(isGifPlaying(image)).toBe(false);
    expect(wrapper.classList.contains("gif-paused")).toBe(true);
    expect(image.getAttribute("src")).toBe("data:image/png;base64,STILL");
    button.click();
    expect(isGifPlaying(image)).toBe(true);
    expect(image.getAttribute("src")).toBe(animated);
    await vi.advanceTimersByTimeAsync(GIF_AUTO_PAUSE_MS);
    expect(isGifPlaying(image)).toBe(false);
  });

  it("never shows as paused a GIF it cannot stop", () => {
    drawable(false);
    const { wrapper, image, button } = setUp(true);
    expect(isGifPlaying(image)).toBe(true);
    expect(wrapper.classList.contains("gif-paused")).toBe(false);
    expect(button.classList.contains("playing")).toBe(true);
    button.click();
    expect(isGifPlaying(image)).toBe(true);
    window.dispatchEvent(new Event("blur"));
    expect(isGifPlaying(image)).toBe(true);
    for (const gif of document.querySelectorAll("img")) gif.remove();
  });

  it("starts paused when asked, pauses everything when the window loses focus, and is put on once", () => {
    drawable(true);
    const owner = new CleanupScope();
    pauseGifsWithWindow(owner);
    const frozen = setUp(true);
    const playing = setUp(false);
    expect(isGifPlaying(frozen.image)).toBe(false);
    expect(frozen.button.getAttribute("aria-label")).toBe("Play/pause GIF");
    window.dispatchEvent(new Event("blur"));
    expect(isGifPlaying(playing.image)).toBe(false);
    observeMedia(playing.image, playing.image.src, playing.wrapper, false);
    expect(playing.wrapper.querySelectorAll(".gif-play-btn")).toHaveLength(1);
    owner.destroy();
  });
});
