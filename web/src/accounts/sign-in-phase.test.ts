import { describe, expect, it } from "vitest";
import { nextPhase, type SignInEvent, type SignInPhase } from "./sign-in-phase";

const start: SignInPhase = { kind: "start" };
const form: SignInPhase = { kind: "form" };
const auto: SignInPhase = { kind: "auto", host: "a.test" };
const totp: SignInPhase = { kind: "totp", host: "b.test", partialToken: "p", username: "ann", password: "pw-b" };
const settingUp: SignInPhase = { kind: "setting-up", host: "b.test", token: "t", username: "ann" };
const main: SignInPhase = { kind: "main", host: "b.test", token: "t", username: "ann" };
const toB: SignInPhase = { kind: "switching", target: "b.test" };
const toForm: SignInPhase = { kind: "switching", target: null };
const out: SignInPhase = { kind: "signed-out", kept: { host: "b.test", username: "ann" } };

const shown: SignInEvent = { type: "connect-shown", fixedHost: "a.test" };
const twoFactor: SignInEvent = {
  type: "two-factor",
  host: "b.test",
  partialToken: "p",
  username: "ann",
  password: "pw-b",
};
const authed: SignInEvent = { type: "authenticated", host: "b.test", token: "t", username: "ann" };

describe("sign-in phase", () => {
  it.each<[string, SignInPhase, SignInEvent, SignInPhase]>([
    // The first connect page signs in with the built-in host's credential; later ones show the form.
    ["start, connect shown", start, shown, auto],
    [
      "signed out, connect shown: no automatic sign-in, the account's host and name kept",
      out,
      shown,
      { kind: "form", kept: { host: "b.test", username: "ann" } },
    ],
    ["form, connect shown", form, shown, form],
    [
      "form after a sign-out, connect shown again: keeps the name",
      { kind: "form", kept: { host: "b.test", username: "ann" } },
      shown,
      { kind: "form", kept: { host: "b.test", username: "ann" } },
    ],
    ["switching to a host, connect shown: signs in there", toB, shown, { kind: "auto", host: "b.test" }],
    [
      "switching to add a server, connect shown: a form that asks which host",
      toForm,
      shown,
      { kind: "form", askHost: true },
    ],
    ["auto, cancelled or failed", auto, { type: "auto-ended" }, form],
    ["form, auto ended: stays", form, { type: "auto-ended" }, form],
    // The code step keeps the host that asked for it and the password that signed in there.
    ["auto, two-factor", auto, twoFactor, totp],
    ["form, two-factor", form, twoFactor, totp],
    // A login while a code is pending (after Back, as another account): its token replaces the first.
    [
      "totp, two-factor again: replaces",
      { kind: "totp", host: "a.test", partialToken: "old", username: "bob" },
      twoFactor,
      totp,
    ],
    ["totp, Back or a refused code", totp, { type: "two-factor-ended" }, form],
    ["form, two-factor ended: stays", form, { type: "two-factor-ended" }, form],
    // Cancel ends the sign-in at every step before the main page, and nothing after it.
    ["auto, cancelled", auto, { type: "cancelled" }, form],
    ["totp, cancelled", totp, { type: "cancelled" }, form],
    ["setting up, cancelled", settingUp, { type: "cancelled" }, form],
    ["main, cancelled: stays", main, { type: "cancelled" }, main],
    ["switching, cancelled: keeps the target", toB, { type: "cancelled" }, toB],
    ["main, two-factor: ignored", main, twoFactor, main],
    ["form, authenticated", form, authed, settingUp],
    ["totp, authenticated", totp, authed, settingUp],
    [
      "setting up, authenticated again: replaces",
      { kind: "setting-up", host: "x", token: "old", username: "bob" },
      authed,
      settingUp,
    ],
    ["main, authenticated: ignored", main, authed, main],
    ["setting up, main shown", settingUp, { type: "main-shown" }, main],
    ["form, main shown: stays", form, { type: "main-shown" }, form],
    ["main, switch", main, { type: "switch", target: "b.test" }, toB],
    ["form, switch: ignored", form, { type: "switch", target: "b.test" }, form],
    // Losing authentication before the main page goes back to the form; on it, to signed out.
    ["setting up, auth lost", settingUp, { type: "auth-lost" }, form],
    ["main, auth lost", main, { type: "auth-lost" }, out],
    ["switching, auth lost: keeps the target", toB, { type: "auth-lost" }, toB],
    ["form, auth lost", form, { type: "auth-lost" }, form],
    ["main, certificate rejected", main, { type: "cert-rejected" }, form],
  ])("%s", (_name, phase, event, expected) => {
    expect(nextPhase(phase, event)).toEqual(expected);
  });
});
