// State a module keeps outlives every view and every sign-in, and no reset
// reaches it unless someone remembers to add one: a `let` of its own, a `let`
// that a function run as the module loads keeps in a closure, a static field of
// a class, and a `const` container that any module changes (a Map set, a field
// assigned, `Object.assign` on it), directly or through a local name for it.
// The compiler's symbols tell what each name stands for.
// Such state lives in the scope, store or object that owns it; the few modules
// below still keep some, each for the reason given. The lists only shrink: an
// entry that no longer matches fails too.
import { readdirSync } from "node:fs";
import { dirname, join, relative } from "node:path";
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
  "base/subscriptions.ts": {
    names: ["tracker"],
    why: "the tests' watch over every subscription to the log and the language; the page installs none",
  },
  "base/toast.ts": { names: ["handler"], why: "the one toast slot the main page fills and empties" },
  "base/store.ts": {
    names: ["burst", "state", "pending"],
    why: "the open notification burst of all stores, and each store's state and pending notice, kept by `createStore` for the module that makes its store as it loads; all reset by the stores' reset",
  },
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
    names: ["unseen", "liveEpoch", "liveSeq"],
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
  "voice/session/lazy-backend.ts": {
    names: ["engine", "loading", "failure"],
    why: "the voice engine, loaded once for the page by the one voice session its module makes as it loads",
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
  "base/logger.ts": {
    names: ["history", "repeats", "secretValues"],
    why: "the page's one log buffer, bounded, the console mirror's warnings held back in the last second, bounded, and the newest few texts it masks; they hold no account's data",
  },
  "base/store.ts": { names: ["resets"], why: "the reset of every store, registered once per store module" },
  "link/session-scope.ts": { names: ["resets"], why: "what every session's end resets, registered once per module" },
  "link/stores/channels.ts": {
    names: ["unreadParts"],
    why: "the ids of the unread messages that came live, beside each count; cleared with the count and by the store's reset",
  },
  "presentation/i18n.ts": { names: ["subscribers"], why: "the views that follow the page's one language" },
  "presentation/icons.ts": { names: ["iconTemplates"], why: "each icon built once per name and size, then cloned" },
  "chat/notifications/notifications.ts": {
    names: ["beepSounds"],
    why: "the notification sound rendered once for the page's one audio context",
  },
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

const MUTATORS = new Set([
  ...["set", "add", "delete", "clear"],
  ...["push", "pop", "shift", "unshift", "splice", "sort", "reverse", "fill", "copyWithin"],
]);
// Calls that change their first argument.
const CHANGES_FIRST = new Set([
  ...["Object.assign", "Object.defineProperty", "Object.defineProperties", "Object.setPrototypeOf"],
  ...["Reflect.set", "Reflect.deleteProperty", "Reflect.defineProperty", "Reflect.setPrototypeOf"],
]);

const isMember = (e: ts.Expression): boolean => ts.isPropertyAccessExpression(e) || ts.isElementAccessExpression(e);

/** The name a chain such as `a.b[c]!.d` starts from, with the member right after it, if any. */
function chainOf(node: ts.Expression): { root: ts.Identifier; first: string | null } | null {
  let e = node;
  let first: string | null = null;
  while (isMember(e) || ts.isNonNullExpression(e) || ts.isParenthesizedExpression(e) || ts.isAsExpression(e)) {
    const inner = (e as ts.PropertyAccessExpression | ts.ElementAccessExpression | ts.NonNullExpression).expression;
    if (ts.isPropertyAccessExpression(e) && ts.isIdentifier(inner)) first = e.name.text;
    e = inner;
  }
  return ts.isIdentifier(e) ? { root: e, first } : null;
}

const topLevel = (decl: ts.Node): decl is ts.VariableDeclaration =>
  ts.isVariableDeclaration(decl) &&
  ts.isVariableDeclarationList(decl.parent) &&
  ts.isVariableStatement(decl.parent.parent) &&
  ts.isSourceFile(decl.parent.parent.parent);

const isConst = (decl: ts.VariableDeclaration): boolean =>
  ts.isVariableDeclarationList(decl.parent) && (decl.parent.flags & ts.NodeFlags.Const) !== 0;

const isContainer = (e: ts.Expression | undefined): boolean =>
  e !== undefined && (ts.isNewExpression(e) || ts.isArrayLiteralExpression(e) || ts.isObjectLiteralExpression(e));

const isStatic = (m: ts.ClassElement): boolean =>
  ts.getCombinedModifierFlags(m as ts.Declaration) & ts.ModifierFlags.Static ? true : false;

const isReadonly = (m: ts.ClassElement): boolean =>
  (ts.getCombinedModifierFlags(m as ts.Declaration) & ts.ModifierFlags.Readonly) !== 0;

interface ModuleState {
  /** By module: its `let`s, the `let`s its closures keep from load, and its classes' writable static fields. */
  lets: Record<string, string[]>;
  /** By module: its `const` containers that some module changes, and its classes' static containers. */
  containers: Record<string, string[]>;
}

/** The state each of `files` keeps, read through the compiler's symbols across all of them. */
function moduleState(program: ts.Program, files: readonly string[], root: string): ModuleState {
  const checker = program.getTypeChecker();
  const ours = new Set(files);
  const lets = new Map<string, Set<string>>();
  const containers = new Map<string, Set<string>>();
  const note = (into: Map<string, Set<string>>, file: string, name: string): void => {
    const key = relative(root, file);
    if (!into.has(key)) into.set(key, new Set());
    into.get(key)!.add(name);
  };
  const declarationOf = (name: ts.Identifier): ts.Declaration | undefined => {
    let symbol = checker.getSymbolAtLocation(name);
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    const decl = symbol?.valueDeclaration ?? symbol?.declarations?.[0];
    return decl && ours.has(decl.getSourceFile().fileName) ? decl : undefined;
  };

  // What a changed chain belongs to: a module's const, a class's static field, or
  // through a local const holding one of those, what that const holds.
  const changed = (target: ts.Expression, depth = 0): void => {
    const chain = chainOf(target);
    if (!chain || depth > 8) return;
    const decl = declarationOf(chain.root);
    if (!decl) return;
    if (topLevel(decl)) {
      if (isConst(decl)) note(containers, decl.getSourceFile().fileName, decl.name.getText());
    } else if (ts.isClassDeclaration(decl) && decl.name && chain.first !== null) {
      if (ts.isSourceFile(decl.parent))
        note(containers, decl.getSourceFile().fileName, `${decl.name.text}.${chain.first}`);
    } else if (ts.isVariableDeclaration(decl) && isConst(decl) && decl.initializer) {
      changed(decl.initializer, depth + 1);
    }
  };

  // A function run while its module loads: called at the top level, directly or as an expression.
  const runAtLoad = new Set<ts.SignatureDeclaration>();
  const atLoad = (node: ts.Node): void => {
    if (ts.isFunctionLike(node) && !runAtLoad.has(node)) return;
    if (ts.isCallExpression(node)) {
      let callee: ts.Expression = node.expression;
      while (ts.isParenthesizedExpression(callee)) callee = callee.expression;
      const fn =
        ts.isFunctionExpression(callee) || ts.isArrowFunction(callee)
          ? callee
          : ts.isIdentifier(callee)
            ? declarationOf(callee)
            : undefined;
      if (
        fn &&
        (ts.isFunctionExpression(fn) || ts.isArrowFunction(fn) || ts.isFunctionDeclaration(fn)) &&
        !runAtLoad.has(fn)
      ) {
        runAtLoad.add(fn);
        if (fn.body) atLoad(fn.body);
      }
    }
    ts.forEachChild(node, atLoad);
  };

  const visit = (node: ts.Node): void => {
    if (
      ts.isBinaryExpression(node) &&
      node.operatorToken.kind >= ts.SyntaxKind.FirstAssignment &&
      node.operatorToken.kind <= ts.SyntaxKind.LastAssignment &&
      isMember(node.left)
    )
      changed(node.left);
    else if (
      (ts.isPrefixUnaryExpression(node) || ts.isPostfixUnaryExpression(node)) &&
      (node.operator === ts.SyntaxKind.PlusPlusToken || node.operator === ts.SyntaxKind.MinusMinusToken) &&
      isMember(node.operand)
    )
      changed(node.operand);
    else if (ts.isDeleteExpression(node)) changed(node.expression);
    else if (ts.isCallExpression(node) && ts.isPropertyAccessExpression(node.expression)) {
      if (MUTATORS.has(node.expression.name.text)) changed(node.expression.expression);
      if (CHANGES_FIRST.has(node.expression.getText()) && node.arguments[0]) changed(node.arguments[0]);
    }
    ts.forEachChild(node, visit);
  };

  for (const file of files) {
    const source = program.getSourceFile(file)!;
    for (const statement of source.statements) {
      if (
        ts.isVariableStatement(statement) &&
        (statement.declarationList.flags & (ts.NodeFlags.Const | ts.NodeFlags.Using)) === 0
      )
        for (const d of statement.declarationList.declarations) note(lets, file, d.name.getText(source));
      if (ts.isClassDeclaration(statement) && statement.name)
        for (const m of statement.members) {
          if (!ts.isPropertyDeclaration(m) || !isStatic(m) || !m.name) continue;
          const name = `${statement.name.text}.${m.name.getText(source)}`;
          if (!isReadonly(m)) note(lets, file, name);
          else if (isContainer(m.initializer)) note(containers, file, name);
        }
      atLoad(statement);
    }
    visit(source);
  }

  // A `let` of a function run at load, written by a function it made: a counter in a closure.
  for (const fn of runAtLoad) {
    const kept = new Map<ts.Symbol, string>();
    const collect = (node: ts.Node): void => {
      if (ts.isFunctionLike(node) && node !== fn) return;
      if (ts.isVariableDeclarationList(node) && (node.flags & (ts.NodeFlags.Const | ts.NodeFlags.Using)) === 0)
        for (const d of node.declarations) {
          const symbol = ts.isIdentifier(d.name) ? checker.getSymbolAtLocation(d.name) : undefined;
          if (symbol) kept.set(symbol, d.name.getText());
        }
      ts.forEachChild(node, collect);
    };
    collect(fn);
    const writes = (node: ts.Node, inner: boolean): void => {
      const target =
        ts.isBinaryExpression(node) &&
        node.operatorToken.kind >= ts.SyntaxKind.FirstAssignment &&
        node.operatorToken.kind <= ts.SyntaxKind.LastAssignment
          ? node.left
          : (ts.isPrefixUnaryExpression(node) || ts.isPostfixUnaryExpression(node)) &&
              (node.operator === ts.SyntaxKind.PlusPlusToken || node.operator === ts.SyntaxKind.MinusMinusToken)
            ? node.operand
            : undefined;
      if (inner && target && ts.isIdentifier(target)) {
        const symbol = checker.getSymbolAtLocation(target);
        const name = symbol && kept.get(symbol);
        if (name) note(lets, fn.getSourceFile().fileName, name);
      }
      ts.forEachChild(node, (child) => writes(child, inner || (ts.isFunctionLike(child) && child !== fn)));
    };
    writes(fn, false);
  }

  const sorted = (from: Map<string, Set<string>>): Record<string, string[]> =>
    Object.fromEntries([...from].map(([file, names]) => [file, [...names].sort()]));
  return { lets: sorted(lets), containers: sorted(containers) };
}

// The page's own options, without the Node and document types: the names read
// are the code's own, and leaving out the largest declarations halves the time.
function compilerOptions(): ts.CompilerOptions {
  const configPath = join(SRC, "..", "tsconfig.json");
  const config = ts.readConfigFile(configPath, ts.sys.readFile);
  const options = ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(configPath)).options;
  return { ...options, types: [], lib: ["lib.es2022.d.ts"] };
}

