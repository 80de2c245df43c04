// Server profiles: saved descriptions of services to connect to, kept as one
// document under "zorvane:profiles" in the native settings store.
import { httpFetch } from "../link/http";
import { nameInitials } from "../presentation/avatar";
import { invoke } from "../shell/core";
import { createStore, type Store } from "../base/store";

export const PROFILES_KEY = "zorvane:profiles";
export const PROBE_TIMEOUT_MS = 3000;
export const SLOW_ABOVE_MS = 1500;

export interface ServerProfile {
  id: string;
  name: string;
  host: string;
  username: string;
  color: string;
  autoConnect: boolean;
  rememberPassword?: boolean;
  lastConnected: string | null;
}

export interface ProfilesDocument {
  schemaVersion: number;
  profiles: ServerProfile[];
}

export type HealthState = "checking" | "online" | "slow" | "offline";

export interface HealthStatus {
  status: HealthState;
  latencyMs: number | null;
  version: string | null;
  onlineUsers: number | null;
}

const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v.length > 0;

export function isValidProfile(value: unknown): value is ServerProfile {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const p = value as Record<string, unknown>;
  return (
    nonEmptyText(p.id) &&
    nonEmptyText(p.name) &&
    nonEmptyText(p.host) &&
    typeof p.username === "string" &&
    typeof p.color === "string" &&
    typeof p.autoConnect === "boolean" &&
    (p.rememberPassword === undefined || typeof p.rememberPassword === "boolean") &&
    (p.lastConnected === null || typeof p.lastConnected === "string")
  );
}

export function isValidDocument(value: unknown): value is ProfilesDocument {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const d = value as Record<string, unknown>;
  return typeof d.schemaVersion === "number" && Array.isArray(d.profiles) && d.profiles.every(isValidProfile);
}

export interface ProfileStorage {
  load(): Promise<ProfilesDocument | null>;
  save(document: ProfilesDocument): Promise<void>;
}

export function createProfileStorage(): ProfileStorage {
  return {
    async load() {
      const all: Record<string, unknown> | null = await invoke("get_settings");
      const value = all?.[PROFILES_KEY];
      return isValidDocument(value) ? value : null;
    },
    async save(document) {
      await invoke("save_settings", { key: PROFILES_KEY, value: document });
    },
  };
}

/** GET https://{host}/api/v1/health; resolves whatever happens. */
export type HealthFetch = (url: string, signal: AbortSignal) => Promise<{ status: number; text(): string }>;

export interface ProbeOptions {
  fetch: HealthFetch;
  now?: () => number;
}

const OFFLINE: HealthStatus = { status: "offline", latencyMs: null, version: null, onlineUsers: null };

export async function probeHealth(host: string, options: ProbeOptions): Promise<HealthStatus> {
  const now = options.now ?? (() => performance.now());
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  const started = now();
  try {
    const response = await options.fetch(`https://${host}/api/v1/health`, controller.signal);
    const latencyMs = Math.round(now() - started);
    if (response.status < 200 || response.status > 299)
      return { status: "offline", latencyMs, version: null, onlineUsers: null };
    const body = JSON.parse(response.text()) as Record<string, unknown> | null;
    return {
      status: latencyMs > SLOW_ABOVE_MS ? "slow" : "online",
      latencyMs,
      version: typeof body?.version === "string" ? body.version : null,
      onlineUsers: typeof body?.online_users === "number" ? body.online_users : null,
    };
  } catch {
    return { ...OFFLINE };
  } finally {
    clearTimeout(timer);
  }
}

export interface ProfilesState {
  profiles: ServerProfile[];
  healthStatuses: Map<string, HealthStatus>;
}

export type ProfileFields = Omit<ServerProfile, "id" | "lastConnected">;

export interface ProfilesStore {
  store: Store<ProfilesState>;
  loadProfiles(): Promise<void>;
  saveProfiles(): Promise<void>;
  getAll(): ServerProfile[];
  getById(id: string): ServerProfile | null;
  addProfile(fields: ProfileFields): ServerProfile;
  updateProfile(id: string, changes: Partial<Omit<ServerProfile, "id">>): ServerProfile | null;
  removeProfile(id: string): boolean;
  getAutoConnectProfile(): ServerProfile | null;
  setAutoLogin(id: string | null): void;
  setLastConnected(id: string): void;
  checkHealth(id: string): Promise<HealthStatus>;
  checkAllHealth(): Promise<Map<string, HealthStatus>>;
  exportProfiles(): string;
  importProfiles(text: string): { imported: number; skipped: number };
}

export interface ProfilesStoreOptions {
  probe?: (host: string) => Promise<HealthStatus>;
  newId?: () => string;
  now?: () => Date;
}

