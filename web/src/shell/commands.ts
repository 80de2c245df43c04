// Every native command the page can call, with the arguments it sends and the
// answer it gets: the one place where these shapes are written down. A command
// not listed here answers "Command … not found".
import type { DirEntry, Monitor, Position, Size, Unit } from "./shapes";

type None = Record<string, never>;
// Commands written with a void answer answer null.

/** Whether the service offers a newer client; all three members, always. */
export interface ClientUpdateInfo {
  available: boolean;
  version: string | null;
  body: string | null;
}

/** The payload of "update-progress": one per received chunk, then the install phase. */
export type UpdateProgress = { downloaded: number; installing: false; total: number | null } | { installing: true };

interface Command<A, R> {
  args: A;
  result: R;
}

/** The window's operations: the window's label, and for setters their value. */
type WindowOp<R, V = undefined> = Command<V extends undefined ? { label: string } : { label: string; value: V }, R>;

export interface HttpFetchArgs {
  /** Page-chosen, unique for this page; names the request for fetch_cancel. */
  requestId: number;
  url: string;
  method: string;
  headers: Record<string, string>;
  /** UTF-8 text, or Base64 when bodyIsBase64. */
  body: string | null;
  bodyIsBase64: boolean;
  /** The whole request's time limit in milliseconds; the service's own limit when absent. */
  timeoutMs?: number;
  /** The body is read up to this many bytes; the rest is never transferred. */
  maxBodyBytes?: number;
}

export interface HttpFetchAnswer {
  status: number;
  statusText?: string;
  headers?: Record<string, string>;
  /** Base64. */
  body?: string;
}

export interface HttpDownloadAnswer {
  status: number;
  /** The bytes written to the file: 0 unless the status is a success. */
  size: number;
}

export interface Commands {
  // Shell and settings
  open_devtools: Command<None, void>;
  get_settings: Command<None, Record<string, unknown>>;
  save_settings: Command<{ key: string; value: unknown }, void>;
  get_installer_language: Command<None, string | null>;
  /** The host[:port] the page signs in to. */
  get_service_host: Command<None, string>;

  // Saved sign-ins, one per service host
  save_credential: Command<{ host: string; username: string; token: string; password: string | null }, void>;
  load_credential: Command<{ host: string }, { username: string; token: string; password?: string } | null>;
  delete_credential: Command<{ host: string }, void>;

  // Message connection and certificate store
  ws_connect: Command<{ url: string }, void>;
  ws_send: Command<{ message: string }, void>;
  ws_disconnect: Command<None, void>;
  get_cert_fingerprint: Command<{ host: string }, string | null>;
  store_cert_fingerprint: Command<{ host: string; fingerprint: string }, void>;
  accept_cert_fingerprint: Command<{ host: string; fingerprint: string }, void>;

  // Clipboard: the HTML fragment and the text, each null when absent or not valid
  read_clipboard: Command<None, { html: string | null; text: string | null }>;

  // Voice relay: the loopback port of a relay to host:port over pinned TLS, and the
  // secret path every request to it must begin with
  start_livekit_proxy: Command<{ remoteHost: string }, { port: number; pathPrefix: string }>;
  stop_livekit_proxy: Command<None, void>;
  /** Succeeds when every address the host resolves to is public; fails with the reason otherwise. */
  check_voice_address: Command<{ host: string; port: string }, void>;

  // Push-to-talk and the global hotkeys
  ptt_start: Command<None, void>;
  ptt_stop: Command<None, void>;
  ptt_set_key: Command<{ vkCode: number }, void>;
  ptt_get_key: Command<None, number>;
  /** The code of the next key pressed anywhere; 0 when none within 10 s. */
  ptt_listen_for_key: Command<None, number>;
  hotkeys_set: Command<{ binds: { action: string; vk: number; ctrl: boolean; shift: boolean; alt: boolean }[] }, void>;
  /** True when the watcher runs; anything else means in-window shortcuts only. */
  hotkeys_start: Command<None, boolean>;
  hotkeys_stop: Command<None, void>;

  // Client updates
  check_client_update: Command<{ serverUrl: string }, ClientUpdateInfo>;
  /** Ends the process once the new client is installed and started. */
  download_and_install_update: Command<{ serverUrl: string }, void>;

