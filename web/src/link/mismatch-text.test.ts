import { describe, expect, it } from "vitest";
import { parseMismatch } from "./http";
import { currentFingerprintOf, isTrustLost, mismatchHostOf, storedFingerprintOf } from "./mismatch-text";
import { mismatchOf } from "./ws-frames";

const NATIVE =
  "Certificate fingerprint changed for chat.example:8443.\nStored:  aa:01\nCurrent: bb:02\n" +
  "This may indicate a man-in-the-middle attack or a server certificate rotation.";
const UNCONFIRMED =
  "Certificate of chat.example:8443 needs confirmation: the saved certificate trust was damaged.\n" +
  "Current: bb:02\nUse accept_cert_fingerprint to trust the certificate.";

describe("the changed certificate's text", () => {
  it.each([
    ["the native text", NATIVE, { host: "chat.example:8443", stored: "aa:01", current: "bb:02" }],
    ["after the saved trust was lost", UNCONFIRMED, { host: "chat.example:8443", stored: undefined, current: "bb:02" }],
    ["one blank after the label", "Stored: ab:cd\nCurrent: ef", { host: undefined, stored: "ab:cd", current: "ef" }],
    ["no blank after the label", "Stored:ab:cd", { host: undefined, stored: "ab:cd", current: undefined }],
    ["an empty stored line", "Stored:\nCurrent: ef", { host: undefined, stored: undefined, current: "ef" }],
    ["an empty last label", "Stored:", { host: undefined, stored: undefined, current: undefined }],
    ["no labels", "no stored part", { host: undefined, stored: undefined, current: undefined }],
  ])("%s", (_, text, expected) => {
    expect({
      host: mismatchHostOf(text),
      stored: storedFingerprintOf(text),
      current: currentFingerprintOf(text),
    }).toEqual(expected);
  });

  it("tells a certificate awaiting confirmation after the trust was lost", () => {
    expect([NATIVE, UNCONFIRMED, "failed to open certs store: x"].map(isTrustLost)).toEqual([false, true, false]);
    const fromHttp = parseMismatch(`certificate mismatch: ${UNCONFIRMED}`);
    expect([fromHttp.host, fromHttp.fingerprint, fromHttp.storedFingerprint]).toEqual([
      "chat.example:8443",
      "bb:02",
      undefined,
    ]);
  });

  it("reads alike from an HTTP failure and from the relay's cert event", () => {
    const fromHttp = parseMismatch(`certificate mismatch: ${NATIVE}`);
    const fromRelay = mismatchOf({
      host: "chat.example:8443",
      fingerprint: "bb:02",
      status: "mismatch",
      message: NATIVE,
    });
    expect(fromHttp.storedFingerprint).toBe("aa:01");
    expect(fromRelay?.storedFingerprint).toBe("aa:01");
  });

  it("an empty stored line lends the relay no fingerprint", () => {
    const info = mismatchOf({ host: "h", fingerprint: "bb", status: "mismatch", message: "Stored:\nCurrent: bb" });
    expect(info?.storedFingerprint).toBeUndefined();
  });
});