const CHECKING: HealthStatus = { status: "checking", latencyMs: null, version: null, onlineUsers: null };

export function createProfilesStore(storage: ProfileStorage, options: ProfilesStoreOptions = {}): ProfilesStore {
  const newId = options.newId ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date());
  const probe = options.probe ?? (() => Promise.resolve({ ...OFFLINE }));
  const store = createStore<ProfilesState>({ profiles: [], healthStatuses: new Map() });

  const profiles = (): ServerProfile[] => store.getState().profiles;
  const setProfiles = (next: ServerProfile[]): void => store.setState((s) => ({ ...s, profiles: next }));
  const setHealth = (id: string, status: HealthStatus): void =>
    store.setState((s) => ({ ...s, healthStatuses: new Map(s.healthStatuses).set(id, status) }));
  const documentOf = (): ProfilesDocument => ({ schemaVersion: 1, profiles: profiles() });

  async function checkHost(id: string, host: string): Promise<HealthStatus> {
    const result = await probe(host);
    setHealth(id, result);
    return result;
  }

  return {
    store,
    async loadProfiles() {
      const document = await storage.load();
      if (document) setProfiles(document.profiles.map((p) => ({ ...p })));
    },
    saveProfiles: () => storage.save(documentOf()),
    getAll: () => profiles().map((p) => ({ ...p })),
    getById: (id) => profiles().find((p) => p.id === id) ?? null,
    addProfile(fields) {
      const profile: ServerProfile = { ...fields, id: newId(), lastConnected: null };
      setProfiles([...profiles(), profile]);
      return profile;
    },
    updateProfile(id, changes) {
      const current = profiles().find((p) => p.id === id);
      if (!current) return null;
      const merged: ServerProfile = { ...current, ...changes, id };
      setProfiles(profiles().map((p) => (p.id === id ? merged : p)));
      return merged;
    },
    removeProfile(id) {
      const next = profiles().filter((p) => p.id !== id);
      if (next.length === profiles().length) return false;
      setProfiles(next);
      return true;
    },
    getAutoConnectProfile: () => profiles().find((p) => p.autoConnect) ?? null,
    setAutoLogin(id) {
      setProfiles(
        profiles().map((p) =>
          id === null
            ? { ...p, autoConnect: false }
            : p.id === id
              ? { ...p, autoConnect: true, rememberPassword: true }
              : { ...p, autoConnect: false },
        ),
      );
    },
    setLastConnected(id) {
      if (!profiles().some((p) => p.id === id)) return;
      const at = now().toISOString();
      setProfiles(profiles().map((p) => (p.id === id ? { ...p, lastConnected: at } : p)));
    },
    async checkHealth(id) {
      const profile = profiles().find((p) => p.id === id);
      if (!profile) return { ...OFFLINE };
      setHealth(id, { ...CHECKING });
      return checkHost(id, profile.host);
    },
    async checkAllHealth() {
      const all = profiles();
      store.setState((s) => ({ ...s, healthStatuses: new Map(all.map((p) => [p.id, { ...CHECKING }])) }));
      const results = await Promise.all(all.map(async (p) => [p.id, await checkHost(p.id, p.host)] as const));
      return new Map(results);
    },
    exportProfiles: () => JSON.stringify(documentOf()),
    importProfiles(text) {
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        return { imported: 0, skipped: 0 };
      }
      const entries: unknown[] | null = isValidDocument(parsed)
        ? parsed.profiles
        : Array.isArray(parsed)
          ? parsed
          : null;
      if (!entries) return { imported: 0, skipped: 0 };
      const hosts = new Set(profiles().map((p) => p.host));
      const added: ServerProfile[] = [];
      let skipped = 0;
      for (const entry of entries) {
        if (!isValidProfile(entry) || hosts.has(entry.host)) {
          skipped++;
          continue;
        }
        hosts.add(entry.host);
        added.push({
          id: newId(),
          name: entry.name,
          host: entry.host,
          username: entry.username,
          color: entry.color,
          autoConnect: entry.autoConnect,
          rememberPassword: entry.rememberPassword ?? false,
          lastConnected: null,
        });
      }
      if (added.length > 0) setProfiles([...profiles(), ...added]);
      return { imported: added.length, skipped };
    },
  };
}

/** Two letters for a server's or profile's badge. */
export function profileInitials(name: string | null | undefined): string {
  return nameInitials(name, "ZV");
}

/**
 * Probes through the shell's HTTP service; the service host's certificate is
 * pinned as for every other request to it (a self-signed host would otherwise
 * always read as offline).
 */
export function shellHealthFetch(serviceHost: string): HealthFetch {
  return (url, signal) => {
    return httpFetch({ url, signal });
  };
}
