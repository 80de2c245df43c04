// The colour and label of each presence status, wherever a status is shown.
import { translate, type TranslationKey } from "./i18n";

const STATUS: Record<string, { color: string; key: TranslationKey }> = {
  online: { color: "var(--green)", key: "members.status.online" },
  idle: { color: "var(--yellow)", key: "members.status.idle" },
  dnd: { color: "var(--red)", key: "members.status.dnd" },
  offline: { color: "var(--text-micro)", key: "members.status.offline" },
};

export function statusColor(status: string): string {
  return Object.hasOwn(STATUS, status) ? STATUS[status].color : "#747f8d";
}

export function statusLabel(status: string): string {
  return Object.hasOwn(STATUS, status) ? translate(STATUS[status].key) : status;
}
