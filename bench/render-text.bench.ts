// Message text rendering in the real client's engine: 10,000 mixed messages
// (marks, links, code, quotes, mentions) through renderMessageText, beside the
// same texts set as plain text nodes, each round into a detached container.
import { launchClient } from "../tests/e2e/harness";
import { runInPage } from "../tests/e2e/page-modules";
import { sized } from "./workload";

const MESSAGES = sized(10_000, 100);
const ROUNDS = sized(5, 1);

const client = await launchClient();
try {
  await runInPage(
    client.page,
    `
    import { renderMessageText } from "@web/chat/content/text";
    import { setMinLogLevel } from "@web/base/logger";
    setMinLogLevel("error");
    const pieces = [
      "plain words about the day",
      "**bold** and *italic* and ***both*** and ~~struck~~",
      "see https://example.org/path?q=1 and http://a.example/x",
      "ping @anna_b and @bob about \`inline code\`",
      "> quoted line from before",
      "\`\`\`\\nconst x = 1;\\nconsole.log(x);\\n\`\`\`",
      "long line ".repeat(20),
    ];
    const texts: string[] = [];
    for (let i = 0; i < ${MESSAGES}; i++) {
      const a = pieces[i % pieces.length];
      const b = pieces[(i * 7 + 3) % pieces.length];
      texts.push(i % 3 === 0 ? a + "\\n" + b : a + " " + b + " #" + i);
    }
    const time = (render: (t: string) => Node): number => {
      const start = performance.now();
      const sink = document.createElement("div");
      for (const t of texts) sink.appendChild(render(t));
      return performance.now() - start;
    };
    const plain = (t: string): Node => {
      const f = document.createDocumentFragment();
      const d = document.createElement("div");
      d.className = "msg-text";
      d.appendChild(document.createTextNode(t));
      f.appendChild(d);
      return f;
    };
    (window as any).__bench = { rendered: () => time(renderMessageText), plain: () => time(plain) };
    `,
  );
  const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const rendered: number[] = [];
  const plain: number[] = [];
  for (let r = 0; r <= ROUNDS; r++) {
    const ms = await client.page.evaluate(() => {
      const b = (window as unknown as { __bench: { rendered(): number; plain(): number } }).__bench;
      return { rendered: b.rendered(), plain: b.plain() };
    });
    if (r === 0) continue; // warm-up
    rendered.push(ms.rendered);
    plain.push(ms.plain);
  }
  const perSecond = (ms: number) => Math.round((MESSAGES / ms) * 1000);
  const [r, p] = [median(rendered), median(plain)];
  console.log(`message text rendering, ${MESSAGES} mixed messages, median of ${ROUNDS} rounds`);
  console.log(
    `  renderMessageText   ${perSecond(r).toLocaleString("en").padStart(10)} messages/s  (${r.toFixed(1)} ms)`,
  );
  console.log(
    `  plain text nodes    ${perSecond(p).toLocaleString("en").padStart(10)} messages/s  (${p.toFixed(1)} ms)`,
  );
  console.log(`  ratio               ${(r / p).toFixed(1)}x the time of plain text`);
} finally {
  await client.close();
}
