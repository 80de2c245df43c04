// The voice widget's signal button and fold-out statistics panel, patched from
// each poll of the connection statistics.
import { createEl, setText } from "../../base/dom";
import { translate as t } from "../../presentation/i18n";
import { createSignalBars } from "../../presentation/icons";
import { formatBytes, formatRate, QUALITY_STYLE, type ConnectionStats } from "./connection-stats";

const SIGNAL_BARS_PX = 14;

export interface StatsPanel {
  signal: HTMLButtonElement;
  panel: HTMLElement;
  show(stats: ConnectionStats): void;
}

const row = (label: string, value: HTMLElement): HTMLElement => {
  const r = createEl("div", { class: "vw-stats-row" });
  r.append(createEl("span", {}, label), value);
  return r;
};

const column = (labelClass: string, label: string, rows: HTMLElement[]): HTMLElement => {
  const col = createEl("div");
  col.append(createEl("div", { class: `vw-stats-col-label ${labelClass}` }, label), ...rows);
  return col;
};

const showRate = (el: HTMLElement, bytesPerSecond: number): void => {
  const [bytes, bits] = formatRate(bytesPerSecond).split(" (");
  el.replaceChildren(
    createEl("span", { class: "vw-rate-part" }, bytes),
    " ",
    createEl("span", { class: "vw-rate-part" }, `(${bits}`),
  );
};

export function createStatsPanel(): StatsPanel {
  const signal = createEl("button", {
    type: "button",
    class: "vw-signal",
    "aria-label": t("voice_widget.connection_quality_aria"),
    "data-testid": "vw-signal",
  });
  const bars = createEl("span", { class: "vw-bars" });
  const ping = createEl("span", { class: "vw-ping", "data-testid": "vw-ping" }, "—");
  signal.append(bars, ping);

  const panel = createEl("div", { class: "vw-stats", "data-testid": "vw-stats" });
  const [outRate, outPackets, rttValue, inRate, inPackets, up, down] = Array.from({ length: 7 }, () =>
    createEl("span"),
  );
  const grid = createEl("div", { class: "vw-stats-grid" });
  grid.append(
    column("out", t("voice_widget.stats.outgoing"), [
      row(t("voice_widget.stats.rate_label"), outRate),
      row(t("voice_widget.stats.packets_label"), outPackets),
      row(t("voice_widget.stats.rtt_label"), rttValue),
    ]),
    column("in", t("voice_widget.stats.incoming"), [
      row(t("voice_widget.stats.rate_label"), inRate),
      row(t("voice_widget.stats.packets_label"), inPackets),
    ]),
  );
  const totals = createEl("div", { class: "vw-stats-totals" });
  const totalsRow = createEl("div", { class: "vw-stats-totals-row" });
  totalsRow.append(up, down);
  totals.append(createEl("div", { class: "vw-stats-totals-label" }, t("voice_widget.stats.totals")), totalsRow);
  panel.append(createEl("div", { class: "vw-stats-title" }, t("voice_widget.stats.title")), grid, totals);

  const show = (s: ConnectionStats): void => {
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
  return { signal, panel, show };
}
