// Page wrappers of the shell's services. The argument shapes here are the wire
// format the native plugins read (src/shell/plugins).
import { invoke } from "./core";
import type { DirEntry } from "./shapes";

export const path = {
  /** "AppLog" is the application log folder, "AppData" the application data folder. */
  resolveDirectory: (directory: "AppLog" | "AppData"): Promise<string> =>
    invoke("plugin:path|resolve_directory", { directory }),
  join: (...paths: string[]): Promise<string> => invoke("plugin:path|join", { paths }),
};

export type { DirEntry } from "./shapes";

export const fs = {
  exists: (p: string): Promise<boolean> => invoke("plugin:fs|exists", { path: p }),
  mkdir: (p: string, options: { recursive?: boolean } = {}): Promise<void> =>
    invoke("plugin:fs|mkdir", { path: p, options }),
  readDir: (p: string): Promise<DirEntry[]> => invoke("plugin:fs|read_dir", { path: p }),
  remove: (p: string): Promise<void> => invoke("plugin:fs|remove", { path: p }),
  /** With `append`, the whole text is added to the end of the file in one write. */
  writeTextFile: (p: string, data: string, options: { append?: boolean } = {}): Promise<void> =>
    invoke("plugin:fs|write_text_file", { path: p, data, options }),
  readTextFile: (p: string): Promise<string> => invoke("plugin:fs|read_text_file", { path: p }),
  /** Bytes travel as Base64. */
  writeFile: (p: string, data: Uint8Array): Promise<void> =>
    invoke("plugin:fs|write_file", { path: p, data: toBase64(data) }),
};

export const dialog = {
  /** The chosen path (which becomes writable for this run), or null when cancelled. */
  save: (options: { defaultPath?: string; title?: string } = {}): Promise<string | null> =>
    invoke("plugin:dialog|save", { options }),
};

export const opener = {
  openUrl: (url: string): Promise<void> => invoke("plugin:opener|open_url", { url }),
};

export const processService = {
  restart: (): Promise<void> => invoke("plugin:process|restart"),
};

/** Standard Base64 of the bytes, built in slices so that large bodies fit the call stack. */
export function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
