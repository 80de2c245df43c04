// Signs in to the service stand-in from inside the real client and shows the
// main page with push-to-talk and the global hotkeys wired as the page's start-up
// wires them, over a real capture graph of the audio engine on the engine's fake
// microphone: the graph's gate is what push-to-talk opens.
import type { Page } from "puppeteer-core";
import { callInPage, runInPage } from "./page-modules";

const INSTALL = `
import { setLocalMuted, voiceStore } from "@web/link/stores/voice";
import { createGlobalHotkeys } from "@web/controls/keybinds";
import { createPushToTalk } from "@web/controls/ptt";
import { AudioPipeline } from "@web/voice/audio/audio-pipeline";
import { createMainPage } from "@web/workspace/main-page/main-page";
import { localMicTrack } from "./in-page/mic-track";
import { signedInStateArrived, signInClients } from "./in-page/sign-in";

const w = window as any;
w.__e2eControls = {
  async signIn(host, username, password) {
    const { api, ws } = await signInClients(host, username, password, { maxReconnectDelayMs: 500 });

    // The capture graph of a voice call, sending to a stand-in sender.
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const track = localMicTrack(stream.getAudioTracks()[0]);
    const pipeline = new AudioPipeline();
    pipeline.setRoom({
      microphoneTrack: () => track,
      onMicrophoneReplaced: () => () => undefined,
      onMicrophoneSender: () => () => undefined,
    });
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
    return signedInStateArrived();
  },
  notices: [],
  enterVoice: (id) => voiceStore.setState((s) => ({ ...s, currentChannelId: id })),
  gate: () => ({ held: w.__e2eControls.pipeline.isPttHeld, gain: w.__e2eControls.pipeline.gainValue }),
  muted: () => voiceStore.getState().localMuted,
};
`;

export async function signInWithControls(page: Page, host: string, username: string, password: string) {
  await runInPage(page, INSTALL);
  return callInPage<boolean>(page, "__e2eControls", "signIn", host, username, password);
}
