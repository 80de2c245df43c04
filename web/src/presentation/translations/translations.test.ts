import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { en } from "./en";
import { ru } from "./ru";

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

const SRC = join(__dirname, "..", "..");

// Texts the tables keep for the translators although no view looks them up; the
// list only shrinks: a key here that the code names fails too.
const KEPT_UNNAMED = [
  "settings.language.title",
  "settings.appearance.accent_color",
  "settings.voice.mic_test_mode",
  "msg.input.err.read_failed",
  "browser.search.searching",
  ...["kicked", "kick_fail", "banned", "ban_fail", "unbanned", "unban_fail"].map((k) => `members.toast.${k}`),
  ...["role_changed", "role_fail", "role_unknown"].map((k) => `members.toast.${k}`),
  ...["title", "add_btn", "auto_login.disable", "auto_login.enable", "auto_login.enabled_title"].map(
    (k) => `connect.servers.${k}`,
  ),
  ...["delete_aria", "latency_ms"].map((k) => `connect.servers.${k}`),
  ...["title", "name_label", "name_placeholder", "host_label", "host_placeholder"].map((k) => `connect.add.${k}`),
  ...["cancel", "save_btn", "invalid_address"].map((k) => `connect.add.${k}`),
];

function productModules(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return ["testing", "translations"].includes(entry.name) ? [] : productModules(path);
    return entry.name.endsWith(".ts") && !entry.name.endsWith(".test.ts") && entry.name !== "test-setup.ts"
      ? [path]
      : [];
  });
}

const escape = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * What the code can name as a text, by the compiler's reading of it: each string
 * literal, and each template under a key's first word (`${day}.${month}` names none),
 * its parts the literals their types allow; a part of an open type such as
 * `string` stands for any word.
 */
function namedTexts(program: ts.Program, files: readonly string[]): RegExp[] {
  const checker = program.getTypeChecker();
  const found: RegExp[] = [];
  const partsOf = (expression: ts.Expression): string[] | null => {
    const type = checker.getTypeAtLocation(expression);
    const values = (type.isUnion() ? type.types : [type]).map((t) =>
      t.isStringLiteral() || t.isNumberLiteral() ? escape(String(t.value)) : null,
    );
    return values.every((v) => v !== null) ? (values as string[]) : null;
  };
  const visit = (node: ts.Node): void => {
    if (ts.isStringLiteralLike(node)) found.push(new RegExp(`^${escape(node.text)}$`));
    else if (ts.isTemplateExpression(node) && /^[a-z0-9_]+\./.test(node.head.text)) {
      let pattern = escape(node.head.text);
      for (const span of node.templateSpans) {
        const parts = partsOf(span.expression);
        pattern += (parts ? `(?:${parts.join("|")})` : "[A-Za-z0-9_]+") + escape(span.literal.text);
      }
      found.push(new RegExp(`^${pattern}$`));
    }
    ts.forEachChild(node, visit);
  };
  for (const file of files) visit(program.getSourceFile(file)!);
  return found;
}

// The page's own options, without the Node and document types: the texts' types
// are the code's own, and leaving out the largest declarations halves the time.
function compilerOptions(): ts.CompilerOptions {
  const configPath = join(SRC, "..", "tsconfig.json");
  const config = ts.readConfigFile(configPath, ts.sys.readFile);
  const options = ts.parseJsonConfigFileContent(config.config, ts.sys, dirname(configPath)).options;
  return { ...options, types: [], lib: ["lib.es2022.d.ts"] };
}

const unnamed = (keys: readonly string[], named: readonly RegExp[]): string[] =>
  keys.filter((key) => !named.some((pattern) => pattern.test(key)));

describe("translation tables", () => {
  it("hold the same keys in both languages", () => {
    expect(Object.keys(ru).sort()).toEqual(Object.keys(en).sort());
  });

  it("hold no key the page's code never names, beyond the kept list", () => {
    const files = productModules(SRC);
    const found = unnamed(Object.keys(en), namedTexts(ts.createProgram(files, compilerOptions()), files));
    expect(found.sort()).toEqual([...KEPT_UNNAMED].sort());
  }, 60_000);

  it.each([
    ["keys named by literals", 'export const a = ["x.one", "x.two"];', []],
    ["a key named nowhere", 'export const a = "x.three";', ["x.one", "x.two"]],
    ["keys named by a template over a union", 'export const k = (v: "one" | "two") => `x.${v}`;', []],
    ["a key a template's union leaves out", 'export const k = (v: "one") => `x.${v}`;', ["x.two"]],
    ["keys named by a template over any word", "export const k = (v: string) => `x.${v}`;", []],
    [
      "no key named by a template without its first word",
      "export const k = (v: string) => `${v}.one`;",
      ["x.one", "x.two"],
    ],
  ])("reads %s", (_, text, expected) => {
    const file = join(SRC, "planted.ts");
    const options: ts.CompilerOptions = { noLib: true, types: [] };
    const host = ts.createCompilerHost(options);
    host.getSourceFile = (name, version) => (name === file ? ts.createSourceFile(name, text, version) : undefined);
    const program = ts.createProgram([file], options, host);
    expect(unnamed(["x.one", "x.two"], namedTexts(program, [file]))).toEqual(expected);
  });

  it("use the same placeholders and the same spaces at either end", () => {
    for (const [key, english] of Object.entries(en)) {
      const russian = ru[key as keyof typeof en];
      expect({ key, placeholders: placeholders(russian) }).toEqual({ key, placeholders: placeholders(english) });
      expect({ key, lead: /^\s/.test(russian), tail: /\s$/.test(russian) }).toEqual({
        key,
        lead: /^\s/.test(english),
        tail: /\s$/.test(english),
      });
      expect(russian.trim(), key).not.toBe("");
    }
  });

  it("name keys as lower-case dotted words", () => {
    for (const key of Object.keys(en)) {
      const normal = /^[a-z0-9_]+(\.[a-z0-9_]+)+$/.test(key);
      const soundKey = /^settings\.sounds\.[a-zA-Z]+\.(label|desc)$/.test(key);
      expect(normal || soundKey, key).toBe(true);
    }
  });
});
