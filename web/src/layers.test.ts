// The page's folders depend one way: base ← shell ← presentation ← link ← the
// features ← workspace ← main.ts. A folder imports only from itself and from
// folders below it; a feature takes no more than types from a sibling feature,
// whatever else it needs is handed in by main.ts. The workspace reaches a
// feature only through the feature's face, its index.ts. The imports are those
// the compiler reads (type-only ones included) and those the bundler follows
// (a `require()` or a template in `import()` as well).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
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

/** The `import()` and `require()` calls of a module whose argument names no module the compiler can see. */
function unnamedImports(file: string, text: string): string[] {
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
  const found: string[] = [];
  const visit = (node: ts.Node): void => {
    if (
      ts.isCallExpression(node) &&
      (node.expression.kind === ts.SyntaxKind.ImportKeyword ||
        (ts.isIdentifier(node.expression) && node.expression.text === "require")) &&
      !(node.arguments[0] && (ts.isStringLiteralLike(node.arguments[0]) || ts.isTemplateExpression(node.arguments[0])))
    )
      found.push(`${relative(SRC, file)}: ${node.getText(source)}`);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function folderOf(path: string, root = SRC): string {
  const parts = relative(root, path).split(/[\\/]/);
  return parts.length > 1 ? parts[0] : "";
}

function rankOf(folder: string): number {
  if (folder === "") return TOP;
  const rank = RANK[folder];
  if (rank === undefined) throw new Error(`the folder src/${folder} has no place in the layering`);
  return rank;
}

/** What is wrong with one import, or null when it is allowed. */
function layerViolation(imp: Import, root = SRC): string | null {
  const from = folderOf(imp.from, root);
  const to = folderOf(imp.to, root);
  const where = `${relative(root, imp.from)} imports ${relative(root, imp.to)}`;
  if (relative(root, imp.to).startsWith("..")) return `${where}: outside the page's source`;
  if (from === to) return null;
  if (to === TESTING) return isTestModule(imp.from) ? null : `${where}: product code never imports a test double`;
  if (from === TESTING) return null;
  const fromRank = rankOf(from);
  const toRank = rankOf(to);
  if (to === "") return `${where}: only main.ts may use the top of src`;
  if (toRank > fromRank) return `${where}: ${from} is below ${to}`;
  if (toRank === fromRank && !imp.typeOnly) return `${where}: a sibling feature's code is handed in by main.ts`;
  const target = relative(root, imp.to).split(/[\\/]/).join("/");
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
function importCircles(graph: ReadonlyMap<string, readonly string[]>, root = SRC): string[][] {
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
      circles.push(group.map((m) => relative(root, m).split(/[\\/]/).join("/")).sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return circles.sort((a, b) => a[0].localeCompare(b[0]));
}

const globPattern = (glob: string): RegExp =>
  new RegExp(
    `^${glob
      .split(/(\*\*\/|\*)/)
      .map((part) =>
        part === "**/" ? "(?:.*/)?" : part === "*" ? "[^/]*" : part.replace(/[.+?^${}()|[\]\\]/g, "\\$&"),
      )
      .join("")}$`,
  );

// The bundler runs in a process of its own: the test environment's typed arrays are not Node's.
const BUNDLE = `
const esbuild = require(process.argv[1]);
const { files, root } = JSON.parse(require("node:fs").readFileSync(0, "utf8"));
esbuild.build({
  entryPoints: files, absWorkingDir: root, bundle: true, splitting: true, format: "esm",
  write: false, metafile: true, outdir: root + "/out", packages: "external", logLevel: "silent",
}).then((r) => process.stdout.write(JSON.stringify({ metafile: r.metafile, warnings: r.warnings })));
`;

interface Bundled {
  metafile: { inputs: Record<string, { imports: { path: string; original?: string; external?: boolean }[] }> };
  warnings: { text: string; location: { file: string } | null }[];
}

function bundle(input: { files: readonly string[]; root: string }): Bundled {
  const esbuild = createRequire(import.meta.url).resolve("esbuild");
  const out = execFileSync(process.execPath, ["-e", BUNDLE, esbuild], {
    input: JSON.stringify(input),
    maxBuffer: 1 << 28,
  });
  return JSON.parse(out.toString()) as Bundled;
}

/**
 * The imports the bundler follows from each of `files` into the page's own
 * modules, whatever their form (a `require()`, a template in `import()`, which
 * it reads as the files its pattern matches), with the text of each that it
 * could not follow.
 */
function bundledImports(files: readonly string[], root = SRC): { imports: Import[]; unfollowed: string[] } {
  const result = bundle({ files, root });
  const inputs = Object.keys(result.metafile.inputs);
  const imports: Import[] = [];
  const strip = (path: string): string => resolve(root, path).replace(/\.ts$/, "");
  for (const [input, { imports: records }] of Object.entries(result.metafile.inputs)) {
    const from = resolve(root, input);
    for (const record of records) {
      const targets = record.path.includes("*")
        ? // A pattern names every module it matches, taken from the importing module's folder.
          inputs.filter((path) =>
            globPattern(
              relative(root, resolve(dirname(from), record.path))
                .split(/[\\/]/)
                .join("/"),
            ).test(path),
          )
        : record.external
          ? []
          : [record.path];
      for (const target of targets)
        imports.push({ from, specifier: record.original ?? record.path, to: strip(target), typeOnly: false });
    }
  }
  return { imports, unfollowed: result.warnings.map((w) => `${w.location?.file ?? ""}: ${w.text}`) };
}

interface ImportGraph {
  /** Every product module with the product modules it imports, type-only imports included. */
  graph: Map<string, string[]>;
  /** Imports that name no module: a circle through them could not be seen. */
  unresolved: string[];
}

/** `bundled`: what the bundler follows from the same files, joined to what the compiler reads. */
function productGraph(
  files: readonly string[],
  read: (file: string) => string,
  exists: (path: string) => boolean = (path) => files.includes(path),
  bundled: readonly Import[] = [],
  root = SRC,
): ImportGraph {
  const graph = new Map<string, string[]>();
  const unresolved: string[] = [];
  for (const file of files) {
    if (isTestModule(file)) continue;
    const targets: string[] = [];
    for (const imp of importsOf(file, read(file))) {
      const to = resolveImport(imp, exists);
      if (to === null) unresolved.push(`${relative(root, file)} imports "${imp.specifier}"`);
      else if (!isTestModule(to)) targets.push(to);
    }
    for (const imp of bundled) if (imp.from === file && !isTestModule(imp.to)) targets.push(`${imp.to}.ts`);
    graph.set(file, [...new Set(targets)]);
  }
  return { graph, unresolved };
}

/** The page's modules in a folder of their own, by path under it, for the bundler to read. */
function plantedTree(sources: Record<string, string>): { root: string; files: string[]; remove: () => void } {
  const root = mkdtempSync(join(tmpdir(), "layers-"));
  const files = Object.entries(sources).map(([path, text]) => {
    const file = join(root, path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
    return file;
  });
  return { root, files, remove: () => rmSync(root, { recursive: true, force: true }) };
}

describe("import layering", () => {
  // What the bundler follows across the whole page, read once for both checks.
  let wholePage: { files: string[]; imports: Import[]; unfollowed: string[] } | null = null;
  const page = () => (wholePage ??= ((files) => ({ files, ...bundledImports(files) }))(modules(SRC)));

  it("holds for every module of the page, and the bundler follows every import", () => {
    const { files, imports, unfollowed } = page();
    const violations = [...files.flatMap((file) => importsOf(file, readFileSync(file, "utf8"))), ...imports]
      .map((imp) => layerViolation(imp))
      .filter((v) => v !== null);
    expect(unfollowed).toEqual([]);
    expect([...new Set(violations)]).toEqual([]);
  }, 60_000);

  it("has no import circle between product modules, and every import names a module", () => {
    const { files, imports } = page();
    const { graph, unresolved } = productGraph(files, (file) => readFileSync(file, "utf8"), ts.sys.fileExists, imports);
    expect(unresolved).toEqual([]);
    expect(files.flatMap((file) => unnamedImports(file, readFileSync(file, "utf8")))).toEqual([]);
    expect(importCircles(graph)).toEqual([]);
  }, 60_000);

  // Forms the compiler and the bundler both honour, which no reading of plain string literals sees.
  const hidden = [
    ["a template in import()", "export const load = (name: string) => import(`../voice/${name}.ts`);"],
    ["a template without parts in import()", "export const load = () => import(`../voice/sounds`);"],
    ["a require()", 'export const load = () => require("../voice/sounds");'],
  ];
  it.each(hidden)("refuses an upward import through %s", (_, text) => {
    const tree = plantedTree({ "link/a.ts": text, "voice/sounds.ts": "export const x = 1;" });
    try {
      const { imports, unfollowed } = bundledImports(tree.files, tree.root);
      expect(unfollowed).toEqual([]);
      expect(imports.map((imp) => layerViolation(imp, tree.root))).toEqual([
        "link/a.ts imports voice/sounds: link is below voice",
      ]);
    } finally {
      tree.remove();
    }
  });

  it.each(hidden)("finds a circle through %s", (_, text) => {
    const tree = plantedTree({
      "voice/a.ts": text.replace("../voice/", "./"),
      "voice/sounds.ts": 'import { load } from "./a";\nexport const x = load;',
    });
    try {
      const { imports } = bundledImports(tree.files, tree.root);
      const read = (file: string) => readFileSync(file, "utf8");
      const { graph } = productGraph(tree.files, read, ts.sys.fileExists, imports, tree.root);
      expect(importCircles(graph, tree.root)).toEqual([["voice/a.ts", "voice/sounds.ts"]]);
    } finally {
      tree.remove();
    }
  });

  it.each([
    ["an import() of a computed name", "export const load = (name: string) => import(name);", 1],
    ["a require() of a computed name", "export const load = (name: string) => require(name);", 1],
    ["an import() of a template", "export const load = (name: string) => import(`./${name}.ts`);", 0],
  ])("finds %s as naming no module it can see", (_, text, count) => {
    expect(unnamedImports(join(SRC, "link", "a.ts"), text)).toHaveLength(count);
  });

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
    const found = importsOf(at(file), text).map((imp) => layerViolation(imp));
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
    expect(importsOf(at(file), text).map((imp) => layerViolation(imp))).toEqual([null]);
  });
});
