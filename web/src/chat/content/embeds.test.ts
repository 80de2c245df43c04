import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPref } from "../../presentation/prefs";
import { clearAttachmentCaches } from "./image-cache";
import {
  MAX_EMBEDS,
  clearEmbedCaches,
  clearMediaCaches,
  decodeEntities,
  fetchOgMeta,
  scanOgHead,
  parseOgMeta,
  renderUrlEmbeds,
  videoIdOf,
} from "./embeds";
import { DEFAULT_CONTENT_SETTINGS } from "./build-settings";
import { setAttachmentHost } from "./urls";
import { installFakeHttp, settle, type FakeHttp } from "../../testing/test-http";

let http: FakeHttp;
beforeEach(() => {
  http = installFakeHttp();
});
afterEach(() => {
  http.shell.uninstall();
  clearEmbedCaches();
  clearMediaCaches();
  clearAttachmentCaches();
  setAttachmentHost(null);
  vi.useRealTimers();
});

const mount = (text: string): HTMLElement => {
  const host = document.createElement("div");
  host.appendChild(renderUrlEmbeds(text));
  document.body.appendChild(host);
  return host;
};
const kinds = (host: HTMLElement): string[] =>
  [...host.children].map((c) => c.getAttribute("data-testid") ?? c.className);

describe("video links", () => {
  it.each([
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1", "dQw4w9WgXcQ"],
    ["https://youtube.com/watch?v=abc", "abc"],
    ["https://youtube.com/watch", null],
    ["https://youtube.com/watch/x?v=abc", null],
    ["https://youtu.be/abc_-1", "abc_-1"],
    ["https://youtu.be/", null],
    ["https://www.youtube.com/embed/xyz", "xyz"],
    ["https://www.youtube.com/shorts/s1", "s1"],
    ["https://www.youtube.com/shorts/", null],
    ["https://m.youtube.com/watch?v=abc", null],
    ["https://youtube.com.evil/watch?v=abc", null],
    ["not a url", null],
  ])("%s has the id %s", (url, id) => {
    expect(videoIdOf(url, DEFAULT_CONTENT_SETTINGS)).toBe(id);
  });

  it("gives a player card with the fetched title, and a plain link for an id that is not one", async () => {
    http.answer("https://www.youtube.com/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc&format=json", {
      body: JSON.stringify({ title: "A <b>song</b>" }),
    });
    const host = mount(`https://youtu.be/abc and https://youtu.be/${"a".repeat(21)}`);
    expect(kinds(host)).toEqual(["msg-embed-video", "msg-embed"]);
    const title = host.querySelector(".msg-embed-yt-title")!;
    expect(title.textContent).toBe("Loading...");
    await settle();
    expect(title.textContent).toBe("A <b>song</b>");
    expect(host.querySelector(".msg-embed-thumb")!.getAttribute("src")).toBe(
      "https://i.ytimg.com/vi/abc/mqdefault.jpg",
    );

    host.querySelector<HTMLElement>(".msg-embed-yt-player")!.click();
    const frame = host.querySelector("iframe")!;
    expect(frame.getAttribute("src")).toBe("https://www.youtube.com/embed/abc?autoplay=1");
    expect(frame.getAttribute("allow")).toBe("autoplay; encrypted-media");

    // The title is cached: a re-render asks nothing.
    const again = mount("https://youtu.be/abc");
    expect(again.querySelector(".msg-embed-yt-title")!.textContent).toBe("A <b>song</b>");
    expect(http.requests).toHaveLength(1);
  });
});

