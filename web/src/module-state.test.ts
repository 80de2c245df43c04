// State a module keeps in a `let` of its own outlives every view and every
// sign-in, and no reset reaches it unless someone remembers to add one. Such
// state lives in the scope, store or object that owns it; the few modules below
// still keep some, each for the reason given. The list only shrinks: an entry
// that no longer matches fails too.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = __dirname;

/** Module-level `let`s still held, by module, with why. */
const ALLOWED: Record<string, { names: string[]; why: string }> = {
  "base/logger.ts": {
    names: ["subscribers", "minLevel", "pendingDebug"],
    why: "the page's one log buffer and its level, for the page's life; they hold no account's data",
  },
  "base/toast.ts": { names: ["handler"], why: "the one toast slot the main page fills and empties" },
  "base/store.ts": { names: ["burst"], why: "the open notification burst of all stores; closed by the stores' reset" },
  "presentation/i18n.ts": { names: ["activeCode", "activeTable"], why: "the page's language, one for all views" },
  "presentation/dates.ts": { names: ["longDate"], why: "a formatter built once: it holds no state of its own" },
  "presentation/appearance.ts": {
    names: ["motionListener"],
    why: "the one listener on the system's motion setting, replaced on each apply",
  },
  "link/session-scope.ts": { names: ["live"], why: "the signed-in session itself, which every reset starts from" },
  "link/http.ts": { names: ["nextRequestId"], why: "request ids unique for the page's life; never reused" },
  "link/message-cache.ts": {
    names: ["db", "dbName", "generation", "arrivingTimer"],
    why: "the open message database, closed by every session's end (closeMessageCache)",
  },
  "link/stores/ui.ts": { names: ["collapsedKey"], why: "the store's own bookkeeping, cleared by its reset" },
  "link/stores/channels.ts": { names: ["unseen"], why: "the store's own bookkeeping, cleared by its reset" },
  "link/stores/messages.ts": {
    names: ["nextOptimisticId", "liveEpoch", "liveSeq"],
    why: "the store's own bookkeeping, cleared by its reset",
  },
  "chat/content/urls.ts": {
    names: ["attachmentHost"],
    why: "the signed-in host of attachments, set by the main page, forgotten at every session's end",
  },
  "chat/content/gif-playback.ts": {
    names: ["observer"],
    why: "the one visibility observer of all GIFs, for the page's life",
  },
  "chat/notifications/notifications.ts": {
    names: ["audio"],
    why: "one audio context for the page's notification sound",
  },
  "voice/ui-sounds.ts": { names: ["sharedContext"], why: "one audio context for the page's interface sounds" },
  "voice/audio/rnnoise-loader.ts": { names: ["shared"], why: "the noise model, loaded once for the page" },
  "main.ts": { names: ["workspace"], why: "the main page's code, loaded once for the page" },
};

function productModules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" ? [] : productModules(path);
    return entry.name.endsWith(".ts") && !entry.name.endsWith(".test.ts") && entry.name !== "test-setup.ts"
      ? [path]
      : [];
  });
}

/** The names of the `let` and `var` bindings at the top level of a module. */
function moduleLets(file: string, text: string): string[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const names: string[] = [];
  for (const statement of source.statements) {
    if (!ts.isVariableStatement(statement)) continue;
    const list = statement.declarationList;
    if ((list.flags & (ts.NodeFlags.Const | ts.NodeFlags.Using)) !== 0) continue;
    for (const declaration of list.declarations) names.push(declaration.name.getText(source));
  }
  return names;
}

describe("module state", () => {
  it("no product module keeps a `let` of its own beyond the list", () => {
    const found: Record<string, string[]> = {};
    for (const file of productModules(SRC)) {
      const names = moduleLets(file, readFileSync(file, "utf8"));
      if (names.length > 0) found[relative(SRC, file)] = names;
    }
    const allowed = Object.fromEntries(Object.entries(ALLOWED).map(([file, entry]) => [file, entry.names]));
    expect(found).toEqual(allowed);
  });

  it.each([
    ["let x = 1;", ["x"]],
    ["export let a = 1, b = 2;", ["a", "b"]],
    ["var old = 0;", ["old"]],
    ["let { a, b } = o;", ["{ a, b }"]],
    ["const fixed = 1; export const also = new Map();", []],
    ["function f() { let inner = 1; return inner; }", []],
    ["class C { field = 1; }", []],
  ])("reads %j as %j", (text, names) => {
    expect(moduleLets("a.ts", text)).toEqual(names);
  });
});
