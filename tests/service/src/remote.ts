// The control surface of a stand-in running in another process, over its HTTP control port.
import type { ServiceControl } from "./service";

type Remote<T> = {
  [K in keyof T]: T[K] extends (...args: infer A) => infer R ? (...args: A) => Promise<Awaited<R>> : never;
};

export type RemoteControl = Remote<Omit<ServiceControl, "data">>;

export function remoteControl(controlPort: number, host = "127.0.0.1"): RemoteControl {
  return new Proxy({} as RemoteControl, {
    get(_target, name) {
      if (typeof name !== "string") return undefined;
      return async (...args: unknown[]) => {
        const response = await fetch(`http://${host}:${controlPort}/${name}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ args }),
        });
        const body = (await response.json()) as { result?: unknown; error?: string };
        if (!response.ok) throw new Error(body.error ?? `control ${name} failed with ${response.status}`);
        return body.result;
      };
    },
  });
}