describe("choosing embeds", () => {
  it("gives at most five embeds to a message of many links", () => {
    const text = Array.from({ length: 200 }, (_, i) => `https://l${i}.example/`).join(" ");
    expect(kinds(mount(text))).toHaveLength(MAX_EMBEDS);
    expect(MAX_EMBEDS).toBe(5);
    expect(http.requests.length).toBeLessThanOrEqual(MAX_EMBEDS);
  });

  it("gives one embed per distinct link outside code, each kind switchable", () => {
    http.answer("https://a.example/", { headers: { "content-type": "text/html" }, body: "<title>A</title>" });
    const text =
      "https://a.example/ https://a.example/ `https://b.example/` ```\nhttps://c.example/\n``` https://i.example/p.PNG https://youtu.be/v1";
    expect(kinds(mount(text))).toEqual(["msg-embed-link", "msg-embed-image", "msg-embed-video"]);
    setPref("showEmbeds", false);
    expect(kinds(mount(text))).toEqual(["msg-embed-link", "msg-embed-image"]);
    setPref("inlineMedia", false);
    expect(kinds(mount(text))).toEqual(["msg-embed-link"]);
    setPref("showLinkPreviews", false);
    expect(kinds(mount(text))).toEqual([]);
  });

  it("fills a preview card from the page's metadata: the cut description, the site name, no image from a private host", async () => {
    const description = "d".repeat(250);
    http.answer("https://news.example/story", {
      headers: { "content-type": "text/html; charset=utf-8" },
      body: `<meta property="og:title" content="Big &amp; Bold"><meta content="${description}" name="og:description">
             <meta property="og:site_name" content="News"><meta property="og:image" content="https://10.0.0.1/i.png">`,
    });
    const host = mount("https://news.example/story");
    expect(host.querySelector(".msg-embed-link-title")!.textContent).toBe("news.example");
    await settle();
    expect(host.querySelector(".msg-embed-link-title")!.textContent).toBe("Big & Bold");
    expect(host.querySelector(".msg-embed-host")!.textContent).toBe("News");
    expect(host.querySelector(".msg-embed-link-desc")!.textContent).toBe("d".repeat(197) + "...");
    expect(host.querySelector(".msg-embed-link-img")).toBeNull();
    expect(http.urls()).toEqual(["https://news.example/story"]);
    const request = http.requests[0];
    expect(request.headers).toEqual({
      "User-Agent": DEFAULT_CONTENT_SETTINGS.linkPreviewUserAgent,
      Accept: "text/html",
    });
    expect(request.maxBodyBytes).toBe(200_000);
    expect(request.pinned).toBe(false);
  });

  it("loads an inline image through the image cache as a data URL", async () => {
    http.answer("https://i.example/p.png", {
      headers: { "content-type": "image/png" },
      body: new Uint8Array([1, 2, 3]),
    });
    const host = mount("https://i.example/p.png https://127.0.0.1/q.png");
    const [ok, blocked] = [...host.querySelectorAll("img")];
    await vi.waitFor(() => expect(ok.getAttribute("src")).toBe("data:image/png;base64,AQID"));
    expect(blocked.getAttribute("src")).toBeNull();
    expect(http.urls()).toContain("https://i.example/p.png");
    expect(http.urls()).not.toContain("https://127.0.0.1/q.png");
  });
});

