// The connection's heartbeat: a ping every period, and a connection that stays
// silent for two periods counts as dead. A frame heard only notes its time: the
// watch, when it comes due, looks at the last one and waits on for what is left
// (a timer re-armed per frame costs a timer's setting and clearing each time, and
// a busy server sends a thousand frames a second).
export interface KeepAlive {
  start(): void;
  stop(): void;
  /** A frame arrived. */
  heard(): void;
}

export function createKeepAlive(o: {
  periodMs(): number;
  ping(): void;
  onSilence(): void;
  /** Milliseconds on a clock that only goes forward; the page's own by default. */
  now?: () => number;
}): KeepAlive {
  const now = o.now ?? (() => performance.now());
  let pingTimer: ReturnType<typeof setInterval> | null = null;
  let silenceTimer: ReturnType<typeof setTimeout> | null = null;
  let lastHeard = 0;

  function stop(): void {
    if (pingTimer !== null) clearInterval(pingTimer);
    pingTimer = null;
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    silenceTimer = null;
  }

  function watchSilence(ms: number): void {
    silenceTimer = setTimeout(() => {
      silenceTimer = null;
      const left = 2 * o.periodMs() - (now() - lastHeard);
      if (left > 0) watchSilence(left);
      else o.onSilence();
    }, ms);
  }

  return {
    start() {
      stop();
      pingTimer = setInterval(o.ping, o.periodMs());
      lastHeard = now();
      watchSilence(2 * o.periodMs());
    },
    stop,
    heard() {
      lastHeard = now();
    },
  };
}
