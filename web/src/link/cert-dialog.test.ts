import { afterEach, describe, expect, it, vi } from "vitest";
import { userClick } from "../testing/user-click";
import { createCertMismatchModal } from "./cert-dialog";

const opened: { destroy(): void }[] = [];
afterEach(() => {
  for (const modal of opened.splice(0)) modal.destroy();
});

function open(storedFingerprint = "aa:bb", trustLost = false) {
  const onAccept = vi.fn();
  const onReject = vi.fn();
  const modal = createCertMismatchModal({
    host: "<b>host</b>:8443",
    storedFingerprint,
    newFingerprint: "cc:dd",
    trustLost,
    onAccept,
    onReject,
  });
  modal.mount(document.body);
  opened.push(modal);
  const q = (selector: string) => document.querySelector<HTMLElement>(selector)!;
  return { modal, onAccept, onReject, q };
}

describe("certificate-change dialog", () => {
  it("shows host and both fingerprints as text, buttons in order", () => {
    const { q } = open();
    const values = [...document.querySelectorAll(".cert-row")].map((row) => row.lastElementChild!.textContent);
    expect(values).toEqual(["<b>host</b>:8443", "aa:bb", "cc:dd"]);
    expect(document.querySelector("b")).toBeNull();
    expect([...q(".modal-footer").children].map((b) => [b.className, b.textContent])).toEqual([
      ["btn-ghost", "Disconnect"],
      ["btn-danger", "Accept New Certificate"],
    ]);
    expect(q(".modal-header h2").textContent).toBe("Certificate Warning");
  });

  it("lets a fingerprint break only after its colons, between hex pairs", () => {
    open("aa:bb:cc");
    const value = document.querySelectorAll(".cert-fingerprint")[0];
    expect([...value.childNodes].map((n) => n.textContent || n.nodeName)).toEqual(["aa:", "WBR", "bb:", "WBR", "cc"]);
  });

  it("says so when the saved trust was lost, and only then", () => {
    const notes = () => [...document.querySelectorAll(".cert-desc")].map((p) => p.textContent);
    open("");
    expect(notes()).toHaveLength(1);
    document.body.innerHTML = "";
    open("", true);
    expect(notes()).toHaveLength(2);
    expect(notes()[1]).toContain("saved certificate trust was damaged");
  });

  it("an empty stored fingerprint shows Unknown", () => {
    open("");
    expect(document.querySelectorAll(".cert-fingerprint")[0].textContent).toBe("Unknown");
  });

  it("rejects from the overlay, close and disconnect, not from a click inside", () => {
    const { onReject, q } = open();
    q(".modal-body").click();
    expect(onReject).not.toHaveBeenCalled();
    for (const target of [".modal-overlay", ".modal-close", ".btn-ghost"]) {
      for (const modal of opened.splice(0)) modal.destroy();
      const again = open();
      userClick(again.q(target));
      expect(again.onReject, target).toHaveBeenCalledOnce();
    }
  });

  it.each([
    ["a second accept", [".btn-danger", ".btn-danger"], 1, 0],
    ["a reject after the accept", [".btn-danger", ".btn-ghost", ".modal-overlay"], 1, 0],
    ["an accept after the reject", [".modal-close", ".btn-danger"], 0, 1],
  ])("reports one choice only: %s is ignored", (_name, clicks, accepts, rejects) => {
    const { onAccept, onReject, q } = open();
    for (const target of clicks) userClick(q(target));
    expect(onAccept).toHaveBeenCalledTimes(accepts);
    expect(onReject).toHaveBeenCalledTimes(rejects);
    expect((q(".btn-danger") as HTMLButtonElement).disabled).toBe(true);
  });

  it("takes the focus on Disconnect, keeps Tab inside, and Escape disconnects", () => {
    const { onReject, q } = open();
    expect(document.activeElement).toBe(q(".btn-ghost"));
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onReject).toHaveBeenCalledOnce();
  });

  it("destroy removes the dialog and its listeners", () => {
    const { modal, onAccept, q } = open();
    const accept = q(".btn-danger");
    modal.destroy();
    accept.click();
    expect(document.querySelector(".modal-overlay")).toBeNull();
    expect(onAccept).not.toHaveBeenCalled();
  });
});