describe("fetchOgMeta", () => {
  const empty = { title: null, description: null, image: null, siteName: null };

  it("gives the empty result for a page that is not HTML, and for a blocked host without asking", async () => {
    http.answer("https://api.example/x", { headers: { "content-type": "application/json" }, body: "{}" });
    expect(await fetchOgMeta("https://api.example/x")).toEqual(empty);
    for (const url of [
      "https://10.0.0.8/",
      "https://localhost/",
      "https://[::1]/",
      "https://192.168.1.1/",
      "https://169.254.0.1/",
    ]) {
      expect(await fetchOgMeta(url)).toEqual(empty);
    }
    expect(http.urls()).toEqual(["https://api.example/x"]);
  });

  it("shares one fetch between callers and caches the answer", async () => {
    let calls = 0;
    http.answer("https://s.example/", () => {
      calls++;
      return { headers: { "content-type": "text/html" }, body: "<title> Shared </title>" };
    });
    const [a, b] = await Promise.all([fetchOgMeta("https://s.example/"), fetchOgMeta("https://s.example/")]);
    expect(a).toEqual({ ...empty, title: "Shared" });
    expect(b).toBe(a);
    expect(await fetchOgMeta("https://s.example/")).toBe(a);
    expect(calls).toBe(1);
  });

  it("caches nothing when the caches are cleared during the fetch", async () => {
    let release!: () => void;
    http.answer(
      "https://slow.example/",
      () =>
        new Promise((r) => (release = () => r({ headers: { "content-type": "text/html" }, body: "<title>T</title>" }))),
    );
    const pending = fetchOgMeta("https://slow.example/");
    await settle();
    clearEmbedCaches();
    release();
    expect(await pending).toEqual(empty);
    http.answer("https://slow.example/", { headers: { "content-type": "text/html" }, body: "<title>Fresh</title>" });
    expect((await fetchOgMeta("https://slow.example/")).title).toBe("Fresh");
  });

  it("gives up after 5 s, the body read included", async () => {
    vi.useFakeTimers();
    http.answer("https://hang.example/", () => new Promise(() => undefined));
    const pending = fetchOgMeta("https://hang.example/");
    await vi.advanceTimersByTimeAsync(4999);
    let done = false;
    void pending.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual(empty);
    expect(http.shell.calls.some((c) => c.cmd === "plugin:http|fetch_cancel")).toBe(true);
  });

  it("parses the head: either attribute order, quotes of both kinds, the title element as fallback", () => {
    expect(
      parseOgMeta(
        `<META NAME='description' CONTENT='plain desc'><title>Page &#8211; One</title><meta content="img" property="og:image">`,
      ),
    ).toEqual({ title: "Page – One", description: "plain desc", image: "img", siteName: null });
    expect(parseOgMeta("x".repeat(50_000) + '<meta property="og:title" content="late">').title).toBeNull();
    expect(decodeEntities("&lt;b&gt; &#x1F600; &bogus; &#0;")).toBe("<b> 😀 &bogus; &#0;");
    // An apostrophe inside double quotes is part of the value, and the other way round.
    expect(
      parseOgMeta(
        `<meta property="og:description" content="the island's light"><meta name='og:title' content='say "hi"'>`,
      ),
    ).toMatchObject({
      description: "the island's light",
      title: 'say "hi"',
    });
  });

  const hostile: [string, (kb: number) => string][] = [
    ["many meta starts with open quotes", (kb) => "<meta content='".repeat((kb * 1000) / 15)],
    ["many tag starts", (kb) => "<".repeat(kb * 1000)],
    ["an unclosed double quote", (kb) => '<meta property="og:title" content="' + "a".repeat(kb * 1000)],
    ["one tag of many attributes", (kb) => "<meta " + "a=b ".repeat(kb * 250) + 'property="og:title" content="t">'],
    ["meta and title starts interleaved", (kb) => "<meta name=<title>".repeat((kb * 1000) / 18)],
  ];
  it.each(hostile)("parses a hostile head in one pass: %s", (_n, make) => {
    const work = (kb: number): number => {
      const head = make(kb);
      const { steps } = scanOgHead(head);
      expect(steps).toBeLessThanOrEqual(head.length);
      return steps;
    };
    const small = work(10);
    const large = work(50);
    // Linear: five times the text is at most five times the work (and a little).
    expect(large).toBeLessThanOrEqual(5 * small + 64);
  });

  it("asks the service host pinned, though it is on loopback", async () => {
    setAttachmentHost("localhost:8443");
    http.answer("https://localhost:8443/og", { headers: { "content-type": "text/html" }, body: "<title>Here</title>" });
    expect((await fetchOgMeta("https://localhost:8443/og")).title).toBe("Here");
    expect(http.requests[0].pinned).toBe(true);
  });
});
