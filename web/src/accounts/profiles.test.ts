import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fake-shell";
import {
  createProfileStorage,
  createProfilesStore,
  probeHealth,
  profileInitials,
  type ProfileStorage,
  type ServerProfile,
} from "./profiles";

const profile = (host: string, extra: Partial<ServerProfile> = {}): ServerProfile => ({
  id: `id-${host}`,
  name: `Name ${host}`,
  host,
  username: "",
  color: "#fff",
  autoConnect: false,
  lastConnected: "2024-01-01T00:00:00Z",
  ...extra,
});

function storage(initial: unknown = null): ProfileStorage & { saved: unknown[] } {
  const saved: unknown[] = [];
  return { saved, load: async () => initial as never, save: async (d) => void saved.push(d) };
}

afterEach(() => vi.useRealTimers());

describe("import", () => {
  it.each([
    ["not json", "{", 0, 0],
    [
      "a document whose schemaVersion is a text",
      JSON.stringify({ schemaVersion: "1", profiles: [profile("a")] }),
      0,
      0,
    ],
    ["an object that is no document", JSON.stringify({ profiles: [] }), 0, 0],
    ["a document", JSON.stringify({ schemaVersion: 1, profiles: [profile("a"), profile("b")] }), 2, 0],
    [
      "a plain list with an invalid entry",
      JSON.stringify([profile("a"), { ...profile("b"), name: "" }, { ...profile("c"), autoConnect: "yes" }]),
      1,
      2,
    ],
    ["the same host twice", JSON.stringify([profile("a"), profile("a", { name: "again" })]), 1, 1],
    ["a host that exists", JSON.stringify([profile("existing")]), 0, 1],
  ])("%s", (_what, text, imported, skipped) => {
    let n = 0;
    const store = createProfilesStore(storage(), { newId: () => `new-${++n}` });
    store.addProfile({ name: "Existing", host: "existing", username: "", color: "#000", autoConnect: false });
    expect(store.importProfiles(text)).toEqual({ imported, skipped });
    expect(store.getAll()).toHaveLength(1 + imported);
  });

  it("never keeps an imported id or lastConnected, and defaults rememberPassword", () => {
    const store = createProfilesStore(storage(), { newId: () => "fresh" });
    store.importProfiles(JSON.stringify([profile("a")]));
    expect(store.getAll()[0]).toEqual({ ...profile("a"), id: "fresh", lastConnected: null, rememberPassword: false });
    expect(JSON.parse(store.exportProfiles())).toEqual({ schemaVersion: 1, profiles: store.getAll() });
  });
});

describe("store operations", () => {
  it("reads and writes the settings store's document, valid ones only", async () => {
    const shell = installFakeShell({
      get_settings: () => ({ "zorvane:profiles": { schemaVersion: 1, profiles: [profile("a"), { bad: true }] } }),
      save_settings: () => null,
    });
    const store = createProfilesStore(createProfileStorage());
    await store.loadProfiles();
    expect(store.getAll()).toEqual([]);
    shell.handle("get_settings", () => ({ "zorvane:profiles": { schemaVersion: 1, profiles: [profile("a")] } }));
    await store.loadProfiles();
    expect(store.getAll()).toEqual([profile("a")]);
    await store.saveProfiles();
    expect(shell.calls.at(-1)).toEqual({
      cmd: "save_settings",
      args: { key: "zorvane:profiles", value: { schemaVersion: 1, profiles: [profile("a")] } },
    });
    shell.uninstall();
  });

  it("auto-login is exclusive", async () => {
    const store = await load({ schemaVersion: 1, profiles: [profile("a", { autoConnect: true }), profile("b")] });
    store.setAutoLogin("id-b");
    expect(store.getAll().map((p) => [p.autoConnect, p.rememberPassword])).toEqual([
      [false, undefined],
      [true, true],
    ]);
    expect(store.getAutoConnectProfile()?.host).toBe("b");
    store.setAutoLogin(null);
    expect(store.getAutoConnectProfile()).toBeNull();
    expect(store.updateProfile("nope", { name: "x" })).toBeNull();
    expect(store.removeProfile("id-a")).toBe(true);
    expect(store.removeProfile("id-a")).toBe(false);
  });

  async function load(document: unknown) {
    const store = createProfilesStore(storage(document));
    await store.loadProfiles();
    return store;
  }
});

describe("health probe", () => {
  function answeringAfter(ms: number, status = 200, body = '{"version":"1.2","online_users":4}') {
    let t = 0;
    return {
      now: () => t,
      fetch: async () => {
        t += ms;
        return { status, text: () => body };
      },
    };
  }

  it.each([
    [1500, 200, "online", 1500],
    [1501, 200, "slow", 1501],
    [20, 500, "offline", 20],
  ])("an answer after %i ms with %i reads %s", async (ms, status, state, latency) => {
    const result = await probeHealth("h", answeringAfter(ms, status));
    expect(result.status).toBe(state);
    expect(result.latencyMs).toBe(latency);
    if (state !== "offline") expect(result).toMatchObject({ version: "1.2", onlineUsers: 4 });
  });

  it("gives up after 3000 ms and reads offline", async () => {
    vi.useFakeTimers();
    const fetch = (_url: string, signal: AbortSignal) =>
      new Promise<never>((_, reject) => signal.addEventListener("abort", () => reject(new Error("aborted"))));
    const result = probeHealth("h", { fetch });
    await vi.advanceTimersByTimeAsync(3000);
    expect(await result).toEqual({ status: "offline", latencyMs: null, version: null, onlineUsers: null });
  });

  it("stores checking, then each result", async () => {
    const store = createProfilesStore(storage({ schemaVersion: 1, profiles: [profile("a")] }), {
      probe: async () => ({ status: "online", latencyMs: 5, version: null, onlineUsers: null }),
    });
    await store.loadProfiles();
    const pending = store.checkHealth("id-a");
    expect(store.store.getState().healthStatuses.get("id-a")?.status).toBe("checking");
    expect((await pending).status).toBe("online");
    expect((await store.checkHealth("unknown")).status).toBe("offline");
    expect(store.store.getState().healthStatuses.has("unknown")).toBe(false);
  });
});

describe("profileInitials", () => {
  it.each([
    [undefined, "ZV"],
    ["   ", "ZV"],
    ["My Server", "MS"],
    ["alpha beta", "AL"],
    ["x", "X"],
    ["!!!", "ZV"],
    ["Ёжик Ёлкин", "ЁЁ"],
    ["ёлка", "ЁЛ"],
    ["9 lives", "9L"],
  ])("%j → %s", (name, initials) => {
    expect(profileInitials(name)).toBe(initials);
  });
});
