// The page's folders depend one way: base ← shell ← presentation ← link ← the
// features ← workspace ← main.ts. A folder imports only from itself and from
// folders below it; a feature takes no more than types from a sibling feature,
// whatever else it needs is handed in by main.ts. The workspace reaches a
// feature only through the feature's face, its index.ts.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = __dirname;

const RANK: Record<string, number> = {
  base: 0,
  shell: 1,
  presentation: 2,
  link: 3,
  accounts: 4,
  chat: 4,
  voice: 4,
  controls: 4,
  updates: 4,
  workspace: 5,
};
const FEATURE = RANK.chat;
// Modules at the top of src (main.ts, the test setup) may import anything.
const TOP = 6;
// The test doubles may use anything; only tests, the test setup and other
// doubles may use them.
const TESTING = "testing";
const isTestModule = (file: string): boolean =>
  /\.test\.ts$/.test(file) || file.endsWith("test-setup.ts") || folderOf(file) === TESTING;

interface Import {
  from: string;
  specifier: string;
  to: string;
  typeOnly: boolean;
}

/** The relative imports of one module: static, re-exports, dynamic and type queries. */
function importsOf(file: string, text: string): Import[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const found: Import[] = [];
  const add = (specifier: ts.Node | undefined, typeOnly: boolean): void => {
    if (!specifier || !ts.isStringLiteral(specifier) || !specifier.text.startsWith(".")) return;
    const to = resolve(dirname(file), specifier.text);
    // Importing a top folder means importing its index.ts.
    found.push({
      from: file,
      specifier: specifier.text,
      to: RANK[relative(SRC, to)] === undefined ? to : join(to, "index"),
      typeOnly,
    });
  };
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node)) {
      const clause = node.importClause;
      const namedTypes =
        clause?.namedBindings !== undefined &&
        ts.isNamedImports(clause.namedBindings) &&
        clause.name === undefined &&
        clause.namedBindings.elements.length > 0 &&
        clause.namedBindings.elements.every((e) => e.isTypeOnly);
      add(node.moduleSpecifier, clause?.isTypeOnly === true || namedTypes);
    } else if (ts.isExportDeclaration(node)) {
      add(node.moduleSpecifier, node.isTypeOnly);
    } else if (ts.isImportTypeNode(node)) {
      const argument = node.argument;
      if (ts.isLiteralTypeNode(argument)) add(argument.literal, true);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      add(node.arguments[0], false);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function folderOf(path: string): string {
  const parts = relative(SRC, path).split(/[\\/]/);
  return parts.length > 1 ? parts[0] : "";
}

function rankOf(folder: string): number {
  if (folder === "") return TOP;
  const rank = RANK[folder];
  if (rank === undefined) throw new Error(`the folder src/${folder} has no place in the layering`);
  return rank;
}

/** What is wrong with one import, or null when it is allowed. */
function layerViolation(imp: Import): string | null {
  const from = folderOf(imp.from);
  const to = folderOf(imp.to);
  const where = `${relative(SRC, imp.from)} imports ${relative(SRC, imp.to)}`;
  if (relative(SRC, imp.to).startsWith("..")) return `${where}: outside the page's source`;
  if (from === to) return null;
  if (to === TESTING) return isTestModule(imp.from) ? null : `${where}: product code never imports a test double`;
  if (from === TESTING) return null;
  const fromRank = rankOf(from);
  const toRank = rankOf(to);
  if (to === "") return `${where}: only main.ts may use the top of src`;
  if (toRank > fromRank) return `${where}: ${from} is below ${to}`;
  if (toRank === fromRank && !imp.typeOnly) return `${where}: a sibling feature's code is handed in by main.ts`;
  const target = relative(SRC, imp.to).split(/[\\/]/).join("/");
  if (from === "workspace" && toRank === FEATURE && target !== to && target !== `${to}/index`)
    return `${where}: the workspace uses a feature only through its index.ts`;
  return null;
}

function modules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return modules(path);
    return entry.name.endsWith(".ts") ? [path] : [];
  });
}

// The page's own compiler options, so that an import resolves here exactly as the
// compiler resolves it (a "./b.js" naming b.ts under bundler resolution included).
const COMPILER_OPTIONS = (() => {
  const configPath = join(SRC, "..", "tsconfig.json");
  const config = ts.readConfigFile(configPath, ts.sys.readFile);
  return ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(configPath)).options;
})();

/** The file an import names, as the compiler finds it, or null when it names none. */
function resolveImport(imp: Import, exists: (path: string) => boolean): string | null {
  const host: ts.ModuleResolutionHost = { fileExists: exists, readFile: () => undefined };
  const resolved = ts.resolveModuleName(imp.specifier, imp.from, COMPILER_OPTIONS, host).resolvedModule;
  return resolved && !resolved.isExternalLibraryImport ? resolve(resolved.resolvedFileName) : null;
}

/**
 * The groups of modules that import each other, directly or round about, each
 * sorted and given by its paths under src: the strongly connected parts of the
 * import graph with more than one module, and a module importing itself.
 */
function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  const visit = (node: string): void => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || (graph.get(node) ?? []).includes(node))
      circles.push(group.map((m) => relative(SRC, m).split(/[\\/]/).join("/")).sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return circles.sort((a, b) => a[0].localeCompare(b[0]));
}

interface ImportGraph {
  /** Every product module with the product modules it imports, type-only imports included. */
  graph: Map<string, string[]>;
  /** Imports that name no module: a circle through them could not be seen. */
  unresolved: string[];
}

