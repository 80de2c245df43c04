// The windowed message list in the real client's engine, beside the same
// messages as one plain, non-windowed column of text rows:
// - mounting a 500-message channel of mixed content: time to the first painted
//   frame and the number of elements in the document;
// - scrolling a 5,000-message window at a steady 5,000 px/s for 3 s: frame times,
//   blank frames (a spacer in view with no item), the main thread's long tasks
//   (over 50 ms), the main thread's work per 1,000 px scrolled (less bent by a
//   loaded machine than frame times), and the heap and detached elements after
//   many window moves.
import { launchClient } from "../tests/e2e/harness";
import { runInPage } from "../tests/e2e/page-modules";
import { median } from "./baseline";
import { sized } from "./workload";

const MOUNTS = sized(6, 2); // the first warms the engine's caches
const LONG = sized(5000, 200);
const SCROLL_S = sized(3, 0.5);

const client = await launchClient();
try {
  await client.page.setViewport({ width: 1100, height: 800 });
  await runInPage(
    client.page,
    `
    import { setMinLogLevel, subscribeLogs } from "@web/base/logger";
    import { messagesStore, setMessages } from "@web/link/stores/messages";
    import { createMessageList } from "@web/chat/message-list/message-list";
    setMinLogLevel("error");
    const pieces = ["plain words about the day", "**bold** and *italic* with \`code\`", "see https://example.org/path?q=1", "> quoted line", "long line ".repeat(30)];
    const wire = (channel: number, i: number) => ({
      id: i + 1, channel_id: channel, user: { id: (i % 3) + 2, username: ["anna", "bob", "cleo"][i % 3], avatar: null },
      content: pieces[i % pieces.length] + " #" + i, reply_to: null, attachments: [],
      timestamp: new Date(Date.UTC(2026, 2, 1) + i * 90_000).toISOString(),
    });
    const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
    const host = () => {
      document.getElementById("app")!.replaceChildren();
      const el = document.createElement("div");
      el.style.cssText = "height:100vh;display:flex;flex-direction:column";
      document.getElementById("app")!.append(el);
      return el;
    };
    const noop = () => undefined;
    const options = (channelId: number) => ({ channelId, channelName: "bench", currentUserId: 1, onMarkRead: noop, onScrollTop: noop,
      onReactionClick: noop, onReplyClick: noop, onPinClick: noop, onEditClick: noop, onDeleteClick: noop });
    let list: any = null;
    let guardTrips = 0;
    subscribeLogs((e) => { if (e.message.includes("breaking loop")) guardTrips++; });
    (window as any).__bench = {
      async mountWindowed(n: number) {
        list?.destroy();
        const channel = 100 + Math.floor(Math.random() * 1e6);
        setMessages(channel, Array.from({ length: n }, (_, i) => wire(channel, n - 1 - i)), false);
        messagesStore.flush();
        const el = host();
        const start = performance.now();
        list = createMessageList(options(channel));
        list.mount(el);
        await frame();
        const painted = await frame();
        return { ms: painted - start, nodes: document.getElementById("app")!.getElementsByTagName("*").length };
      },
      async mountPlain(n: number) {
        list?.destroy();
        list = null;
        const el = host();
        const start = performance.now();
        const column = document.createElement("div");
        column.style.cssText = "overflow-y:auto;flex:1";
        for (let i = 0; i < n; i++) {
          const row = document.createElement("div");
          row.className = "message";
          row.textContent = wire(0, i).content;
          column.append(row);
        }
        el.append(column);
        column.scrollTop = column.scrollHeight;
        await frame();
        const painted = await frame();
        return { ms: painted - start, nodes: document.getElementById("app")!.getElementsByTagName("*").length, scroller: true };
      },
      async scroll(seconds: number, pxPerSecond: number, windowed: boolean) {
        const container = (windowed ? document.querySelector(".messages-container") : document.querySelector("#app > div > div")) as HTMLElement;
        container.scrollTop = container.scrollHeight;
        await frame();
        const times: number[] = [];
        const longTasks: number[] = [];
        const tasks = new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(e.duration)));
        tasks.observe({ type: "longtask" });
        let blank = 0;
        let last = await frame();
        const end = last + seconds * 1000;
        while (last < end) {
          const now = await frame();
          container.scrollTop -= ((now - last) / 1000) * pxPerSecond;
          times.push(now - last);
          last = now;
          if (windowed) {
            const box = container.getBoundingClientRect();
            const content = container.querySelector(".virtual-content")!.getBoundingClientRect();
            if (content.bottom < box.top || content.top > box.bottom) blank++;
          }
        }
        tasks.takeRecords().forEach((e) => longTasks.push(e.duration));
        tasks.disconnect();
        return { times, blank, longTasks };
      },
      heap: () => (performance as any).memory?.usedJSHeapSize ?? 0,
      guardTrips: () => guardTrips,
    };
    `,
  );
  type Bench = {
    mountWindowed(n: number): Promise<{ ms: number; nodes: number }>;
    mountPlain(n: number): Promise<{ ms: number; nodes: number }>;
    scroll(s: number, v: number, windowed: boolean): Promise<{ times: number[]; blank: number; longTasks: number[] }>;
    heap(): number;
    guardTrips(): number;
  };
  const call = <K extends keyof Bench>(k: K, ...args: Parameters<Bench[K]>) =>
    client.page.evaluate(
      (key, a) => ((window as any).__bench[key] as (...x: unknown[]) => unknown)(...a),
      k,
      args,
    ) as ReturnType<Bench[K]>;

  const windowed: number[] = [];
  const plain: number[] = [];
  let nodes = { windowed: 0, plain: 0 };
  for (let r = 0; r < MOUNTS; r++) {
    const w = await call("mountWindowed", 500);
    const p = await call("mountPlain", 500);
    if (r === 0) continue;
    windowed.push(w.ms);
    plain.push(p.ms);
    nodes = { windowed: w.nodes, plain: p.nodes };
  }
  console.log("mount of a 500-message channel, median of 5");
  console.log(
    `  windowed list   ${median(windowed).toFixed(1).padStart(8)} ms to first paint, ${nodes.windowed} elements`,
  );
  console.log(`  plain column    ${median(plain).toFixed(1).padStart(8)} ms to first paint, ${nodes.plain} elements`);
  console.log(
    `  ratio           ${(median(windowed) / median(plain)).toFixed(2)}x the time, ${(nodes.windowed / nodes.plain).toFixed(2)}x the elements`,
  );

  const stats = (t: number[]) => {
    const s = t.slice().sort((a, b) => a - b);
    const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return { p50: at(0.5), p95: at(0.95), p99: at(0.99), over50: t.filter((x) => x > 50).length, frames: t.length };
  };
  await call("mountWindowed", LONG);
  const cdp = await client.page.createCDPSession();
  const detached = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { result } = await cdp.send("Runtime.evaluate", {
      expression: "performance.memory.usedJSHeapSize",
      returnByValue: true,
    });
    return result.value as number;
  };
  await cdp.send("Performance.enable");
  const metrics = async () => {
    const { metrics: m } = await cdp.send("Performance.getMetrics");
    const v = (name: string) => (m.find((x) => x.name === name)?.value ?? 0) * 1000;
    return {
      task: v("TaskDuration"),
      script: v("ScriptDuration"),
      layout: v("LayoutDuration"),
      style: v("RecalcStyleDuration"),
    };
  };
  // Main-thread milliseconds per 1,000 px of a 3 s scroll at `speed`.
  const work = async (scroll: () => Promise<unknown>, speed: number) => {
    const before = await metrics();
    await scroll();
    const after = await metrics();
    const per = (k: keyof typeof before) => (after[k] - before[k]) / ((SCROLL_S * speed) / 1000);
    return { task: per("task"), script: per("script"), layout: per("layout"), style: per("style") };
  };
  const heapBefore = await detached();
  let ws!: Awaited<ReturnType<Bench["scroll"]>>;
  const ww = await work(async () => (ws = await call("scroll", SCROLL_S, 5000, true)), 5000);
  // Enough further scrolling for well over 1,000 window moves.
  for (let i = 0; i < sized(4, 0); i++) await call("scroll", 3, 20000, true);
  const heapAfter = await detached();
  const nodesAfter = await client.page.evaluate(() => document.getElementById("app")!.getElementsByTagName("*").length);
  await call("mountPlain", LONG);
  let ps!: Awaited<ReturnType<Bench["scroll"]>>;
  const pw = await work(async () => (ps = await call("scroll", SCROLL_S, 5000, false)), 5000);
  const a = stats(ws.times);
  const b = stats(ps.times);
  const f = (x: number) => x.toFixed(1).padStart(6);
  console.log("scrolling 5,000 messages at 5,000 px/s for 3 s (frame ms)");
  console.log(
    `  windowed list   p50 ${f(a.p50)}  p95 ${f(a.p95)}  p99 ${f(a.p99)}  >50 ms ${a.over50}/${a.frames}  blank frames ${ws.blank}`,
  );
  console.log(`  plain column    p50 ${f(b.p50)}  p95 ${f(b.p95)}  p99 ${f(b.p99)}  >50 ms ${b.over50}/${b.frames}`);
  console.log(`  ratio p95       ${(a.p95 / b.p95).toFixed(2)}x`);
  const long = (t: number[]) => `${t.length}${t.length ? `, longest ${Math.max(...t).toFixed(0)} ms` : ""}`;
  console.log(`long tasks over 50 ms: windowed list ${long(ws.longTasks)}; plain column ${long(ps.longTasks)}`);
  const w = (x: typeof ww) =>
    `${x.task.toFixed(1).padStart(6)} ms (script ${x.script.toFixed(1)}, layout ${x.layout.toFixed(1)}, style ${x.style.toFixed(1)})`;
  console.log("main-thread work per 1,000 px scrolled");
  console.log(`  windowed list   ${w(ww)}`);
  console.log(`  plain column    ${w(pw)}`);
  console.log(`  ratio           ${(ww.task / pw.task).toFixed(2)}x`);
  console.log(`loop-guard trips while scrolling: ${await call("guardTrips")}`);
  console.log(
    `heap after long scrolling: ${(heapBefore / 1e6).toFixed(1)} MB before, ${(heapAfter / 1e6).toFixed(1)} MB after; ${nodesAfter} elements in the list`,
  );
} finally {
  await client.close();
}
