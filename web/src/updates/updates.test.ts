import { describe, expect, it, vi } from "vitest";
import { getLogBuffer } from "../base/logger";
import { installFakeShell, type FakeShell } from "../testing/fake-shell";
import { checkClientUpdate, downloadAndInstallUpdate, progressView } from "./update-calls";
import { createUpdateGate } from "./update-gate";
import { createUpdateNotifier, FIRST_CHECK_DELAY_MS } from "./update-notifier";

const SERVER = "https://chat.example:8443";
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A download the test settles itself. */
function pendingInstall(shell: FakeShell) {
  let settle: { resolve(): void; reject(e: string): void } | null = null;
  shell.handle(
    "download_and_install_update",
    () => new Promise<void>((resolve, reject) => (settle = { resolve, reject: (e) => reject(new Error(e)) })),
  );
  return {
    fail: (e: string) => settle!.reject(e),
    started: () => settle !== null,
  };
}

const logged = (message: string) => getLogBuffer().filter((e) => e.message === message);

describe("update calls", () => {
  it("answer the check as it came, and a failed check as no update", async () => {
    const shell = installFakeShell({ check_client_update: () => ({ available: true, version: "1.2.0", body: null }) });
    expect(await checkClientUpdate(SERVER)).toEqual({ available: true, version: "1.2.0", body: null });
    expect(shell.calls.at(-1)).toEqual({ cmd: "check_client_update", args: { serverUrl: SERVER } });
    shell.handle("check_client_update", () => {
      throw new Error("update check failed: timed out");
    });
    expect(await checkClientUpdate(SERVER)).toEqual({ available: false, version: null, body: null });
    expect(logged("Update check failed").at(-1)?.data).toEqual({ error: "update check failed: timed out" });
  });

  it("reject with the command's text and ask for no restart of their own", async () => {
    const shell = installFakeShell({
      download_and_install_update: () => {
        throw new Error("download/install failed: bad signature");
      },
    });
    await expect(downloadAndInstallUpdate(SERVER)).rejects.toBe("download/install failed: bad signature");
    shell.handle("download_and_install_update", () => null);
    await downloadAndInstallUpdate(SERVER);
    expect(shell.calls.map((c) => c.cmd)).not.toContain("plugin:process|restart");
  });

  it("read progress as a percentage, megabytes or the install phase", () => {
    const cases: [Parameters<typeof progressView>[0], ReturnType<typeof progressView>][] = [
      [
        { downloaded: 1, installing: false, total: 200 },
        { kind: "percent", percent: 1 },
      ],
      [
        { downloaded: 2, installing: false, total: 3 },
        { kind: "percent", percent: 67 },
      ],
      [
        { downloaded: 1572864, installing: false, total: 0 },
        { kind: "mb", mb: "1.5" },
      ],
      [
        { downloaded: 1572864, installing: false, total: null },
        { kind: "mb", mb: "1.5" },
      ],
      [
        { downloaded: 0, installing: false, total: null },
        { kind: "mb", mb: "0.0" },
      ],
      [{ installing: true }, { kind: "installing" }],
      [{}, null],
    ];
    for (const [payload, view] of cases) expect(progressView(payload)).toEqual(view);
  });
});

describe("update gate", () => {
  function openGate() {
    const shell = installFakeShell();
    const install = pendingInstall(shell);
    const gate = createUpdateGate({ serverUrl: SERVER, newVersion: "1.2.0" });
    document.body.appendChild(gate.element);
    gate.show();
    const q = (selector: string) => gate.element.querySelector<HTMLElement>(selector)!;
    return { shell, install, gate, q, button: q("button") as HTMLButtonElement };
  }

  it("blocks with the version, a single install button and no way to close", () => {
    const { gate, q, button } = openGate();
    expect(gate.element.className).toBe("connected-overlay update-gate visible");
    expect(gate.element.style.zIndex).toBe("9999");
    expect([...q(".update-gate-column").children].map((e) => e.textContent)).toEqual([
      "⬆",
      "Update Available — v1.2.0",
      "A new client version is required to connect to this server. The update will install and the app will restart automatically.",
      "Preparing...",
      "",
      "Update Now",
    ]);
    expect(q(".update-gate-progress").hidden).toBe(true);
    expect(gate.element.querySelectorAll("button")).toHaveLength(1);
    expect(button.className).toBe("btn-primary update-gate-btn");
    gate.destroy();
  });

  it("shows the download's progress, then the failure with Retry", async () => {
    const { shell, install, gate, q, button } = openGate();
    button.click();
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Starting...");
    expect(q(".update-gate-progress").hidden).toBe(false);
    await flush();
    expect(install.started()).toBe(true);
    const fill = q(".update-gate-fill");
    const text = q(".update-gate-progress-text");

    shell.emit("update-progress", { downloaded: 1, installing: false, total: 200 });
    expect([fill.style.width, text.textContent, button.textContent]).toEqual([
      "1%",
      "Downloading… 1%",
      "Downloading...",
    ]);
    shell.emit("update-progress", { downloaded: 1572864, installing: false, total: null });
    expect([fill.style.width, text.textContent]).toEqual(["1%", "Downloading… 1.5 MB"]);
    shell.emit("update-progress", { installing: true });
    expect([fill.style.width, text.textContent, button.textContent]).toEqual([
      "100%",
      "Installing… please wait.",
      "Installing...",
    ]);

    install.fail("download/install failed: the signature does not match the package");
    await flush();
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe("Retry");
    expect(q(".update-gate-error").textContent).toBe("Update failed — check your connection and try again.");
    expect(q(".update-gate-progress").hidden).toBe(true);
    expect(shell.listenerCount("update-progress")).toBe(0);
    expect(logged("Update failed").at(-1)?.data).toEqual({
      error: "download/install failed: the signature does not match the package",
    });

    button.click();
    expect(q(".update-gate-error").textContent).toBe("");
    expect(text.textContent).toBe("Installing… please wait."); // kept until the next event
    await flush();
    install.fail("again");
    await flush();
    gate.destroy();
  });

  it("once destroyed ignores progress, and a later failure only logs", async () => {
    const { shell, install, gate, q, button } = openGate();
    button.click();
    await flush();
    gate.destroy();
    expect(gate.element.isConnected).toBe(false);
    expect(shell.listenerCount("update-progress")).toBe(0);
    shell.emit("update-progress", { installing: true });
    install.fail("late");
    await flush();
    expect(q(".update-gate-progress-text").textContent).toBe("Preparing...");
    expect(button.textContent).toBe("Starting...");
    expect(logged("Update failed").at(-1)?.data).toEqual({ error: "late" });
  });
});