function productGraph(
  files: readonly string[],
  read: (file: string) => string,
  exists: (path: string) => boolean = (path) => files.includes(path),
): ImportGraph {
  const graph = new Map<string, string[]>();
  const unresolved: string[] = [];
  for (const file of files) {
    if (isTestModule(file)) continue;
    const targets: string[] = [];
    for (const imp of importsOf(file, read(file))) {
      const to = resolveImport(imp, exists);
      if (to === null) unresolved.push(`${relative(SRC, file)} imports "${imp.specifier}"`);
      else if (!isTestModule(to)) targets.push(to);
    }
    graph.set(file, [...new Set(targets)]);
  }
  return { graph, unresolved };
}

describe("import layering", () => {
  it("holds for every module of the page", () => {
    const violations = modules(SRC)
      .flatMap((file) => importsOf(file, readFileSync(file, "utf8")))
      .map(layerViolation)
      .filter((v) => v !== null);
    expect(violations).toEqual([]);
  }, 60_000);

  it("has no import circle between product modules, and every import names a module", () => {
    const files = modules(SRC);
    const { graph, unresolved } = productGraph(files, (file) => readFileSync(file, "utf8"), ts.sys.fileExists);
    expect(unresolved).toEqual([]);
    expect(importCircles(graph)).toEqual([]);
  }, 60_000);

  it.each([
    ["two modules", { "a.ts": ["b"], "b.ts": ["a"] }, [["chat/a.ts", "chat/b.ts"]]],
    [
      "through a type-only import",
      { "a.ts": ["type:b"], "b.ts": ["c"], "c.ts": ["a"] },
      [["chat/a.ts", "chat/b.ts", "chat/c.ts"]],
    ],
    ["through a folder's index.ts", { "x/index.ts": ["../a"], "a.ts": ["x"] }, [["chat/a.ts", "chat/x/index.ts"]]],
    ["a module importing itself", { "a.ts": ["a"] }, [["chat/a.ts"]]],
    ["two modules named with .js", { "a.ts": ["b.js"], "b.ts": ["a.js"] }, [["chat/a.ts", "chat/b.ts"]]],
    ["none in a chain", { "a.ts": ["b"], "b.ts": ["c"], "c.ts": [] }, []],
    ["none through a test", { "a.ts": ["a.test"], "a.test.ts": ["a"] }, []],
  ])("finds the circles of %s", (_, sources: Record<string, string[]>, expected) => {
    const path = (name: string) => join(SRC, "chat", name);
    const text = (specifiers: string[]) =>
      specifiers
        .map((s, i) =>
          s.startsWith("type:") ? `import type { T${i} } from "./${s.slice(5)}";` : `import { v${i} } from "./${s}";`,
        )
        .join("\n");
    const files = Object.keys(sources).map(path);
    const byFile = new Map(Object.entries(sources).map(([name, specifiers]) => [path(name), text(specifiers)]));
    const { graph, unresolved } = productGraph(files, (file) => byFile.get(file)!);
    expect(unresolved).toEqual([]);
    expect(importCircles(graph)).toEqual(expected);
  });

  it("fails an import that names no module", () => {
    const file = join(SRC, "chat", "a.ts");
    const { unresolved } = productGraph([file], () => 'import { x } from "./missing";');
    expect(unresolved).toEqual(['chat/a.ts imports "./missing"']);
  });

  const at = (path: string) => join(SRC, path);
  it.each([
    ["base/a.ts", 'import { x } from "../shell/core";', "base is below shell"],
    ["presentation/a.ts", 'export { x } from "../workspace/settings/appearance";', "presentation is below workspace"],
    ["shell/a.ts", 'type W = typeof import("../link/ws-client");', "shell is below link"],
    ["link/a.ts", 'const m = () => import("../voice/ui-sounds");', "link is below voice"],
    ["chat/a.ts", 'import { play } from "../voice/ui-sounds";', "a sibling feature's code is handed in by main.ts"],
    ["workspace/a.ts", 'import { start } from "../main";', "only main.ts may use the top of src"],
    [
      "chat/a.ts",
      'import { createFakeShell } from "../testing/fake-shell";',
      "product code never imports a test double",
    ],
    ["main.ts", 'import { createFakeShell } from "./testing/fake-shell";', "product code never imports a test double"],
    [
      "workspace/settings/a.ts",
      'import { VoiceCalibrator } from "../../voice/audio/calibrator";',
      "the workspace uses a feature only through its index.ts",
    ],
    [
      "workspace/a.test.ts",
      'import type { Keybind } from "../controls/keybinds";',
      "the workspace uses a feature only through its index.ts",
    ],
    ["workspace/a.ts", 'const m = () => import("../chat/messages/pending-delete");', "only through its index.ts"],
  ])("refuses %s with %s", (file, text, reason) => {
    const found = importsOf(at(file), text).map(layerViolation);
    expect(found).toHaveLength(1);
    expect(found[0]).toContain(reason);
  });

  it.each([
    ["chat/a.ts", 'import type { VoiceSession } from "../voice/session";'],
    ["chat/a.ts", 'import { type VoiceSession } from "../voice/session";'],
    ["workspace/a.ts", 'import { previewSound } from "../voice";'],
    ["workspace/main-page/a.ts", 'import type { ChatHeaderRefs } from "../../chat/index";'],
    ["main.ts", 'import { VoiceCalibrator } from "./voice/audio/calibrator";'],
    ["main.ts", 'import { x } from "./workspace/settings/appearance";'],
    ["link/stores/a.ts", 'import { createStore } from "../../base/store";'],
    ["chat/a.test.ts", 'import { createFakeShell } from "../testing/fake-shell";'],
  ])("allows %s with %s", (file, text) => {
    expect(importsOf(at(file), text).map(layerViolation)).toEqual([null]);
  });
});
