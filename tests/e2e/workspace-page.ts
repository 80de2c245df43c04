// Signs in to the service stand-in through the real client's connect page, so
// the main page shown is the one the client's own start-up builds and wires.
import type { Page } from "puppeteer-core";
import { waitFor } from "./harness";
import { callInPage, runInPage } from "./page-modules";
import { connectPageReady, fillAndSubmit } from "./sign-in-page";

const INSTALL = `
import { applyBuiltinTheme } from "@web/presentation/themes";
(window as any).__e2eWorkspace = { theme: (id) => applyBuiltinTheme(id) };
`;

/** The client must have been started with the stand-in as its service host. */
export async function signInToWorkspace(page: Page, username: string, password: string): Promise<boolean> {
  await connectPageReady(page);
  await fillAndSubmit(page, username, password, false);
  await page.waitForSelector('[data-testid="main-page"]', { timeout: 30_000 });
  await waitFor("the channels", async () => ((await page.$(".channel-sidebar .channel-item")) ? true : undefined));
  await runInPage(page, INSTALL);
  return true;
}

/** Lets `setTheme` work on a main page reached some other way than `signInToWorkspace`. */
export function installWorkspaceHelpers(page: Page): Promise<void> {
  return runInPage(page, INSTALL);
}

export function setTheme(page: Page, id: string): Promise<void> {
  return callInPage<void>(page, "__e2eWorkspace", "theme", id);
}

// A second main page beside the client's own, over clients of its own and video
// tracks without a media session: painted canvases stand in for cameras and screens.
const VIDEO_INSTALL = `
import { applyBuiltinTheme } from "@web/presentation/themes";
import { createMainPage } from "@web/workspace/main-page/main-page";
import { createFakeVideoTracks } from "@web/testing/fake-video-tracks";
import { signedInStateArrived, signInClients } from "./in-page/sign-in";

const fake = createFakeVideoTracks();
const streams = new Map<string, MediaStream>();
function painted(key: string): MediaStream {
  let stream = streams.get(key);
  if (stream) return stream;
  const canvas = document.createElement("canvas");
  canvas.width = 640;
  canvas.height = 360;
  const g = canvas.getContext("2d")!;
  const hue = [...key].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 0);
  const draw = () => {
    g.fillStyle = "hsl(" + hue + ", 45%, 35%)";
    g.fillRect(0, 0, 640, 360);
    g.fillStyle = "#fff";
    g.font = "bold 44px sans-serif";
    g.fillText(key, 40, 170);
    g.font = "28px monospace";
    g.fillText(new Date().toISOString().slice(11, 21), 40, 230);
  };
  draw();
  setInterval(draw, 100);
  stream = canvas.captureStream(10);
  streams.set(key, stream);
  return stream;
}
const show = (video: HTMLVideoElement, key: string, detach: (() => void) | null) => {
  if (!detach) return null;
  video.srcObject = painted(key);
  void video.play().catch(() => undefined);
  return () => {
    detach();
    video.srcObject = null;
  };
};
const tracks = {
  ...fake,
  attach: (userId: number, kind: "camera" | "screenshare", video: HTMLVideoElement) =>
    show(video, kind + " " + userId, fake.attach(userId, kind, video)),
  attachLocal: (kind: "camera" | "screenshare", video: HTMLVideoElement) =>
    show(video, "own " + kind, fake.attachLocal(kind, video)),
};
const volumes = new Map<number, number>();
const muted = new Set<number>();
const audio = {
  getUserVolume: (id: number) => volumes.get(id) ?? 100,
  setUserVolume: (id: number, v: number) => void volumes.set(id, v),
  getUserMuted: (id: number) => muted.has(id),
  setUserMuted: (id: number, m: boolean) => void (m ? muted.add(id) : muted.delete(id)),
  muteScreenshareAudio: () => undefined,
};

(window as any).__e2eVideo = {
  tracks: fake,
  async mount(host: string, username: string, password: string) {
    const { api, ws } = await signInClients(host, username, password);
    document.getElementById("app")!.style.display = "none";
    const box = document.createElement("div");
    box.id = "video-workspace";
    document.body.appendChild(box);
    applyBuiltinTheme("dark");
    createMainPage({ ws, api, video: { tracks, audio } }).mount(box);
    return signedInStateArrived();
  },
};
`;

/** Hides the client's own main page and shows one whose video tracks the test adds and removes. */
export async function mountFakeVideoWorkspace(
  page: Page,
  host: string,
  username: string,
  password: string,
): Promise<boolean> {
  await runInPage(page, VIDEO_INSTALL);
  return callInPage<boolean>(page, "__e2eVideo", "mount", host, username, password);
}

/** Adds or removes a fake track of the second main page. */
export function setFakeTrack(page: Page, userId: number, kind: "camera" | "screenshare", on: boolean): Promise<void> {
  return page.evaluate(
    (id, k, add) => {
      const fake = (
        window as unknown as {
          __e2eVideo: { tracks: { add(id: number, kind: string): void; remove(id: number, kind: string): void } };
        }
      ).__e2eVideo.tracks;
      if (add) fake.add(id, k);
      else fake.remove(id, k);
    },
    userId,
    kind,
    on,
  );
}
