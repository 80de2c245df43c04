// The busy server's plain page: an unstyled page in a bare window of the same
// engine (`bench_plain_page`: the client's engine flags and software scene graph),
// signed in as the client's user on the service's own WebSocket, straight from the
// stand-in, so it gets the same frames as the client's relay does. It shows what
// the client shows of them, plainly: the open channel's messages (the newest at
// the bottom, the list kept to its last rows) over a focused text field, the
// channels with their unread counts, and every member of the server with a
// presence dot.
import type { Page } from "puppeteer-core";
import { launchBare } from "./baseline";

/** The engine flags the end-to-end harness gives the client, and the client's own. */
const CLIENT_FLAGS = "--use-fake-device-for-media-stream --disable-gpu --autoplay-policy=no-user-gesture-required";

export interface PlainPage {
  pid: number;
  page: Page;
  close(): Promise<void>;
}

export async function launchPlainPage(url: string, token: string, openChannel: number): Promise<PlainPage> {
  const { proc, browser, page } = await launchBare("bench_plain_page", Date.now(), CLIENT_FLAGS);
  try {
    await page.setViewport({ width: 1280, height: 800 });
    await page.evaluate(plainPage, url, token, openChannel);
    await page.waitForFunction(() => document.querySelectorAll("#members li").length > 0, { timeout: 30_000 });
    return {
      pid: proc.pid!,
      page,
      close: async () => {
        browser.disconnect();
        proc.kill("SIGKILL");
        await new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r(null) : proc.once("exit", r)));
      },
    };
  } catch (e) {
    proc.kill("SIGKILL");
    throw e;
  }
}

/** Runs in the bare window: the whole plain page. */
function plainPage(url: string, token: string, openChannel: number) {
  const KEEP = 50;
  document.body.innerHTML =
    "<div style='display:flex;height:100vh;margin:0'><ul id=channels style='width:200px;overflow:auto'></ul>" +
    "<div style='flex:1;display:flex;flex-direction:column'><ol id=messages style='flex:1;overflow:auto'></ol>" +
    "<input id=composer></div><ul id=members style='width:240px;overflow:auto'></ul></div>";
  document.body.style.margin = "0";
  const channels = document.getElementById("channels")!;
  const messages = document.getElementById("messages")!;
  const members = document.getElementById("members")!;
  // The client's composer has the focus through the benchmark: its caret blinks here too.
  document.getElementById("composer")!.focus();
  const unread = new Map<number, { count: number; node: Text }>();
  const dots = new Map<number, HTMLElement>();
  const colour = (status: string) => (status === "online" ? "green" : status === "offline" ? "grey" : "orange");
  type Frame = { type: string; payload: Record<string, unknown> };
  const ws = new WebSocket(url);
  ws.onopen = () => ws.send(JSON.stringify({ type: "auth", payload: { token, last_seq: 0 } }));
  ws.onmessage = (event) => {
    const frame = JSON.parse(event.data as string) as Frame;
    const p = frame.payload;
    if (frame.type === "ready") {
      for (const c of p.channels as { id: number; name: string }[]) {
        const li = document.createElement("li");
        const count = document.createTextNode("");
        li.append(`#${c.name} `, count);
        channels.append(li);
        unread.set(c.id, { count: 0, node: count });
      }
      for (const m of p.members as { id: number; username: string; status: string }[]) {
        const li = document.createElement("li");
        const dot = document.createElement("span");
        dot.textContent = "● ";
        dot.style.color = colour(m.status);
        li.append(dot, m.username);
        members.append(li);
        dots.set(m.id, dot);
      }
    } else if (frame.type === "chat_message") {
      const channel = p.channel_id as number;
      if (channel === openChannel) {
        const li = document.createElement("li");
        const author = document.createElement("b");
        author.textContent = (p.user as { username: string }).username + " ";
        li.append(author, p.content as string);
        messages.append(li);
        while (messages.childElementCount > KEEP) messages.firstElementChild!.remove();
        messages.scrollTop = messages.scrollHeight;
      } else {
        const entry = unread.get(channel);
        if (entry) entry.node.data = String(++entry.count);
      }
    } else if (frame.type === "presence") {
      const dot = dots.get(p.user_id as number);
      if (dot) dot.style.color = colour(p.status as string);
    }
  };
}
