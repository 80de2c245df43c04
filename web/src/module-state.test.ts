// State a module keeps in a `let` of its own, or in a `const` container it
// changes (a Map it sets, an object whose field it assigns), outlives every view
// and every sign-in, and no reset reaches it unless someone remembers to add one.
// Such state lives in the scope, store or object that owns it; the few modules
// below still keep some, each for the reason given. The lists only shrink: an
// entry that no longer matches fails too.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = __dirname;

/** Module-level `let`s still held, by module, with why. */
const ALLOWED: Record<string, { names: string[]; why: string }> = {
  "base/logger.ts": {
    names: ["subscribers", "minLevel", "pendingDebug", "debugToConsole"],
    why: "the page's one log buffer, its level and its console mirror, for the page's life; they hold no account's data",
  },
  "base/account-storage.ts": {
    names: ["owner"],
    why: "whose keys are read and written: set at the session's authentication, cleared by its end",
  },
  "base/cleanup.ts": {
    names: ["tracker"],
    why: "the tests' watch over every scope made and destroyed; the page installs none",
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
    names: ["db", "dbName", "generation", "arrivingTimer", "lastArrivingWrite"],
    why: "the open message database, closed by every session's end (closeMessageCache)",
  },
  "link/stores/ui.ts": { names: ["collapsedLoaded"], why: "the store's own bookkeeping, cleared by its reset" },
  "link/stores/channels.ts": { names: ["unseen"], why: "the store's own bookkeeping, cleared by its reset" },
  "link/stores/messages.ts": {
    names: ["liveEpoch", "liveSeq"],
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
  "voice/ui-sounds.ts": {
    names: ["sharedContext", "idleTimer"],
    why: "one audio context for the page's interface sounds, and its suspension once they end",
  },
  "voice/audio/rnnoise-loader.ts": { names: ["shared"], why: "the noise model, loaded once for the page" },
  "main.ts": { names: ["workspace"], why: "the main page's code, loaded once for the page" },
};

/** Module-level `const` containers that the module changes, by module, with why. */
const ALLOWED_CONTAINERS: Record<string, { names: string[]; why: string }> = {
  "presentation/overlay.ts": {
    names: ["layers", "parts", "trapExtras", "traps"],
    why: "the document's one stack of layers with their focus traps; each entry leaves with the scope that shows it",
  },
  "base/logger.ts": { names: ["history"], why: "the page's one log buffer, bounded; it holds no account's data" },
  "base/store.ts": { names: ["resets"], why: "the reset of every store, registered once per store module" },
  "link/session-scope.ts": { names: ["resets"], why: "what every session's end resets, registered once per module" },
  "presentation/i18n.ts": { names: ["subscribers"], why: "the views that follow the page's one language" },
  "presentation/icons.ts": { names: ["iconTemplates"], why: "each icon built once per name and size, then cloned" },
  "chat/content/embeds.ts": {
    names: ["og", "media"],
    why: "link previews and media sizes cached for the page, bounded, emptied at every session's end",
  },
  "chat/content/image-cache.ts": {
    names: ["cache"],
    why: "the attachment images cached for the page, bounded, emptied at every session's end",
  },
  "chat/content/gif-playback.ts": {
    names: ["states", "controlled"],
    why: "the one visibility observer's GIFs, held weakly: a removed image drops out",
  },
  "link/message-cache.ts": {
    names: ["arriving"],
    why: "live messages waiting for the next write of the open message database, cleared when it closes",
  },
  "link/stores/members.ts": { names: ["typingTimers"], why: "the store's own typing timers, cleared by its reset" },
  "voice/session/index.ts": { names: ["globalObject"], why: "the window itself, where the session's debug hook sits" },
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

const MUTATORS = new Set([
  ...["set", "add", "delete", "clear"],
  ...["push", "pop", "shift", "unshift", "splice", "sort", "reverse", "fill", "copyWithin"],
]);

/** The variable a chain such as `a.b[c]!.d` starts from, if it is a plain name. */
function chainRoot(node: ts.Expression): string | null {
  let e = node;
  while (
    ts.isPropertyAccessExpression(e) ||
    ts.isElementAccessExpression(e) ||
    ts.isNonNullExpression(e) ||
    ts.isParenthesizedExpression(e)
  )
    e = e.expression;
  return ts.isIdentifier(e) ? e.text : null;
}

const isMember = (e: ts.Expression): boolean => ts.isPropertyAccessExpression(e) || ts.isElementAccessExpression(e);

/**
 * The module-level `const`s that the module changes in place: a mutating method
 * called on them or on what they hold, a field or element assigned, counted or
 * deleted.
 */
function mutatedConsts(file: string, text: string): string[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const consts = new Set<string>();
  for (const statement of source.statements) {
    if (!ts.isVariableStatement(statement) || (statement.declarationList.flags & ts.NodeFlags.Const) === 0) continue;
    for (const d of statement.declarationList.declarations) if (ts.isIdentifier(d.name)) consts.add(d.name.text);
  }
  const found = new Set<string>();
  const note = (target: ts.Expression): void => {
    const root = chainRoot(target);
    if (root !== null && consts.has(root)) found.add(root);
  };
  const visit = (node: ts.Node): void => {
    if (
      ts.isBinaryExpression(node) &&
      node.operatorToken.kind >= ts.SyntaxKind.FirstAssignment &&
      node.operatorToken.kind <= ts.SyntaxKind.LastAssignment &&
      isMember(node.left)
    )
      note(node.left);
    else if (
      (ts.isPrefixUnaryExpression(node) || ts.isPostfixUnaryExpression(node)) &&
      (node.operator === ts.SyntaxKind.PlusPlusToken || node.operator === ts.SyntaxKind.MinusMinusToken) &&
      isMember(node.operand)
    )
      note(node.operand);
    else if (ts.isDeleteExpression(node)) note(node.expression);
    else if (
      ts.isCallExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      MUTATORS.has(node.expression.name.text)
    )
      note(node.expression.expression);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return [...found].sort();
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

  it("no product module changes a `const` container of its own beyond the list", () => {
    const found: Record<string, string[]> = {};
    for (const file of productModules(SRC)) {
      const names = mutatedConsts(file, readFileSync(file, "utf8"));
      if (names.length > 0) found[relative(SRC, file)] = names;
    }
    const allowed = Object.fromEntries(
      Object.entries(ALLOWED_CONTAINERS).map(([file, entry]) => [file, [...entry.names].sort()]),
    );
    expect(found).toEqual(allowed);
  });

  it.each([
    ["const m = new Map(); export function f() { m.set(1, 2); }", ["m"]],
    ["const o = { n: 0 }; export const bump = () => o.n++;", ["o"]],
    ["const o = { inner: new Set() }; export const f = () => o.inner.add(1);", ["o"]],
    ["const a: number[] = []; export const f = () => { a[0] = 1; };", ["a"]],
    ["const o: Record<string, number> = {}; export const f = (k: string) => delete o[k];", ["o"]],
    ["const LIMIT = 3; const m = new Map(); export const f = () => m.get(LIMIT);", []],
    ["export function f() { const local = new Map(); local.set(1, 2); return local; }", []],
    ["let m = new Map(); m.set(1, 2);", []],
  ])("reads %j as changing %j", (text, names) => {
    expect(mutatedConsts("a.ts", text)).toEqual(names);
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
