import { afterEach, describe, expect, it } from "vitest";
import { clearAuth } from "../../link/stores";
import {
  getAttachmentHost,
  isBlockedUrl,
  isHttpUrl,
  isServerUrl,
  resolveAttachmentUrl,
  setAttachmentHost,
} from "./urls";

afterEach(() => setAttachmentHost(null));

describe("isBlockedUrl", () => {
  it.each([
    ["http://172.15.255.255/", false],
    ["http://172.16.0.1/", true],
    ["http://172.31.255.255/", true],
    ["http://172.32.0.1/", false],
    ["http://100.63.0.1/", false],
    ["http://100.64.0.1/", true],
    ["http://100.127.255.1/", true],
    ["http://100.128.0.1/", false],
    ["http://169.254.169.254/latest", true],
    ["http://198.18.0.1/", true],
    ["http://198.20.0.1/", false],
    ["http://0.1.2.3/", true],
    ["http://10.1.2.3/", true],
    ["http://192.168.0.10/", true],
    ["http://224.0.0.1/", true],
    ["http://255.255.255.255/", true],
    ["http://203.0.113.5/", true],
    ["http://8.8.8.8/", false],
    ["http://2130706433/", true],
    ["http://127.1/", true],
    ["http://0x7f.0.0.1/", true],
    ["http://localhost:8080/", true],
    ["http://LOCALHOST./", true],
    ["http://a.localhost/", true],
    ["http://[::1]/", true],
    ["http://[::]/", true],
    ["http://[::ffff:127.0.0.1]/", true],
    ["http://[fd00::1]/", true],
    ["http://[fe80::1]/", true],
    ["http://[ff02::1]/", true],
    ["http://[2001:db8::1]/", true],
    ["http://[2606:4700::1111]/", false],
    ["https://example.com/", false],
    ["not a url", true],
    ["ftp://example.com/", true],
  ])("%s → %s", (url, blocked) => {
    expect(isBlockedUrl(url)).toBe(blocked);
  });

  it("never blocks the service host, even on loopback", () => {
    setAttachmentHost("localhost:8443");
    expect(isBlockedUrl("https://localhost:8443/og/page")).toBe(false);
    expect(isBlockedUrl("https://localhost:8444/og/page")).toBe(true);
    expect(isBlockedUrl("http://localhost:8443/og/page")).toBe(true);
  });
});

describe("attachment URLs", () => {
  it.each([
    ["chat.example.com:8443", "/uploads/a.png", "https://chat.example.com:8443/uploads/a.png"],
    ["Chat.Example.com", "/u/x y.png", "https://chat.example.com/u/x%20y.png"],
    ["chat.example.com", "https://cdn.example/x.png", "https://cdn.example/x.png"],
    ["chat.example.com", "@evil.example/x", "@evil.example/x"],
    ["chat.example.com", "//evil.example/x", "//evil.example/x"],
    ["chat.example.com", "/\\evil.example/x", "/\\evil.example/x"],
    ["chat.example.com", "uploads/x", "uploads/x"],
    [null, "/uploads/a.png", "/uploads/a.png"],
  ])("on %s, %s resolves to %s", (host, url, resolved) => {
    setAttachmentHost(host);
    expect(resolveAttachmentUrl(url)).toBe(resolved);
  });

  it("knows the service host's URLs by host and port", () => {
    setAttachmentHost("chat.example.com:443");
    expect(isServerUrl("https://chat.example.com/x")).toBe(true);
    expect(isServerUrl("https://chat.example.com:8443/x")).toBe(false);
    expect(isServerUrl("https://chat.example.com.evil/x")).toBe(false);
    expect(isServerUrl("https://user@evil.example/x")).toBe(false);
    setAttachmentHost(null);
    expect(isServerUrl("https://chat.example.com/x")).toBe(false);
  });

  it.each([
    ["https://x.example", true],
    ["http://x.example/a", true],
    ["javascript:alert(1)", false],
    ["data:text/html,x", false],
  ])("isHttpUrl(%s) is %s", (url, ok) => {
    expect(isHttpUrl(url)).toBe(ok);
  });
});

describe("the attachment host", () => {
  it("is the signed-in account's: a sign-out forgets it", () => {
    setAttachmentHost("chat.example.com:8443");
    clearAuth();
    expect([getAttachmentHost(), isServerUrl("https://chat.example.com:8443/uploads/a.png")]).toEqual([null, false]);
  });
});
