// The page's two update calls: the check, which never fails (a failed check counts
// as no update), and the download-and-install, which the native side ends by
// starting the new client and closing this one; and that install with its progress
// shown, as the gate and the banner both show it.
import type { CleanupScope } from "../base/cleanup";
import { createLogger } from "../base/logger";
import type { ClientUpdateInfo, UpdateProgress } from "../shell/commands";
import { invoke, listen } from "../shell/core";
import { errorText } from "../base/error-text";

export type { ClientUpdateInfo, UpdateProgress };

const log = createLogger("updater");

export const NO_UPDATE: Readonly<ClientUpdateInfo> = Object.freeze({ available: false, version: null, body: null });

export async function checkClientUpdate(serverUrl: string): Promise<ClientUpdateInfo> {
  try {
    const info = await invoke("check_client_update", { serverUrl });
    if (info.available) log.info("Update available", { version: info.version });
    else log.debug("No update available");
    return info;
  } catch (error) {
    log.error("Update check failed", { error: errorText(error) });
    return { ...NO_UPDATE };
  }
}

/** An update is offered only with a version to show. */
export function offeredVersion(info: ClientUpdateInfo): string | null {
  return info.available && info.version !== null ? info.version : null;
}

/**
 * Rejects with the command's error text. On this platform the native side starts
 * the installed client and ends this one itself, so no restart is asked for here.
 */
export async function downloadAndInstallUpdate(serverUrl: string): Promise<void> {
  log.info("Downloading and installing update...");
  await invoke("download_and_install_update", { serverUrl });
  log.info("Update installed, relaunching...");
}

/** What a progress event shows: the install phase, a percentage, megabytes, or nothing. */
export type ProgressView =
  { kind: "installing" } | { kind: "percent"; percent: number } | { kind: "mb"; mb: string } | null;

export function progressView(progress: Partial<UpdateProgress> | null | undefined): ProgressView {
  if (!progress) return null;
  if (progress.installing === true) return { kind: "installing" };
  const downloaded = (progress as { downloaded?: unknown }).downloaded;
  if (typeof downloaded !== "number") return null;
  const total = (progress as { total?: unknown }).total;
  if (typeof total === "number" && total !== 0)
    return { kind: "percent", percent: Math.round((downloaded / total) * 100) };
  return { kind: "mb", mb: (downloaded / 1048576).toFixed(1) };
}

/** What one install shows of its progress: a bar to fill, and the texts of each view. */
export interface InstallProgress {
  fill: HTMLElement;
  onProgress(view: NonNullable<ProgressView>): void;
}

/**
 * Downloads and installs while the progress events reach `shows`. The
 * subscription is a child of `owner`: the owner's destroy ends it, even before it
 * stands, and then nothing is installed. A failure ends it too and rejects with
 * the command's error; the caller says what failed.
 */
export async function installWithProgress(
  owner: CleanupScope,
  serverUrl: string,
  shows: InstallProgress,
): Promise<void> {
  const attempt = owner.child();
  const onEvent = (payload: UpdateProgress): void => {
    const view = progressView(payload);
    if (!view) return;
    if (view.kind === "installing") shows.fill.style.width = "100%";
    else if (view.kind === "percent") shows.fill.style.width = `${view.percent}%`;
    shows.onProgress(view);
  };
  try {
    const listening = listen("update-progress", (event) => onEvent(event.payload));
    attempt.onListen(listening);
    await listening;
    if (attempt.isDestroyed) return;
    await downloadAndInstallUpdate(serverUrl);
  } catch (e) {
    attempt.destroy();
    throw e;
  }
}
