// The command map is checked by the compiler: these lines fail the type check
// when a shape is lost, and do nothing at run time.
import { describe, expectTypeOf, it } from "vitest";
import type { CommandResult } from "./commands";
import { invoke, listen } from "./core";

describe("command map", () => {
  it("types arguments and answers by command name, payloads by event name", () => {
    const calls = () => {
      expectTypeOf(invoke("get_cert_fingerprint", { host: "h" })).toEqualTypeOf<Promise<string | null>>();
      expectTypeOf(invoke("open_devtools")).toEqualTypeOf<Promise<void>>();
      expectTypeOf<CommandResult<"plugin:fs|read_dir">>().toMatchTypeOf<{ name: string }[]>();
      // @ts-expect-error a command that takes arguments needs them
      void invoke("ws_connect");
      // @ts-expect-error a misspelt argument
      void invoke("ws_send", { text: "x" });
      // @ts-expect-error a command that does not exist
      void invoke("ws_connect_now", {});
      void listen("ptt-state", (e) => expectTypeOf(e.payload).toEqualTypeOf<boolean>());
      // @ts-expect-error an event the native side does not emit
      void listen("ws-messages", () => undefined);
    };
    expectTypeOf(calls).toBeFunction();
  });
});
