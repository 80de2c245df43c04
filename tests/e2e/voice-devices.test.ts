// The chosen microphone, speakers and camera across runs, on a sound server of the
// test's own with real devices (the cameras: the engine's fake ones): the engine
// names them, and gives each a new id in every run of the client. What the user
// chose in one run is what the next run captures from and plays on; a chosen device
// that is gone is said so in the pane.
import type { Page } from "puppeteer-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchParticipants, type Participants } from "../service/src/media/browser-participants";
import { startMediaServer, type MediaServer } from "../service/src/media/server";
import { startService, type RunningService } from "../service/src/service";
import { launchClient, removeHome, waitFor, type Client } from "./harness";
import { startSoundServer, type SoundServer } from "./loopback-speakers";
import { saveScreenshot } from "./presentation-helpers";
import { aliceJoins, closeSettings, openVoiceSettings, voiceStatus } from "./voice-page";
import { setTheme, signInToWorkspace } from "./workspace-page";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const MIC = "Headset-Microphone";
const SPEAKERS = "Headset";

let media: MediaServer;
let service: RunningService;
let sound: SoundServer;
let participants: Participants;
let client: Client | undefined;
let home: string;

const lounge = () => [...service.control.data.channels.values()].find((c) => c.name === "Lounge")!.id;

/** The client on the sound server's devices, or with `cameras` fake cameras (and fake audio). */
async function startClient(cameras = 0): Promise<Client> {
  const fake = cameras > 0 ? ` --use-fake-device-for-media-stream=device-count=${cameras}` : "";
  const c = await launchClient({
    home,
    env: {
      ...sound.env,
      ZORVANE_SERVICE_HOST: `localhost:${service.port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu${fake}`,
    },
  });
  if (!(await c.withOutput(() => signInToWorkspace(c.page, "demo", service.demoPassword!))))
    throw new Error("demo not signed in");
  return c;
}

/** The text of the chosen entry of a device list, once the list holds named devices. */
function chosenEntry(page: Page, testid: string): Promise<string> {
  return waitFor(`the named entries of ${testid}`, () =>
    page.$eval(`[data-testid="${testid}"]`, (s) => {
      const select = s as HTMLSelectElement;
      return select.options.length > 1 ? (select.selectedOptions[0]?.textContent ?? "") : undefined;
    }),
  );
}

async function choose(page: Page, testid: string, label: string): Promise<void> {
  const value = await waitFor(`${label} in ${testid}`, () =>
    page.$eval(
      `[data-testid="${testid}"]`,
      (s, l) => [...(s as HTMLSelectElement).options].find((o) => o.textContent === l)?.value,
      label,
    ),
  );
  await page.select(`[data-testid="${testid}"]`, value);
}

async function pictures(page: Page, name: string, lists = ["input", "output"]): Promise<void> {
  await page.setViewport({ width: 940, height: 500 });
  for (const theme of ["light", "dark"]) {
    await setTheme(page, theme);
    for (const list of lists) {
      await page.$eval(`[data-testid="voice-${list}-device"]`, (e) =>
        e.closest(".settings-section")!.scrollIntoView({ block: "start" }),
      );
      await saveScreenshot(page, `voice-devices-${name}-${list}-${theme}`);
    }
  }
}

/** What the engine says it captures from and plays on, by the devices' names. */
function engineReport(page: Page): Promise<{ capture: string; outputs: string[] }> {
  return page.evaluate(async () => {
    const devices = await navigator.mediaDevices.enumerateDevices();
    const label = (kind: string, id: string) =>
      devices.find((d) => d.kind === kind && d.deviceId === id)?.label ?? `unknown ${id}`;
    // The call's own microphone track: the capture that is still live.
    const live = ((window as unknown as { __captures?: MediaStreamTrack[] }).__captures ?? []).filter(
      (t) => t.readyState === "live",
    );
    const captureId = live.at(-1)?.getSettings().deviceId ?? "";
    const outputs = [...document.querySelectorAll("audio")]
      .filter((a) => a.srcObject)
      .map((a) => label("audiooutput", (a as HTMLAudioElement & { sinkId: string }).sinkId || "default"));
    return { capture: label("audioinput", captureId), outputs };
  });
}

