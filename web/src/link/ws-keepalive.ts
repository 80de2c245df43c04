// The connection's heartbeat: a ping every period, and a connection that stays
// silent for two periods counts as dead; every frame heard re-arms that watch.
export interface KeepAlive {
  start(): void;
  stop(): void;
  /** A frame arrived. */
  heard(): void;
}

export function createKeepAlive(o: { periodMs(): number; ping(): void; onSilence(): void }): KeepAlive {
  let pingTimer: ReturnType<typeof setInterval> | null = null;
  let silenceTimer: ReturnType<typeof setTimeout> | null = null;

  function stop(): void {
    if (pingTimer !== null) clearInterval(pingTimer);
    pingTimer = null;
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    silenceTimer = null;
  }

  function armSilenceTimer(): void {
    if (silenceTimer !== null) clearTimeout(silenceTimer);
    silenceTimer = setTimeout(() => {
      silenceTimer = null;
      o.onSilence();
    }, 2 * o.periodMs());
  }

  return {
    start() {
      stop();
      pingTimer = setInterval(o.ping, o.periodMs());
      armSilenceTimer();
    },
    stop,
    heard() {
      if (silenceTimer !== null) armSilenceTimer();
    },
  };
}
