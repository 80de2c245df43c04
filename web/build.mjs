// Builds the page into dist/: index.html, the main module with its lazily loaded
// chunks (three shell interfaces, the media engine of voice), the style sheet, the two worklets and the noise-suppression module.
import * as esbuild from "esbuild";
import { copyFile, mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? join(root, "dist");
// The build settings the page reads (see src/chat/content/build-settings.ts).
const settings = process.argv[3] ? JSON.parse(await readFile(process.argv[3], "utf8")) : {};

// The emoji data package's table, cut down to the names the picker's search uses.
const emojiNames = {
  name: "emoji-names",
  setup(build) {
    build.onLoad({ filter: /unicode-emoji-json[\\/]data-by-emoji\.json$/ }, async (args) => {
      const full = JSON.parse(await readFile(args.path, "utf8"));
      const names = Object.fromEntries(Object.entries(full).map(([emoji, record]) => [emoji, { name: record.name }]));
      return { contents: JSON.stringify(names), loader: "json" };
    });
  },
};
const watchless = { logLevel: "warning", target: "chrome102", minify: true, legalComments: "none" };

await rm(out, { recursive: true, force: true });
await mkdir(join(out, "assets"), { recursive: true });

// The style sheet is the concatenation of the partials, in name order.
const partials = (await readdir(join(root, "styles"))).filter((f) => f.endsWith(".css")).sort();
let css = "";
for (const f of partials) css += (await readFile(join(root, "styles", f), "utf8")) + "\n";

const page = await esbuild.build({
  ...watchless,
  entryPoints: { index: join(root, "src/main.ts") },
  bundle: true,
  splitting: true,
  format: "esm",
  outdir: out,
  entryNames: "assets/[name]-[hash]",
  chunkNames: "assets/[name]-[hash]",
  metafile: true,
  define: { __ZORVANE_BUILD__: JSON.stringify(JSON.stringify(settings)) },
  plugins: [emojiNames],
});
const styleResult = await esbuild.build({
  ...watchless,
  stdin: { contents: css, loader: "css", resolveDir: join(root, "styles") },
  outfile: join(out, "assets/style.css"),
  write: false,
});
const styleBytes = styleResult.outputFiles[0].contents;
const styleHash = (await import("node:crypto")).createHash("sha256").update(styleBytes).digest("base64url").slice(0, 8);
const styleName = `assets/style-${styleHash}.css`;
await writeFile(join(out, styleName), styleBytes);

for (const name of ["vad-worklet", "rnnoise-worklet"]) {
  await esbuild.build({
    ...watchless,
    entryPoints: [join(root, "worklets", `${name}.ts`)],
    bundle: true,
    format: "iife",
    outfile: join(out, `${name}.js`),
  });
}
await copyFile(
  join(root, "node_modules/@sapphi-red/web-noise-suppressor/dist/rnnoise.wasm"),
  join(out, "rnnoise.wasm"),
);

const outputs = Object.entries(page.metafile.outputs);
const mainEntry = outputs.find(([, o]) => o.entryPoint?.endsWith("src/main.ts"));
if (!mainEntry) throw new Error("main module missing from the build");
const chunks = outputs.filter(([file, o]) => file.endsWith(".js") && o !== mainEntry[1]);
// Only the lazily loaded modules may become chunks: the shell interfaces and the
// media engine of voice. A shared chunk would mean one of them pulled in code of
// the main script.
const lazyNames = ["window", "notification", "app", "livekit-room"];
const lazy = new RegExp(`/assets/(${lazyNames.join("|")})-[A-Z0-9]+\\.js$`);
const strays = chunks.filter(([f]) => !lazy.test(f));
if (strays.length) throw new Error(`unexpected chunks: ${strays.map(([f]) => f).join(", ")}`);
// Each of them must be one: a static import anywhere folds it into the main script.
const missing = lazyNames.filter((n) => !chunks.some(([f]) => f.includes(`/assets/${n}-`)));
if (missing.length) throw new Error(`lazily loaded modules bundled into the main script: ${missing.join(", ")}`);
// The engine's library is the bulk of it: it must stay out of the main script.
const engineInMain = Object.keys(mainEntry[1].inputs).filter((p) => p.includes("node_modules/livekit-client/"));
if (engineInMain.length) throw new Error(`the media engine is in the main script: ${engineInMain[0]}`);
// Test doubles never reach the product.
const doubles = Object.keys(page.metafile.inputs).filter((p) => /(^|\/)src\/testing\//.test(p));
if (doubles.length) throw new Error(`test doubles in the bundle: ${doubles.join(", ")}`);
const mainPath = "/" + mainEntry[0].slice(mainEntry[0].indexOf("assets/"));

const html =
  "<!DOCTYPE html>\n" +
  '<html lang="en">\n' +
  "  <head>\n" +
  '    <meta charset="UTF-8" />\n' +
  '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />\n' +
  "    <title>zorvane</title>\n" +
  `    <script type="module" src="${mainPath}"></script>\n` +
  `    <link rel="stylesheet" href="/${styleName}">\n` +
  "  </head>\n" +
  "  <body>\n" +
  '    <div id="app"></div>\n' +
  "  </body>\n" +
  "</html>\n";
await writeFile(join(out, "index.html"), html);
console.log(`page built: ${mainPath}, ${chunks.length} chunks, /${styleName}`);
