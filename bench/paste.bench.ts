// A large paste of rich HTML in the real client's engine: about 150 kB copied from
// a web page (styled blocks, links, a table, a style sheet) through the composer's
// sanitiser bounded to what a message holds and laid out in an editor, beside the
// same unbounded and the engine's bare parse of the same HTML, each on the page's
// main thread.
import { launchClient } from "../tests/e2e/harness";
import { runInPage } from "../tests/e2e/page-modules";
import { sized } from "./workload";

const TARGET_BYTES = sized(150_000, 20_000);
const ROUNDS = sized(7, 1);

const client = await launchClient();
try {
  await runInPage(
    client.page,
    `
    import { sanitizePastedHtml } from "@web/chat/composer/markdown";
    import { MAX_MESSAGE_LENGTH } from "@web/chat/composer/composer";
    import { setMinLogLevel } from "@web/base/logger";
    setMinLogLevel("error");
    const block = (i: number) =>
      '<div class="post" style="margin:4px 0;color:#222;font-family:Arial" data-id="' + i + '">' +
      '<p style="line-height:1.4"><span style="font-weight:bold">Item ' + i + '</span> ' +
      'of a page copied whole, with <a href="https://example.org/p/' + i + '" title="link ' + i + '">a link</a>, ' +
      '<em>some</em> <strong>marks</strong> and <code>code ' + i + '</code>.</p>' +
      '<table><tr><td style="padding:2px">cell ' + i + '</td><td><img src="https://example.org/i/' + i + '.png" alt=""></td></tr></table>' +
      '<blockquote><p>quoted ' + i + '</p></blockquote></div>';
    let html = '<html><head><style>' + '.post{color:red}'.repeat(200) + '</style></head><body>';
    for (let i = 0; html.length < ${TARGET_BYTES}; i++) html += block(i);
    html += '</body></html>';
    const time = (run: () => unknown): number => {
      const start = performance.now();
      run();
      return performance.now() - start;
    };
    // What the paste puts into an editor is laid out too, as the composer's would be.
    const laidOut = (nodes: Node[]): void => {
      const editor = document.createElement("div");
      editor.contentEditable = "true";
      document.body.append(editor);
      editor.append(...nodes);
      void editor.offsetHeight;
      editor.remove();
    };
    (window as any).__bench = {
      bytes: html.length,
      bounded: () => time(() => laidOut(sanitizePastedHtml(html, MAX_MESSAGE_LENGTH))),
      unbounded: () => time(() => laidOut(sanitizePastedHtml(html))),
      parse: () => time(() => new DOMParser().parseFromString(html, "text/html")),
    };
    `,
  );
  type Bench = { bytes: number; bounded(): number; unbounded(): number; parse(): number };
  const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const figures = { bounded: [] as number[], unbounded: [] as number[], parse: [] as number[] };
  let bytes = 0;
  for (let r = 0; r <= ROUNDS; r++) {
    const ms = await client.page.evaluate(() => {
      const b = (window as unknown as { __bench: Bench }).__bench;
      return { bytes: b.bytes, bounded: b.bounded(), unbounded: b.unbounded(), parse: b.parse() };
    });
    bytes = ms.bytes;
    if (r === 0) continue; // warm-up
    figures.bounded.push(ms.bounded);
    figures.unbounded.push(ms.unbounded);
    figures.parse.push(ms.parse);
  }
  const [b, u, p] = [median(figures.bounded), median(figures.unbounded), median(figures.parse)];
  console.log(
    `pasting ${Math.round(bytes / 1000)} kB of rich HTML, median of ${ROUNDS} rounds (ms on the page's thread)`,
  );
  console.log(`  sanitised and laid out, bounded   ${b.toFixed(1).padStart(8)} ms`);
  console.log(
    `  the same, unbounded (baseline)   ${u.toFixed(1).padStart(8)} ms  (${(u / b).toFixed(1)}x the bounded)`,
  );
  console.log(
    `  the engine's bare parse           ${p.toFixed(1).padStart(8)} ms  (bounded: ${(b / p).toFixed(1)}x this)`,
  );
} finally {
  await client.close();
}
