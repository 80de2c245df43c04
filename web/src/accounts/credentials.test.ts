import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fake-shell";
import { deleteCredential, loadCredential, saveCredential } from "./credentials";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
});

describe("credential wrappers", () => {
  it("send the native arguments and read only well-formed answers", async () => {
    shell = installFakeShell({ save_credential: () => null, delete_credential: () => null });
    expect(await saveCredential("h", "u", "t")).toBe(true);
    expect(shell.calls.at(-1)).toEqual({
      cmd: "save_credential",
      args: { host: "h", username: "u", token: "t", password: null },
    });
    const answers: [unknown, unknown][] = [
      [null, null],
      [
        { username: "u", token: "t" },
        { username: "u", token: "t" },
      ],
      [
        { username: "u", token: "t", password: "p" },
        { username: "u", token: "t", password: "p" },
      ],
      [
        { username: "u", token: "t", password: 5 },
        { username: "u", token: "t" },
      ],
      [{ username: 1, token: "t" }, null],
      ["text", null],
    ];
    for (const [answer, expected] of answers) {
      // Malformed answers on purpose: the wrapper must read them as nothing saved.
      shell.handle("load_credential", () => answer as never);
      expect(await loadCredential("h")).toEqual(expected);
    }
    expect(await deleteCredential("h")).toBe(true);
  });

  it("never throw: failures read as false or null", async () => {
    shell = installFakeShell({
      save_credential: () => {
        throw new Error("CredWriteW failed: no service (0x800706BA)");
      },
      load_credential: () => {
        throw new Error("CredReadW failed: locked (0x80070005)");
      },
      delete_credential: () => {
        throw new Error("CredDeleteW failed: x (0x80004005)");
      },
    });
    expect(await saveCredential("h", "u", "t", "p")).toBe(false);
    expect(await loadCredential("h")).toBeNull();
    expect(await deleteCredential("h")).toBe(false);
    shell.uninstall();
    shell = null;
    expect(await saveCredential("h", "u", "t")).toBe(false);
    expect(await loadCredential("h")).toBeNull();
  });
});
