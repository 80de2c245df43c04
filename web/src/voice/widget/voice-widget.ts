// The voice widget at the foot of the sidebar while in a voice channel: status,
// elapsed time, channel name, signal bars with the ping and a fold-out panel of
// transport statistics, and the mute, deafen, camera, screen-share and
// disconnect buttons (with "Grant Microphone" in listen-only mode).
import { CleanupScope } from "../../base/cleanup";
import { createEl, setText } from "../../base/dom";
import type { View } from "../../base/view";
import { channelsStore } from "../../link/stores/channels";
import { voiceStore } from "../../link/stores/voice";
import { translate } from "../../presentation/i18n";
import { createIcon } from "../../presentation/icons";
import { getRoom, retryMicPermission } from "../session";
import type { VoiceControls } from "../voice-actions";
import { createConnectionStatsPoller, formatElapsed, type StatsSource } from "./connection-stats";
import { createStatsPanel } from "./stats-panel";
import { isPending, statusKey, widgetModel, type ToggleFlag, type WidgetModel } from "./voice-widget-model";

export interface VoiceWidgetDeps {
  getRoom?: () => StatsSource | null;
  retryMicPermission?: () => Promise<void>;
  now?: () => number;
  pollerNow?: () => number;
}

interface Toggle {
  el: HTMLButtonElement;
  on: string;
  off: string;
  flag: ToggleFlag;
  /** A camera or a share that runs: engaged shows the running glyph, marked live, not the crossed-out one of a mute. */
  live?: true;
}

function createControlRow(
  scope: CleanupScope,
  controls: VoiceControls,
): { row: HTMLElement; toggles: readonly Toggle[] } {
  const row = createEl("div", { class: "vw-controls" });
  const button = (
    key: "mute" | "deafen" | "camera" | "screenshare" | "disconnect",
    testid: string,
    onClick: () => void,
    extraClass?: string,
  ): HTMLButtonElement => {
    const label = translate(`voice_widget.ctrl.${key}`);
    const b = createEl("button", {
      type: "button",
      title: label,
      "aria-label": label,
      "data-testid": testid,
      ...(extraClass ? { class: extraClass } : {}),
    });
    scope.onEvent(b, "click", () => onClick());
    row.appendChild(b);
    return b;
  };
  const toggles: Toggle[] = [
    { el: button("mute", "vw-mute", controls.onMuteToggle), on: "mic", off: "mic-off", flag: "localMuted" },
    {
      el: button("deafen", "vw-deafen", controls.onDeafenToggle),
      on: "headphones",
      off: "headphones-off",
      flag: "localDeafened",
    },
    {
      el: button("camera", "vw-camera", controls.onCameraToggle),
      on: "camera",
      off: "camera-off",
      flag: "localCamera",
      live: true,
    },
    {
      el: button("screenshare", "vw-screenshare", controls.onScreenshareToggle),
      on: "monitor",
      off: "monitor-off",
      flag: "localScreenshare",
      live: true,
    },
  ];
  const disconnect = button("disconnect", "vw-disconnect", controls.onDisconnect, "disconnect");
  disconnect.appendChild(createIcon("phone", 18));
  return { row, toggles };
}

function createGrantButton(scope: CleanupScope, retry: () => Promise<void>): HTMLButtonElement {
  const t = translate;
  const grant = createEl(
    "button",
    {
      type: "button",
      class: "vw-grant-mic",
      "aria-label": t("voice_widget.grant_mic.aria"),
      "data-testid": "vw-grant-mic",
    },
    t("voice_widget.grant_mic.label"),
  );
  scope.onEvent(grant, "click", () => {
    grant.disabled = true;
    setText(grant, t("voice_widget.grant_mic.requesting"));
    void retry()
      .catch(() => undefined)
      .finally(() => {
        grant.disabled = false;
        setText(grant, t("voice_widget.grant_mic.label"));
      });
  });
  return grant;
}

