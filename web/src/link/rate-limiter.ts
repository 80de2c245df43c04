// Sliding-window limiters for what the user can make the page send. A refused
// action is dropped, never queued.

export interface RateLimiterConfig {
  maxTokens: number;
  windowMs: number;
}

const DEFAULT_KEY = "__default__";

export class RateLimiter {
  readonly config: Readonly<RateLimiterConfig>;
  private grants: ReadonlyMap<string, readonly number[]> = new Map();

  constructor(
    config: RateLimiterConfig,
    private readonly now: () => number = Date.now,
  ) {
    if (!(config.maxTokens >= 1)) throw new Error("maxTokens must be >= 1");
    if (!(config.windowMs >= 1)) throw new Error("windowMs must be >= 1");
    this.config = Object.freeze({ maxTokens: config.maxTokens, windowMs: config.windowMs });
  }

  tryConsume(key: string = DEFAULT_KEY): boolean {
    const now = this.now();
    this.prune(now);
    const times = this.grants.get(key) ?? [];
    if (times.length >= this.config.maxTokens) return false;
    this.grants = new Map(this.grants).set(key, [...times, now]);
    return true;
  }

  getRemainingMs(key: string = DEFAULT_KEY): number {
    const now = this.now();
    this.prune(now);
    const times = this.grants.get(key);
    if (!times || times.length < this.config.maxTokens) return 0;
    return Math.max(0, times[0] + this.config.windowMs - now);
  }

  reset(key: string = DEFAULT_KEY): void {
    if (!this.grants.has(key)) return;
    const next = new Map(this.grants);
    next.delete(key);
    this.grants = next;
  }

  resetAll(): void {
    this.grants = new Map();
  }

  /** A grant exactly windowMs old has left the window. */
  private prune(now: number): void {
    const cutoff = now - this.config.windowMs;
    const next = new Map<string, readonly number[]>();
    for (const [key, times] of this.grants) {
      const kept = times.filter((t) => t > cutoff);
      if (kept.length > 0) next.set(key, kept);
    }
    this.grants = next;
  }
}

export interface RateLimiters {
  readonly chat: RateLimiter;
  readonly typing: RateLimiter;
  readonly presence: RateLimiter;
  readonly reactions: RateLimiter;
  readonly voice: RateLimiter;
  readonly voiceVideo: RateLimiter;
  readonly soundboard: RateLimiter;
}

export function createRateLimiters(now: () => number = Date.now): RateLimiters {
  const make = (maxTokens: number, windowMs: number): RateLimiter => new RateLimiter({ maxTokens, windowMs }, now);
  return Object.freeze({
    chat: make(10, 1000),
    typing: make(1, 3000),
    presence: make(1, 10000),
    reactions: make(5, 1000),
    voice: make(20, 1000),
    voiceVideo: make(2, 1000),
    soundboard: make(1, 3000),
  });
}