/** Keeps every audio track the page captures, for `engineReport`. */
function recordCaptures(page: Page): Promise<void> {
  return page.evaluate(() => {
    const devices = navigator.mediaDevices;
    const capture = devices.getUserMedia.bind(devices);
    const w = window as unknown as { __captures: MediaStreamTrack[] };
    w.__captures = [];
    devices.getUserMedia = async (constraints) => {
      const stream = await capture(constraints);
      w.__captures.push(...stream.getAudioTracks());
      return stream;
    };
  });
}

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "zorvane-devices-"));
  media = await startMediaServer();
  service = await startService({ controlPort: null, demo: true, media });
  sound = await startSoundServer([
    "load-module module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Speakers",
    "load-module module-remap-source master=speakers.monitor source_name=microphone channels=1 source_properties=device.description=Microphone",
    `load-module module-null-sink sink_name=headset rate=48000 channels=2 sink_properties=device.description=${SPEAKERS}`,
    `load-module module-remap-source master=headset.monitor source_name=headset_mic channels=1 source_properties=device.description=${MIC}`,
    "set-default-sink speakers",
    "set-default-source microphone",
  ]);
  participants = await launchParticipants();
}, 120_000);

afterAll(async () => {
  await client?.close({ keepHome: true });
  await participants?.close();
  await sound?.stop();
  await service?.stop();
  await media?.stop();
  if (home) removeHome(home);
});

describe("the chosen devices after a restart", () => {
  it("are listed by name before any call, chosen again, and used by the next call", async () => {
    client = await startClient();
    await openVoiceSettings(client.page);
    await choose(client.page, "voice-input-device", MIC);
    await choose(client.page, "voice-output-device", SPEAKERS);
    await closeSettings(client.page);
    // Ended as a desktop ends it: the choice must be on disk by then.
    await client.close({ keepHome: true });

    client = await startClient();
    const { page } = client;
    await recordCaptures(page);
    await openVoiceSettings(page);
    expect(await chosenEntry(page, "voice-input-device")).toBe(MIC);
    expect(await chosenEntry(page, "voice-output-device")).toBe(SPEAKERS);
    await pictures(page, "after-restart");
    await closeSettings(page);
    await page.setViewport({ width: 1280, height: 720 });

    const { alice } = await aliceJoins(service, participants, lounge(), media.url);
    try {
      await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
      await waitFor("Voice Connected", async () =>
        (await voiceStatus(page)) === "Voice Connected" ? true : undefined,
      );
      const report = await waitFor("alice's voice playing", async () => {
        const r = await engineReport(page);
        return r.outputs.length > 0 && !r.capture.startsWith("unknown") ? r : undefined;
      });
      expect(report).toEqual({ capture: MIC, outputs: report.outputs.map(() => SPEAKERS) });
      // The sound server agrees: the client records from the headset's microphone.
      const sources = sound.pactl("list", "short", "sources");
      const headsetMic = sources
        .split("\n")
        .find((l) => l.includes("headset_mic"))!
        .split("\t")[0];
      expect(sound.pactl("list", "short", "source-outputs")).toMatch(new RegExp(`^\\d+\\t${headsetMic}\\t`, "m"));
      await page.click('[data-testid="vw-disconnect"]');
    } finally {
      alice.close();
    }
  }, 180_000);

  it("says in the pane that a chosen device is not connected, and keeps it chosen", async () => {
    await client?.close({ keepHome: true });
    for (const name of ["headset_mic", "headset"]) {
      const line = sound
        .pactl("list", "short", "modules")
        .split("\n")
        .find((l) => l.includes(name === "headset" ? "sink_name=headset" : `source_name=${name}`))!;
      sound.pactl("unload-module", line.split("\t")[0]);
    }
    client = await startClient();
    const { page } = client;
    await openVoiceSettings(page);
    expect(await chosenEntry(page, "voice-input-device")).toBe(`${MIC} (not connected)`);
    expect(await chosenEntry(page, "voice-output-device")).toBe(`${SPEAKERS} (not connected)`);
    expect(await page.evaluate(() => localStorage.getItem("zorvane:settings:audioInputDeviceLabel"))).toBe(
      JSON.stringify(MIC),
    );
    await pictures(page, "absent");
    await closeSettings(page);
  }, 120_000);
});

