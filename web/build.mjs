// Builds the page into dist/: index.html, the main module and the code it shares
// with its lazily loaded chunks (three shell interfaces, the media engine of voice,
// the main page, the chat feature), the style sheet, the two worklets and the noise-suppression module.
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
const watchless = {
  logLevel: "warning",
  target: "chrome102",
  minify: !process.env.ZORVANE_PAGE_UNMINIFIED,
  legalComments: "none",
};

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
const byPath = new Map(outputs);
const chunkOf = (name) => chunks.find(([f]) => new RegExp(`/assets/${name}-[A-Z0-9]+\\.js$`).test(f));
const staticImports = ([, o]) =>
  o.imports.filter((i) => i.kind === "import-statement").map((i) => [i.path, byPath.get(i.path)]);
// The lazily loaded modules: the shell interfaces and the media engine of voice,
// each standing alone, and the main page with the chat feature. Each must be a
// chunk: a static import anywhere folds it into the start-up.
const alone = ["window", "notification", "app", "livekit-room"];
const lazyNames = [...alone, "workspace", "chat"];
const missing = lazyNames.filter((n) => !chunkOf(n));
if (missing.length) throw new Error(`lazily loaded modules bundled into the start-up: ${missing.join(", ")}`);
// The start-up: the main script and the chunks it imports statically, at any depth.
const startup = [mainEntry];
for (let i = 0; i < startup.length; i++)
  for (const c of staticImports(startup[i])) if (!startup.some(([f]) => f === c[0])) startup.push(c);
const lazyChunks = lazyNames.map(chunkOf);
// Code the lazily loaded chunks share among themselves, out of the start-up.
const sharedLazy = chunks.filter(
  (c) => !startup.includes(c) && lazyChunks.some((l) => staticImports(l).some(([f]) => f === c[0])),
);
const known = [...startup, ...lazyChunks, ...sharedLazy].map(([f]) => f);
const strays = chunks.filter(([f]) => !known.includes(f));
if (strays.length) throw new Error(`unexpected chunks: ${strays.map(([f]) => f).join(", ")}`);
// A shell interface or the engine importing a chunk would mean it pulled in other code.
const tied = alone.filter((n) => staticImports(chunkOf(n)).length > 0);
if (tied.length) throw new Error(`lazily loaded modules sharing code: ${tied.join(", ")}`);
// The engine's library, the main page and the chat feature's emoji table are the
// bulk of the code: none of them may reach the start-up.
const heavy = startup
  .flatMap(([, o]) => Object.keys(o.inputs))
  .filter((p) =>
    /node_modules\/(livekit-client|unicode-emoji-json)\/|src\/workspace\/main-page\/main-page\.ts$/.test(p),
  );
if (heavy.length) throw new Error(`in the start-up code: ${heavy.join(", ")}`);
// Test doubles never reach the product.
const doubles = Object.keys(page.metafile.inputs).filter((p) => /(^|\/)src\/testing\//.test(p));
if (doubles.length) throw new Error(`test doubles in the bundle: ${doubles.join(", ")}`);
const assetPath = (file) => "/" + file.slice(file.indexOf("assets/"));
const mainPath = assetPath(mainEntry[0]);
// The start-up's shared chunks are fetched beside the main script, not after it.
const preloads = startup
  .slice(1)
  .map(([f]) => `    <link rel="modulepreload" href="${assetPath(f)}">\n`)
  .join("");

const html =
  "<!DOCTYPE html>\n" +
  '<html lang="en">\n' +
  "  <head>\n" +
  '    <meta charset="UTF-8" />\n' +
  '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />\n' +
  "    <title>zorvane</title>\n" +
  `    <script type="module" src="${mainPath}"></script>\n` +
  preloads +
  `    <link rel="stylesheet" href="/${styleName}">\n` +
  "  </head>\n" +
  "  <body>\n" +
  '    <div id="app"></div>\n' +
  "  </body>\n" +
  "</html>\n";
await writeFile(join(out, "index.html"), html);
console.log(`page built: ${mainPath}, ${chunks.length} chunks, /${styleName}`);
