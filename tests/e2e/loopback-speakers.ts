// A sound server of the test's own whose only speakers are a virtual sink, and
// whose only microphone is what those speakers play: a client started on it
// hears through its microphone whatever it plays, as a laptop on loudspeakers does.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./harness";

export interface LoopbackSpeakers {
  /** The environment a client needs to play and capture there. */
  env: Record<string, string>;
  stop(): Promise<void>;
}

export interface SoundServer extends LoopbackSpeakers {
  /** Runs `pactl` against this server. */
  pactl(...args: string[]): string;
}

export function startLoopbackSpeakers(): Promise<SoundServer> {
  return startSoundServer([
    "load-module module-null-sink sink_name=speakers rate=48000 channels=2",
    // The engine lists no monitor as a microphone: a remapped source is an ordinary one.
    "load-module module-remap-source master=speakers.monitor source_name=microphone channels=1",
    "set-default-sink speakers",
    "set-default-source microphone",
  ]);
}

/** A sound server of the test's own with the devices that `modules` (its script's lines) make. */
export async function startSoundServer(modules: string[]): Promise<SoundServer> {
  const dir = mkdtempSync(join(tmpdir(), "zorvane-speakers-"));
  const socket = join(dir, "native");
  const script = join(dir, "speakers.pa");
  writeFileSync(
    script,
    [`load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`, ...modules, ""].join("\n"),
  );
  const env = { HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir };
  const proc: ChildProcess = spawn(
    "pulseaudio",
    ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-F", script, "--log-target=stderr"],
    { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  proc.stderr!.on("data", (chunk: Buffer) => (log += chunk.toString()));
  const exited = new Promise<void>((resolve) => proc.once("exit", () => resolve()));
  const stop = async (): Promise<void> => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill("SIGTERM");
      await exited;
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(
      "the sound server's socket",
      () => {
        if (proc.exitCode !== null) throw new Error(`the sound server exited: ${log}`);
        return existsSync(socket) ? true : undefined;
      },
      10_000,
    );
  } catch (e) {
    await stop();
    throw e;
  }
  const server = { PULSE_SERVER: `unix:${socket}` };
  const pactl = (...args: string[]): string =>
    execFileSync("pactl", args, { env: { ...process.env, ...env, ...server }, encoding: "utf8" });
  return { env: server, stop, pactl };
}
