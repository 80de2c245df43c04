// Fails when a file under src/ includes a header of a library its own library does
// not link: directly, or through a chain of PUBLIC links (a PRIVATE link of a
// library it links does not count). Reads the link graph CMake writes.
// Usage: node scripts/check-includes.mjs <build>/generated/link-graph.tsv <src>
import { readFileSync, readdirSync } from "node:fs";
import { join, relative, sep } from "node:path";

const [graphFile, srcDir] = process.argv.slice(2);
if (!graphFile || !srcDir) {
  console.error("usage: check-includes.mjs <link-graph.tsv> <src>");
  process.exit(2);
}

const split = (field) => (field && field !== "-" ? field.split(",").filter(Boolean) : []);
const targets = new Map();
for (const line of readFileSync(graphFile, "utf8").split("\n")) {
  if (!line.trim()) continue;
  const [name, folder, direct, iface, sources] = line.split("\t");
  const publicLinks = split(iface).filter((l) => !l.startsWith("$<LINK_ONLY:"));
  const files = split(sources).map((s) => relative(srcDir, s.startsWith("/") ? s : join(srcDir, folder, s)));
  targets.set(name, { name, folder, direct: split(direct), publicLinks, files: files.map((f) => f.split(sep).join("/")) });
}

// Headers that are not under a folder, each with the library that provides it.
const generated = new Map([["build_settings.hpp", "zorvane_build_settings"]]);

// The library a file belongs to: the one listing it (or its .cpp), else its folder's own.
function owner(file) {
  const folder = file.split("/")[0];
  const stem = file.replace(/\.(hpp|cpp)$/, "");
  let fallback = null;
  for (const t of targets.values()) {
    if (t.folder !== folder) continue;
    if (t.files.some((f) => f === file || f.replace(/\.(hpp|cpp)$/, "") === stem)) return t.name;
    if (t.name === `zorvane_${folder}`) fallback = t.name;
  }
  return fallback;
}

// What a library may include: itself, what it links, and what those link PUBLIC.
const reachCache = new Map();
function reachable(name) {
  if (reachCache.has(name)) return reachCache.get(name);
  const out = new Set([name]);
  const exposed = (lib, seen) => {
    if (seen.has(lib)) return;
    seen.add(lib);
    out.add(lib);
    for (const next of targets.get(lib)?.publicLinks ?? []) exposed(next, seen);
  };
  for (const lib of targets.get(name)?.direct ?? []) exposed(lib, new Set());
  reachCache.set(name, out);
  return out;
}

function* walk(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* walk(path);
    else if (/\.(cpp|hpp)$/.test(entry.name)) yield path;
  }
}

const folders = new Set([...targets.values()].map((t) => t.folder));
const faults = [];
for (const path of walk(srcDir)) {
  const file = relative(srcDir, path).split(sep).join("/");
  if (!file.includes("/")) continue; // main.cpp: the executable links everything
  const from = owner(file);
  if (!from) {
    faults.push(`${file}: no library of src/${file.split("/")[0]} lists it`);
    continue;
  }
  const text = readFileSync(path, "utf8");
  for (const [, header] of text.matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
    const top = header.split("/")[0];
    const provider = header.includes("/") ? (folders.has(top) ? owner(header) : null) : generated.get(header);
    if (!provider) continue; // a header beside the file, or generated for the file's own library
    if (!reachable(from).has(provider)) {
      faults.push(`src/${file} includes "${header}", but ${from} does not link ${provider}`);
    }
  }
}

if (faults.length) {
  console.error(faults.join("\n"));
  process.exit(1);
}
console.log(`includes follow the links: ${targets.size} libraries`);