  // Events
  "plugin:event|listen": Command<{ event: string }, number>;
  "plugin:event|unlisten": Command<{ event: string; eventId: number }, void>;
  "plugin:event|emit": Command<{ event: string; payload?: unknown }, void>;
  "plugin:event|emit_to": Command<{ event: string; payload?: unknown }, void>;

  // Application information
  "plugin:app|name": Command<None, string>;
  "plugin:app|version": Command<None, string>;
  "plugin:app|identifier": Command<None, string>;
  "plugin:app|app_version": Command<None, string>;
  "plugin:app|bundle_type": Command<None, void>;

  // Window
  "plugin:window|available_monitors": WindowOp<Monitor[]>;
  "plugin:window|current_monitor": WindowOp<Monitor | null>;
  "plugin:window|primary_monitor": WindowOp<Monitor | null>;
  "plugin:window|outer_position": WindowOp<Position>;
  "plugin:window|inner_size": WindowOp<Size>;
  "plugin:window|scale_factor": WindowOp<number>;
  "plugin:window|is_maximized": WindowOp<boolean>;
  "plugin:window|is_minimized": WindowOp<boolean>;
  "plugin:window|maximize": WindowOp<void>;
  "plugin:window|center": WindowOp<void>;
  "plugin:window|set_position": WindowOp<void, { type: Unit } & Position>;
  "plugin:window|set_size": WindowOp<void, { type: Unit } & Size>;
  "plugin:window|request_user_attention": WindowOp<void, "informational" | "critical" | null>;

  // Notifications
  "plugin:notification|is_permission_granted": Command<None, boolean>;
  "plugin:notification|request_permission": Command<None, "granted" | "denied" | "default">;
  "plugin:notification|notify": Command<{ options: { title: string; body?: string } }, void>;

  // Files and folders
  "plugin:path|resolve_directory": Command<{ directory: "AppLog" | "AppData" }, string>;
  "plugin:path|join": Command<{ paths: string[] }, string>;
  "plugin:fs|exists": Command<{ path: string }, boolean>;
  "plugin:fs|mkdir": Command<{ path: string; options: { recursive?: boolean } }, void>;
  "plugin:fs|read_dir": Command<{ path: string }, DirEntry[]>;
  "plugin:fs|remove": Command<{ path: string }, void>;
  "plugin:fs|read_text_file": Command<{ path: string }, string>;
  "plugin:fs|write_text_file": Command<{ path: string; data: string; options: { append?: boolean } }, void>;
  "plugin:fs|write_file": Command<{ path: string; data: string }, void>;
  "plugin:dialog|save": Command<{ options: { defaultPath?: string; title?: string } }, string | null>;

  // HTTP, links, process
  "plugin:http|fetch": Command<HttpFetchArgs, HttpFetchAnswer>;
  "plugin:http|fetch_cancel": Command<{ requestId: number }, void>;
  "plugin:http|download": Command<HttpFetchArgs & { path: string }, HttpDownloadAnswer>;
  "plugin:opener|open_url": Command<{ url: string }, void>;
  "plugin:process|restart": Command<None, void>;
}

/** Every event the native side emits, with its payload. */
export interface NativeEvents {
  /** The message relay's connection: "connecting", then "open", and "closed" when it ends. */
  "ws-state": "connecting" | "open" | "closed";
  /** One received text frame, as it came. */
  "ws-message": string;
  /** A read failure of the relay's connection. */
  "ws-error": string;
  /** The certificate check of a relay connect; `message` says what failed. */
  "cert-tofu": { host: string; fingerprint: string; status: string; message?: string };
  "update-progress": UpdateProgress;
  /** Whether the push-to-talk key is down. */
  "ptt-state": boolean;
  /** The action of a global hotkey that went down. */
  "global-hotkey": string;
  "window-moved": Position;
  "window-resized": Size;
  /** A status chosen in the tray menu. */
  "status-change": "online" | "idle" | "dnd" | "offline";
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

/** The argument list of a command: optional when the command takes none. */
export type ArgsParameter<K extends CommandName> =
  None extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];
