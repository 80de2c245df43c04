// A fake of the shell's HTTP service for the content tests: answers by URL,
// records every request, and can hold answers until the test releases them.
import { installFakeShell, type FakeShell } from "./fake-shell";

export interface FakeAnswer {
  status?: number;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
}

export interface FakeHttp {
  shell: FakeShell;
  requests: Record<string, unknown>[];
  urls(): string[];
  answer(url: string, answer: FakeAnswer | ((args: Record<string, unknown>) => FakeAnswer | Promise<FakeAnswer>)): void;
}

const b64 = (body: string | Uint8Array): string =>
  Buffer.from(typeof body === "string" ? new TextEncoder().encode(body) : body).toString("base64");

export function installFakeHttp(): FakeHttp {
  const shell = installFakeShell();
  const answers = new Map<string, (args: Record<string, unknown>) => FakeAnswer | Promise<FakeAnswer>>();
  const requests: Record<string, unknown>[] = [];
  shell.handle("plugin:http|fetch", async (wire) => {
    const args: Record<string, unknown> = { ...wire };
    requests.push(args);
    const make = answers.get(String(args.url));
    if (!make) throw new Error(`error sending request for url (${String(args.url)}): no answer`);
    const a = await make(args);
    return { status: a.status ?? 200, statusText: "", headers: a.headers ?? {}, body: b64(a.body ?? "") };
  });
  shell.handle("plugin:http|fetch_cancel", () => null);
  return {
    shell,
    requests,
    urls: () => requests.map((r) => String(r.url)),
    answer(url, answer) {
      answers.set(url, typeof answer === "function" ? answer : () => answer);
    },
  };
}

/** Lets pending promise chains and a macrotask run. */
export const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 0));
