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
import { createIcon, createSignalBars } from "../../presentation/icons";
import { getRoom, retryMicPermission } from "../session";
import type { VoiceControls } from "../voice-actions";
import {
  createConnectionStatsPoller,
  formatBytes,
  formatElapsed,
  formatRate,
  QUALITY_STYLE,
  type ConnectionStats,
  type StatsSource,
} from "./connection-stats";

const SIGNAL_BARS_PX = 14;

export interface VoiceWidgetDeps {
  getRoom?: () => StatsSource | null;
  retryMicPermission?: () => Promise<void>;
  now?: () => number;
  pollerNow?: () => number;
}

export function createVoiceWidget(controls: VoiceControls, deps: VoiceWidgetDeps = {}): View {
  const t = translate;
  const now = deps.now ?? (() => Date.now());
  const retry = deps.retryMicPermission ?? retryMicPermission;
  const poller = createConnectionStatsPoller(deps.getRoom ?? getRoom, deps.pollerNow);
  const scope = new CleanupScope();
  let pollerSubscriptions: (() => void)[] = [];
  let elapsedTimer: ReturnType<typeof setInterval> | null = null;

  const root = createEl("div", { class: "voice-widget", "data-testid": "voice-widget" });
  const header = createEl("div", { class: "vw-header" });
  const status = createEl("div", { class: "vw-connected", "data-testid": "vw-status" });
  const timer = createEl("span", { class: "vw-timer", "data-testid": "vw-timer" }, "00:00");
  const channel = createEl("div", { class: "vw-channel", "data-testid": "vw-channel" });
  const signal = createEl("button", {
    type: "button",
    class: "vw-signal",
    "aria-label": t("voice_widget.connection_quality_aria"),
    "data-testid": "vw-signal",
  });
  const bars = createEl("span", { class: "vw-bars" });
  const ping = createEl("span", { class: "vw-ping", "data-testid": "vw-ping" }, "—");
  signal.append(bars, ping);
  header.append(status, timer, channel, signal);

  const panel = createEl("div", { class: "vw-stats", "data-testid": "vw-stats" });
  const statValue = (): HTMLElement => createEl("span");
  const row = (label: string, value: HTMLElement): HTMLElement => {
    const r = createEl("div", { class: "vw-stats-row" });
    r.append(createEl("span", {}, label), value);
    return r;
  };
  const outRate = statValue();
  const outPackets = statValue();
  const rttValue = statValue();
  const inRate = statValue();
  const inPackets = statValue();
  const up = statValue();
  const down = statValue();
  const outColumn = createEl("div");
  outColumn.append(
    createEl("div", { class: "vw-stats-col-label out" }, t("voice_widget.stats.outgoing")),
    row(t("voice_widget.stats.rate_label"), outRate),
    row(t("voice_widget.stats.packets_label"), outPackets),
    row(t("voice_widget.stats.rtt_label"), rttValue),
  );
  const inColumn = createEl("div");
  inColumn.append(
    createEl("div", { class: "vw-stats-col-label in" }, t("voice_widget.stats.incoming")),
    row(t("voice_widget.stats.rate_label"), inRate),
    row(t("voice_widget.stats.packets_label"), inPackets),
  );
  const grid = createEl("div", { class: "vw-stats-grid" });
  grid.append(outColumn, inColumn);
  const totals = createEl("div", { class: "vw-stats-totals" });
  const totalsRow = createEl("div", { class: "vw-stats-totals-row" });
  totalsRow.append(up, down);
  totals.append(createEl("div", { class: "vw-stats-totals-label" }, t("voice_widget.stats.totals")), totalsRow);
  panel.append(createEl("div", { class: "vw-stats-title" }, t("voice_widget.stats.title")), grid, totals);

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

  const controlRow = createEl("div", { class: "vw-controls" });
  const button = (key: string, testid: string, onClick: () => void, extraClass?: string): HTMLButtonElement => {
    const label = t(`voice_widget.ctrl.${key}`);
    const b = createEl("button", {
      type: "button",
      title: label,
      "aria-label": label,
      "data-testid": testid,
      ...(extraClass ? { class: extraClass } : {}),
    });
    scope.onEvent(b, "click", () => onClick());
    controlRow.appendChild(b);
    return b;
  };
  const toggles = [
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
    },
    {
      el: button("screenshare", "vw-screenshare", controls.onScreenshareToggle),
      on: "monitor",
      off: "monitor-off",
      flag: "localScreenshare",
    },
  ] as const;
  const disconnect = button("disconnect", "vw-disconnect", controls.onDisconnect, "disconnect");
  disconnect.appendChild(createIcon("phone", 18));
  root.append(header, panel, grant, controlRow);

  const showRate = (el: HTMLElement, bytesPerSecond: number): void => {
    const [bytes, bits] = formatRate(bytesPerSecond).split(" (");
    el.replaceChildren(
      createEl("span", { class: "vw-rate-part" }, bytes),
      " ",
      createEl("span", { class: "vw-rate-part" }, `(${bits}`),
    );
  };
  const showStats = (s: ConnectionStats): void => {
    const style = QUALITY_STYLE[s.quality];
    bars.replaceChildren(createSignalBars(style.bars, style.colour, SIGNAL_BARS_PX));
    setText(ping, s.rtt > 0 ? `${Math.round(s.rtt)}ms` : "—");
    ping.style.color = s.rtt > 0 ? style.colour : "";
    showRate(outRate, s.outRate);
    showRate(inRate, s.inRate);
    setText(outPackets, String(s.outPackets));
    setText(inPackets, String(s.inPackets));
    setText(rttValue, s.rtt > 0 ? `${s.rtt.toFixed(1)} ms` : "—");
    rttValue.style.color = s.rtt > 0 ? style.colour : "";
    rttValue.style.fontWeight = s.rtt > 0 ? "600" : "";
    setText(up, `↑ ${formatBytes(s.totalUp)}`);
    setText(down, `↓ ${formatBytes(s.totalDown)}`);
  };

  const paintElapsed = (): void => {
    const joinedAt = voiceStore.getState().joinedAt;
    setText(timer, joinedAt === null ? "00:00" : formatElapsed(now() - joinedAt));
  };
  const startElapsed = (): void => {
    if (elapsedTimer !== null) return;
    paintElapsed();
    elapsedTimer = setInterval(paintElapsed, 1000);
  };
  const stopElapsed = (): void => {
    if (elapsedTimer !== null) clearInterval(elapsedTimer);
    elapsedTimer = null;
    setText(timer, "00:00");
  };
  let polling = false;
  const startPoller = (): void => {
    if (polling) return;
    polling = true;
    pollerSubscriptions = [
      poller.onUpdate(showStats),
      poller.onQualityChanged((next) => {
        if (next === "poor" || next === "bad") panel.classList.add("visible");
      }),
    ];
    showStats(poller.getStats());
    poller.start();
  };
  const stopPoller = (): void => {
    if (!polling) return;
    polling = false;
    poller.stop();
    for (const u of pollerSubscriptions.splice(0)) u();
    showStats(poller.getStats());
  };

  const render = (): void => {
    const s = voiceStore.getState();
    if (s.currentChannelId === null) {
      root.classList.remove("visible");
      stopPoller();
      stopElapsed();
      panel.classList.remove("visible");
      return;
    }
    root.classList.add("visible");
    const pending = s.voiceConnectStatus === "connecting" || s.voiceConnectStatus === "retrying";
    setText(
      status,
      s.voiceConnectStatus === "connecting"
        ? t("voice_widget.connecting")
        : s.voiceConnectStatus === "retrying"
          ? t("voice_widget.reconnecting")
          : t("voice_widget.connected"),
    );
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
    setText(
      channel,
      channelsStore.getState().channels.get(s.currentChannelId)?.name || t("voice_widget.channel_fallback"),
    );
    for (const toggle of toggles) {
      const on = s[toggle.flag];
      toggle.el.classList.toggle("active-ctrl", on);
      toggle.el.setAttribute("aria-pressed", String(on));
      toggle.el.replaceChildren(createIcon(on ? toggle.off : toggle.on, 18));
    }
    grant.style.display = s.listenOnly ? "" : "none";
  };

  scope.onEvent(signal, "click", () => panel.classList.toggle("visible"));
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
      if (elapsedTimer !== null) clearInterval(elapsedTimer);
      elapsedTimer = null;
      scope.destroy();
      root.remove();
    },
  };
}
