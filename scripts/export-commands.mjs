// Writes the names of the page's native calls (the members of the `Commands`
// interface in web/src/shell/commands.ts) as a JSON array, read with the
// TypeScript compiler, for the native test that compares them with the shell's rows.
// Usage: node scripts/export-commands.mjs <commands.ts> <out.json>
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [source, out] = process.argv.slice(2);
if (!source || !out) {
  console.error("usage: export-commands.mjs <commands.ts> <out.json>");
  process.exit(2);
}
const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), "../web/package.json"));
const ts = require("typescript");

const file = ts.createSourceFile(source, readFileSync(source, "utf8"), ts.ScriptTarget.Latest, true);
const commands = file.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === "Commands");
if (!commands) {
  console.error(`${source} declares no interface Commands`);
  process.exit(1);
}
const names = commands.members.filter(ts.isPropertySignature).map((m) => {
  if (ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)) return m.name.text;
  throw new Error(`a member of Commands has a computed name: ${m.name.getText(file)}`);
});
const text = JSON.stringify(names.sort(), null, 2) + "\n";
let previous = "";
try {
  previous = readFileSync(out, "utf8");
} catch {
  // first build
}
if (previous !== text) writeFileSync(out, text);