export function createVoiceWidget(controls: VoiceControls, deps: VoiceWidgetDeps = {}): View {
  const t = translate;
  const now = deps.now ?? (() => Date.now());
  const poller = createConnectionStatsPoller(deps.getRoom ?? getRoom, deps.pollerNow);
  const scope = new CleanupScope();
  // Each runs in its own sub-scope while live; null while stopped.
  let elapsed: CleanupScope | null = null;
  let polling: CleanupScope | null = null;

  const root = createEl("div", { class: "voice-widget", "data-testid": "voice-widget" });
  const header = createEl("div", { class: "vw-header" });
  const status = createEl("div", { class: "vw-connected", "data-testid": "vw-status" });
  const timer = createEl("span", { class: "vw-timer", "data-testid": "vw-timer" }, "00:00");
  const channel = createEl("div", { class: "vw-channel", "data-testid": "vw-channel" });
  const stats = createStatsPanel();
  const { signal, panel } = stats;
  header.append(status, timer, channel, signal);
  const grant = createGrantButton(scope, deps.retryMicPermission ?? retryMicPermission);
  const { row: controlRow, toggles } = createControlRow(scope, controls);
  root.append(header, panel, grant, controlRow);

  const paintElapsed = (): void => {
    const joinedAt = voiceStore.getState().joinedAt;
    setText(timer, joinedAt === null ? "00:00" : formatElapsed(now() - joinedAt));
  };
  const startElapsed = (): void => {
    if (elapsed !== null) return;
    paintElapsed();
    elapsed = scope.child();
    elapsed.onInterval(paintElapsed, 1000);
  };
  const stopElapsed = (): void => {
    elapsed?.destroy();
    elapsed = null;
    setText(timer, "00:00");
  };
  const startPoller = (): void => {
    if (polling !== null) return;
    polling = scope.child();
    polling.addCleanup(poller.onUpdate(stats.show));
    polling.addCleanup(
      poller.onQualityChanged((next) => {
        if (next === "poor" || next === "bad") panel.classList.add("visible");
      }),
    );
    stats.show(poller.getStats());
    poller.start();
  };
  const stopPoller = (): void => {
    if (polling === null) return;
    const live = polling;
    polling = null;
    poller.stop();
    live.destroy();
    stats.show(poller.getStats());
  };

  const patch = (m: WidgetModel): void => {
    if (m.phase === "hidden") {
      root.classList.remove("visible");
      stopPoller();
      stopElapsed();
      panel.classList.remove("visible");
      return;
    }
    root.classList.add("visible");
    const pending = isPending(m.phase);
    setText(status, t(statusKey(m.phase)));
    status.classList.toggle("vw-connecting", pending);
    if (pending) {
      stopPoller();
      signal.style.visibility = "hidden";
    } else {
      startPoller();
      startElapsed();
      signal.style.visibility = "";
    }
    for (const toggle of toggles) toggle.el.disabled = pending;
    setText(channel, m.channelName ?? t("voice_widget.channel_fallback"));
    for (const toggle of toggles) {
      const on = m.toggles[toggle.flag];
      toggle.el.classList.toggle("active-ctrl", on);
      toggle.el.classList.toggle("live-ctrl", on && toggle.live === true);
      toggle.el.setAttribute("aria-pressed", String(on));
      toggle.el.replaceChildren(createIcon(on && !toggle.live ? toggle.off : toggle.on, 18));
    }
    grant.style.display = m.listenOnly ? "" : "none";
  };
  const render = (): void =>
    patch(widgetModel(voiceStore.getState(), (id) => channelsStore.getState().channels.get(id)?.name));

  scope.onEvent(signal, "click", () => panel.classList.toggle("visible"));
  // Folded away again by Escape too, from its button or inside it, as a menu is.
  scope.onEvent(root, "keydown", (e) => {
    if ((e as KeyboardEvent).key !== "Escape" || e.defaultPrevented || !panel.classList.contains("visible")) return;
    const at = document.activeElement;
    if (at !== signal && !panel.contains(at)) return;
    e.preventDefault();
    panel.classList.remove("visible");
    signal.focus();
  });

  return {
    mount(container) {
      container.appendChild(root);
      render();
      scope.onStoreChange(
        voiceStore,
        (s) => [
          s.currentChannelId,
          s.localMuted,
          s.localDeafened,
          s.localCamera,
          s.localScreenshare,
          s.listenOnly,
          s.voiceConnectStatus,
        ],
        render,
      );
      scope.onStoreChange(channelsStore, (s) => s.channels, render);
    },
    destroy() {
      stopPoller();
      scope.destroy();
      root.remove();
    },
  };
}
