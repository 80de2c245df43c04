// Client updates as the stand-in offers them: update packages served from
// /downloads/<name> in chunks (so that a client sees its download progress), and
// packages signed the way a release is, with the minisign tool.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import type { ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

/** The secret half of the client's development update key (no password). */
export const DEV_UPDATE_KEY = join(dirname(fileURLToPath(import.meta.url)), "../../fixtures/update-key/dev.key");

export interface UpdatePackage {
  /** The package's bytes, Base64 (the control port carries JSON). */
  base64: string;
  /** Bytes per written chunk; 64 KiB when absent. */
  chunkSize?: number;
  /** Pause between chunks. */
  delayMs?: number;
}

export const DOWNLOADS = "/downloads/";

/** Writes the package in chunks; ends early when the client goes. */
export async function sendPackage(response: ServerResponse, pkg: UpdatePackage): Promise<void> {
  const bytes = Buffer.from(pkg.base64, "base64");
  const chunk = Math.max(1, pkg.chunkSize ?? 64 * 1024);
  response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
  for (let at = 0; at < bytes.length && !response.destroyed; at += chunk) {
    if (at > 0 && pkg.delayMs) await new Promise((resolve) => setTimeout(resolve, pkg.delayMs));
    response.write(bytes.subarray(at, at + chunk));
  }
  response.end();
}

/**
 * Signs the bytes with the minisign tool ("ED", or "Ed" with `legacy`) and answers
 * the Base64 of the signature file, the form a release's `signature` takes.
 */
export function signWithMinisign(
  bytes: Buffer,
  options: { secretKey?: string; trustedComment?: string; legacy?: boolean } = {},
): string {
  const dir = mkdtempSync(join(tmpdir(), "zorvane-sign-"));
  try {
    const file = join(dir, "package");
    writeFileSync(file, bytes);
    const args = ["-S", "-s", options.secretKey ?? DEV_UPDATE_KEY, "-m", file, "-x", `${file}.minisig`];
    if (options.legacy) args.push("-l");
    if (options.trustedComment) args.push("-t", options.trustedComment);
    const run = spawnSync("minisign", args, { encoding: "utf8", input: "" });
    if (run.error || run.status !== 0) throw new Error(`minisign failed: ${run.error?.message ?? run.stderr}`);
    return readFileSync(`${file}.minisig`).toString("base64");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
