// Signs in to the service stand-in from inside the real client and shows the
// main page with push-to-talk and the global hotkeys wired as the page's start-up
// wires them, over a real capture graph of the audio engine on the engine's fake
// microphone: the graph's gate is what push-to-talk opens.
import type { Page } from "puppeteer-core";
import { runInPage } from "./page-modules";

const INSTALL = `
import { createApiClient } from "@web/link/api-client";
import { createWsClient } from "@web/link/ws-client";
import { attachDispatcher } from "@web/link/dispatcher";
import { authStore } from "@web/link/stores/auth";
import { membersStore } from "@web/link/stores/members";
import { serversStore } from "@web/link/stores/servers";
import { channelsStore } from "@web/link/stores/channels";
import { setLocalMuted, voiceStore } from "@web/link/stores/voice";
import { createGlobalHotkeys } from "@web/controls/keybinds";
import { createPushToTalk } from "@web/controls/ptt";
import { AudioPipeline } from "@web/voice/audio/audio-pipeline";
import { createMainPage } from "@web/workspace/main-page";

const w = window as any;
w.__e2eControls = {
  async signIn(host, username, password) {
    const api = createApiClient({ host }, () => undefined);
    const { token } = await api.login(username, password);
    api.setConfig({ token });
    authStore.setState((s) => ({ ...s, token }));
    const ws = createWsClient();
    attachDispatcher(ws, api);
    ws.connect({ host, token, maxReconnectDelayMs: 500 });
    const ready = () => serversStore.getState().servers.length > 0 && membersStore.getState().members.size > 0 && channelsStore.getState().channels.size > 0;
    for (let i = 0; i < 200 && !ready(); i++) await new Promise((r) => setTimeout(r, 50));

    // The capture graph of a voice call, sending to a stand-in sender.
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const mic = stream.getAudioTracks()[0];
    const track = {
      mediaStreamTrack: mic,
      sender: { replaceTrack: async () => undefined },
      getProcessor: () => undefined,
      setProcessor: async () => undefined,
      stopProcessor: async () => undefined,
      restartTrack: async () => undefined,
    };
    const pipeline = new AudioPipeline();
    pipeline.setRoom({ microphoneTrack: () => track });
    await pipeline.setupAudioPipeline();
    const ptt = createPushToTalk({
      voice: { setPttMode: (on) => pipeline.setPttMode(on), setPttActive: (held) => pipeline.setPttHeld(held) },
      inVoiceChannel: () => voiceStore.getState().currentChannelId !== null,
      onUnavailable: (text) => w.__e2eControls.notices.push(text),
    });
    const hotkeys = createGlobalHotkeys();
    const toggleMuted = () => setLocalMuted(!voiceStore.getState().localMuted);
    const noSession = () => undefined;
    const keys = {
      controls: { ptt, hotkeys },
      voice: {
        setInputVolume: noSession, setOutputVolume: noSession, setVoiceSensitivity: noSession,
        setAdaptiveSensitivity: noSession, switchInputDevice: noSession, switchOutputDevice: noSession,
        reapplyAudioProcessing: noSession, setMicTestActive: noSession,
      },
      toggles: { mute: toggleMuted, deafen: noSession, camera: noSession },
    };
    const app = document.getElementById("app");
    app.replaceChildren();
    const page = createMainPage({ ws, api, keys });
    page.mount(app);
    Object.assign(w.__e2eControls, { page, ws, ptt, hotkeys, pipeline });
    return ready();
  },
  notices: [],
  enterVoice: (id) => voiceStore.setState((s) => ({ ...s, currentChannelId: id })),
  gate: () => ({ held: w.__e2eControls.pipeline.isPttHeld, gain: w.__e2eControls.pipeline.gainValue }),
  muted: () => voiceStore.getState().localMuted,
};
`;

export async function signInWithControls(page: Page, host: string, username: string, password: string) {
  await runInPage(page, INSTALL);
  return page.evaluate(
    (h, u, p) =>
      (
        window as unknown as { __e2eControls: { signIn(h: string, u: string, p: string): Promise<boolean> } }
      ).__e2eControls.signIn(h, u, p),
    host,
    username,
    password,
  );
}
