// Presence updates through the limiter: a refused one is sent when the limiter
// allows again, so others see the last status chosen.
import type { RateLimiter } from "../../link/rate-limiter";

export interface PresenceSender {
  set(status: string): void;
  destroy(): void;
}

export function createPresenceSender(
  limiter: Pick<RateLimiter, "tryConsume" | "getRemainingMs">,
  send: (status: string) => void,
): PresenceSender {
  let pending: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = (): void => {
    timer = null;
    if (pending === null) return;
    if (limiter.tryConsume()) {
      const status = pending;
      pending = null;
      send(status);
    } else {
      timer = setTimeout(flush, Math.max(1, limiter.getRemainingMs()));
    }
  };
  return {
    set(status) {
      pending = status;
      if (timer === null) flush();
    },
    destroy() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
