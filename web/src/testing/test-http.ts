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
  /** What downloads wrote, by path, as Base64. */
  files: Map<string, string>;
  urls(): string[];
  answer(url: string, answer: FakeAnswer | ((args: Record<string, unknown>) => FakeAnswer | Promise<FakeAnswer>)): void;
}

const b64 = (body: string | Uint8Array): string =>
  Buffer.from(typeof body === "string" ? new TextEncoder().encode(body) : body).toString("base64");

export function installFakeHttp(): FakeHttp {
  const shell = installFakeShell();
  const answers = new Map<string, (args: Record<string, unknown>) => FakeAnswer | Promise<FakeAnswer>>();
  const requests: Record<string, unknown>[] = [];
  const files = new Map<string, string>();
  shell.handle("plugin:http|fetch", async (wire) => {
    const args: Record<string, unknown> = { ...wire };
    requests.push(args);
    const make = answers.get(String(args.url));
    if (!make) throw new Error(`error sending request for url (${String(args.url)}): no answer`);
    const a = await make(args);
    return { status: a.status ?? 200, statusText: "", headers: a.headers ?? {}, body: b64(a.body ?? "") };
  });
  shell.handle("plugin:http|fetch_cancel", () => null);
  // As the shell: the body goes to the file, which the fake keeps, for a success only.
  shell.handle("plugin:http|download", async (wire) => {
    const args: Record<string, unknown> = { ...wire };
    requests.push(args);
    const make = answers.get(String(args.url));
    if (!make) throw new Error(`error sending request for url (${String(args.url)}): no answer`);
    const a = await make(args);
    const status = a.status ?? 200;
    // As the shell does: an answer that is not a success saves nothing and fails with its status.
    if (status < 200 || status > 299) throw new Error(`HTTP ${status}`);
    const body = a.body ?? "";
    files.set(String(args.path), b64(body));
    return { status, statusText: "", headers: a.headers ?? {}, size: Buffer.from(b64(body), "base64").length };
  });
  return {
    shell,
    requests,
    files,
    urls: () => requests.map((r) => String(r.url)),
    answer(url, answer) {
      answers.set(url, typeof answer === "function" ? answer : () => answer);
    },
  };
}

/** Lets pending promise chains and a macrotask run. */
export const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 0));
