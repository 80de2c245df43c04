import { describe, expect, it } from "vitest";
import { RateLimiter, createRateLimiters } from "./rate-limiter";

function clock(start = 1_000_000) {
  const c = { now: start, read: () => c.now };
  return c;
}

describe("RateLimiter", () => {
  it.each([
    [2999, false],
    [3000, true],
    [3001, true],
  ])("typing: a second call %i ms after the first is granted: %s", (later, granted) => {
    const c = clock();
    const { typing } = createRateLimiters(c.read);
    expect(typing.tryConsume("7")).toBe(true);
    c.now += later;
    expect(typing.tryConsume("7")).toBe(granted);
  });

  it("keeps keys independent", () => {
    const { typing } = createRateLimiters(clock().read);
    expect(typing.tryConsume("1")).toBe(true);
    expect(typing.tryConsume("2")).toBe(true);
    expect(typing.tryConsume("1")).toBe(false);
    expect(typing.tryConsume()).toBe(true);
  });

  it("a refused call does not extend the wait", () => {
    const c = clock();
    const limiter = new RateLimiter({ maxTokens: 2, windowMs: 1000 }, c.read);
    limiter.tryConsume();
    c.now += 400;
    limiter.tryConsume();
    c.now += 100;
    expect(limiter.tryConsume()).toBe(false);
    expect(limiter.getRemainingMs()).toBe(500);
    c.now += 500;
    expect(limiter.getRemainingMs()).toBe(0);
    expect(limiter.tryConsume()).toBe(true);
  });

  it("reset forgets one key, resetAll every key", () => {
    const limiter = new RateLimiter({ maxTokens: 1, windowMs: 10000 }, clock().read);
    limiter.tryConsume("a");
    limiter.tryConsume("b");
    limiter.reset("a");
    expect(limiter.tryConsume("a")).toBe(true);
    expect(limiter.tryConsume("b")).toBe(false);
    limiter.resetAll();
    expect(limiter.tryConsume("b")).toBe(true);
  });

  it.each([
    [{ maxTokens: 0, windowMs: 1 }, "maxTokens must be >= 1"],
    [{ maxTokens: 1, windowMs: 0 }, "windowMs must be >= 1"],
    [{ maxTokens: Number.NaN, windowMs: 1 }, "maxTokens must be >= 1"],
  ])("rejects %o", (config, message) => {
    expect(() => new RateLimiter(config)).toThrow(message);
  });

  it("the named set cannot be changed", () => {
    const limiters = createRateLimiters();
    expect(Object.isFrozen(limiters)).toBe(true);
    expect(limiters.presence.config).toEqual({ maxTokens: 1, windowMs: 10000 });
  });
});