/** The state of modules given by their text, as if they sat at the top of src. */
function plantedState(sources: Record<string, string>): ModuleState {
  const options: ts.CompilerOptions = {
    noLib: true,
    types: [],
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
  };
  const byPath = new Map(Object.entries(sources).map(([name, text]) => [join(SRC, name), text]));
  const host = ts.createCompilerHost(options);
  host.getSourceFile = (name, version) => {
    const text = byPath.get(name);
    return text === undefined ? undefined : ts.createSourceFile(name, text, version, true);
  };
  host.fileExists = (name) => byPath.has(name);
  host.readFile = (name) => byPath.get(name);
  const files = [...byPath.keys()];
  return moduleState(ts.createProgram(files, options, host), files, SRC);
}

describe("module state", () => {
  const files = productModules(SRC);
  let found: ModuleState | null = null;
  const tree = (): ModuleState => (found ??= moduleState(ts.createProgram(files, compilerOptions()), files, SRC));

  it("no product module keeps a `let` of its own beyond the list", () => {
    const allowed = Object.fromEntries(Object.entries(ALLOWED).map(([file, entry]) => [file, [...entry.names].sort()]));
    expect(tree().lets).toEqual(allowed);
  }, 60_000);

  it("no product module's `const` container is changed beyond the list", () => {
    const allowed = Object.fromEntries(
      Object.entries(ALLOWED_CONTAINERS).map(([file, entry]) => [file, [...entry.names].sort()]),
    );
    expect(tree().containers).toEqual(allowed);
  }, 60_000);

  it.each([
    [
      "a Map its module sets",
      { "a.ts": "const m = new Map(); export function f() { m.set(1, 2); }" },
      { "a.ts": ["m"] },
    ],
    ["a field counted", { "a.ts": "const o = { n: 0 }; export const bump = () => o.n++;" }, { "a.ts": ["o"] }],
    [
      "a held Set added to",
      { "a.ts": "const o = { inner: new Set() }; export const f = () => o.inner.add(1);" },
      { "a.ts": ["o"] },
    ],
    [
      "an element assigned",
      { "a.ts": "const a: number[] = []; export const f = () => { a[0] = 1; };" },
      { "a.ts": ["a"] },
    ],
    [
      "a field deleted",
      { "a.ts": "const o: Record<string, number> = {}; export const f = (k: string) => delete o[k];" },
      { "a.ts": ["o"] },
    ],
    [
      "a Map exported by one module and changed by another",
      {
        "a.ts": "export const registry = new Map();",
        "b.ts": 'import { registry } from "./a"; export const f = () => registry.set(1, 2);',
      },
      { "a.ts": ["registry"] },
    ],
    [
      "Object.assign on a module const",
      { "a.ts": "const o = {}; export const f = () => Object.assign(o, { n: 1 });" },
      { "a.ts": ["o"] },
    ],
    [
      "a change through a local alias",
      { "a.ts": "const m = new Map(); export function f() { const alias = m; alias.set(1, 2); }" },
      { "a.ts": ["m"] },
    ],
    [
      "a class's static Map",
      { "a.ts": "export class C { static readonly cache = new Map(); }" },
      { "a.ts": ["C.cache"] },
    ],
    [
      "a class's static field changed",
      {
        "a.ts":
          "function make() { return { n: 1 }; }\nexport class C { static readonly o = make(); }\nexport const f = () => { C.o.n = 2; };",
      },
      { "a.ts": ["C.o"] },
    ],
    ["nothing in a read", { "a.ts": "const LIMIT = 3; const m = new Map(); export const f = () => m.get(LIMIT);" }, {}],
    [
      "nothing in a local Map",
      { "a.ts": "export function f() { const local = new Map(); local.set(1, 2); return local; }" },
      {},
    ],
    ["nothing in a class's readonly static value", { "a.ts": "export class C { static readonly LIMIT = 3; }" }, {}],
  ])("finds the containers of %s", (_, sources, expected) => {
    expect(plantedState(sources).containers).toEqual(expected);
  });

  it.each([
    ["a let", { "a.ts": "let x = 1;" }, { "a.ts": ["x"] }],
    ["two exported lets", { "a.ts": "export let a = 1, b = 2;" }, { "a.ts": ["a", "b"] }],
    ["a var", { "a.ts": "var old = 0;" }, { "a.ts": ["old"] }],
    ["a destructured let", { "a.ts": "const o = { a: 1, b: 2 }; let { a, b } = o;" }, { "a.ts": ["{ a, b }"] }],
    [
      "a counter in a closure made at load",
      { "a.ts": "export const next = (() => { let n = 0; return () => ++n; })();" },
      { "a.ts": ["n"] },
    ],
    [
      "a counter in a closure a named function makes at load",
      { "a.ts": "function counter() { let n = 0; return () => (n += 1); }\nexport const next = counter();" },
      { "a.ts": ["n"] },
    ],
    ["a class's writable static field", { "a.ts": "export class C { static count = 0; }" }, { "a.ts": ["C.count"] }],
    ["nothing in consts", { "a.ts": "const fixed = 1; export const also = new Map();" }, {}],
    ["nothing in a function's own let", { "a.ts": "function f() { let inner = 1; return inner; }" }, {}],
    ["nothing in a closure made on call", { "a.ts": "export function counter() { let n = 0; return () => ++n; }" }, {}],
    ["nothing in an instance field", { "a.ts": "class C { field = 1; }" }, {}],
  ])("finds the lets of %s", (_, sources, expected) => {
    expect(plantedState(sources).lets).toEqual(expected);
  });
});