describe("update banner", () => {
  function mountBanner(answers: { available: boolean; version: string | null; body: null }[]) {
    vi.useFakeTimers();
    const shell = installFakeShell();
    let next = 0;
    shell.handle("check_client_update", () => answers[Math.min(next++, answers.length - 1)]);
    const install = pendingInstall(shell);
    const container = document.createElement("div");
    container.appendChild(document.createElement("main"));
    document.body.appendChild(container);
    const notifier = createUpdateNotifier({ serverUrl: SERVER });
    notifier.mount(container);
    const checks = () => shell.calls.filter((c) => c.cmd === "check_client_update").length;
    const banner = () => container.querySelector<HTMLElement>(".update-banner");
    const buttons = () => [...banner()!.querySelectorAll("button")];
    return { shell, install, container, notifier, checks, banner, buttons };
  }
  const offered = { available: true, version: "1.2.0", body: null };
  const none = { available: false, version: null, body: null };

  it("checks 3 s after mounting and shows nothing for an offer without a version", async () => {
    const { notifier, checks, banner } = mountBanner([{ available: true, version: null, body: null }]);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    expect(banner()).toBeNull();
    notifier.destroy();
  });

  it("is put off by Later until a recheck finds the update still offered", async () => {
    const { container, notifier, banner, buttons, checks } = mountBanner([offered, offered]);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(container.firstElementChild).toBe(banner());
    expect(banner()!.textContent).toBe("Update v1.2.0 availableUpdate NowLater");
    expect(buttons().map((b) => b.className)).toEqual([
      "update-banner-btn update-banner-install",
      "update-banner-btn update-banner-later",
    ]);
    buttons()[1].click();
    expect(banner()).toBeNull();
    notifier.recheck();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(2);
    expect(banner()!.textContent).toContain("Update v1.2.0 available");
    notifier.destroy();
  });

  it("destroyed before its first check still checks, and shows nothing", async () => {
    const { notifier, checks, container } = mountBanner([offered]);
    notifier.destroy();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(checks()).toBe(1);
    expect(container.querySelector(".update-banner")).toBeNull();
  });

  it("installs with progress; a recheck waits for the install, and replaces its failure", async () => {
    const { shell, install, notifier, banner, buttons, checks } = mountBanner([offered, none]);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    buttons()[0].click();
    expect(banner()!.querySelector(".update-banner-text")!.textContent).toBe("Downloading v1.2.0…");
    await vi.advanceTimersByTimeAsync(0);
    expect(install.started()).toBe(true);
    const fill = banner()!.querySelector<HTMLElement>(".update-banner-fill")!;
    shell.emit("update-progress", { downloaded: 2, installing: false, total: 3 });
    expect([fill.style.width, banner()!.textContent]).toEqual(["67%", "Downloading v1.2.0… 67%"]);
    shell.emit("update-progress", { downloaded: 1572864, installing: false, total: 0 });
    expect(banner()!.textContent).toBe("Downloading v1.2.0… 1.5 MB");
    shell.emit("update-progress", { installing: true });
    expect([fill.style.width, banner()!.textContent]).toEqual(["100%", "Installing…"]);

    notifier.recheck();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(1);

    install.fail("download/install failed: Download request failed with status: 404 Not Found");
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.listenerCount("update-progress")).toBe(0);
    expect(banner()!.textContent).toBe("Update failed. Please try again later.RetryDismiss");
    expect(logged("Update install failed").at(-1)?.data).toEqual({
      error: "download/install failed: Download request failed with status: 404 Not Found",
    });

    notifier.recheck();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(2);
    expect(banner()).toBeNull(); // the fresh check found nothing
    notifier.destroy();
  });

  it("ends the progress subscription when destroyed during an install", async () => {
    const { shell, install, notifier, buttons } = mountBanner([offered]);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    buttons()[0].click();
    notifier.destroy(); // before the subscription stands
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.listenerCount("update-progress")).toBe(0);
    expect(install.started()).toBe(false);
  });
});