async function joinLounge(page: Page): Promise<void> {
  await page.click(`.channel-item.voice[data-channel-id="${lounge()}"]`);
  await waitFor("Voice Connected", async () => ((await voiceStatus(page)) === "Voice Connected" ? true : undefined));
}

describe("the chosen camera after a restart", () => {
  const CAMERA = "fake_device_1";
  const cameraIds = () =>
    client!.page.evaluate(async () =>
      (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "videoinput").map((d) => d.deviceId),
    );
  /** The label of the camera the pane's preview shows. */
  const previewed = (page: Page) =>
    waitFor("the camera preview", () =>
      page
        .$eval(
          '[data-testid="camera-preview-video"]',
          (v) => ((v as HTMLVideoElement).srcObject as MediaStream | null)?.getVideoTracks()[0]?.label,
        )
        .catch(() => undefined),
    );

  it("is chosen again under the run's new id, previewed, and captured by the call's camera", async () => {
    await client?.close({ keepHome: true });
    client = await startClient(2);
    // The engine lists the cameras (ids and names) only once one was opened in this run:
    // the user turns the camera on in a call first.
    await joinLounge(client.page);
    await client.page.click('[data-testid="vw-camera"]');
    await waitFor("the camera on", () =>
      client!.page.$eval('[data-testid="vw-camera"]', (b) =>
        b.getAttribute("aria-pressed") === "true" ? true : undefined,
      ),
    );
    await client.page.click('[data-testid="vw-disconnect"]');
    await openVoiceSettings(client.page);
    await choose(client.page, "voice-video-device", CAMERA);
    expect(await previewed(client.page)).toBe(CAMERA);
    const idsBefore = await cameraIds();
    await closeSettings(client.page);
    await client.close({ keepHome: true });

    client = await startClient(2);
    const { page } = client;
    await openVoiceSettings(page);
    expect(await chosenEntry(page, "voice-video-device")).toBe(CAMERA);
    expect(await previewed(page)).toBe(CAMERA);
    // What the test stands on: this run gave the cameras new ids.
    expect(await cameraIds()).not.toEqual(idsBefore);
    await pictures(page, "camera-after-restart", ["video"]);
    await closeSettings(page);
    await page.setViewport({ width: 1280, height: 720 });

    // The call's camera: the capture the page asks for when the camera is turned on.
    await page.evaluate(() => {
      const devices = navigator.mediaDevices;
      const capture = devices.getUserMedia.bind(devices);
      const w = window as unknown as { __cameras: MediaStreamTrack[] };
      w.__cameras = [];
      devices.getUserMedia = async (constraints) => {
        const stream = await capture(constraints);
        w.__cameras.push(...stream.getVideoTracks());
        return stream;
      };
    });
    await joinLounge(page);
    await page.click('[data-testid="vw-camera"]');
    const captured = await waitFor("the call's camera", () =>
      page.evaluate(
        () =>
          (window as unknown as { __cameras: MediaStreamTrack[] }).__cameras
            .filter((t) => t.readyState === "live")
            .at(-1)?.label,
      ),
    );
    expect(captured).toBe(CAMERA);
    await page.click('[data-testid="vw-disconnect"]');
  }, 180_000);

  it("says in the pane that the chosen camera is not connected, and keeps it chosen", async () => {
    await client?.close({ keepHome: true });
    client = await startClient(1);
    const { page } = client;
    await openVoiceSettings(page);
    expect(await chosenEntry(page, "voice-video-device")).toBe(`${CAMERA} (not connected)`);
    expect(await page.evaluate(() => localStorage.getItem("zorvane:settings:videoInputDeviceLabel"))).toBe(
      JSON.stringify(CAMERA),
    );
    await pictures(page, "camera-absent", ["video"]);
    await closeSettings(page);
  }, 120_000);
});
